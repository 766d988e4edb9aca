#pragma once
// Running a program to its end while its output is collected, without
// blocking the caller's thread for long: the wait is cut into short slices
// and an idle hook runs between them (a window keeps repainting). A time
// limit ends a program that does not finish.

#include <functional>
#include <string>
#include <vector>

namespace platform {

struct TCapturedRun {
  bool started = false;   // false: the program could not be started (see error)
  bool timedOut = false;  // the limit passed; the program was killed
  int exitCode = -1;      // 128 + signal when a signal ended it
  std::string out;        // standard output
  std::string err;        // standard error
  std::string error;      // why it could not be started
};

struct TCaptureOptions {
  // Called between slices of the wait; may be empty.
  std::function<void()> idle;
  // Length of one slice in milliseconds.
  int sliceMs = 20;
  // Overall limit in milliseconds; 0 or less waits without limit.
  int limitMs = 0;
};

// Starts `program` (the path exactly, no search) with `args` after argv[0],
// standard input /dev/null, and waits for its end. Thread-safe; the idle hook
// runs on the calling thread.
TCapturedRun RunCaptured(const std::string& program, const std::vector<std::string>& args,
                         const TCaptureOptions& options = {});

}  // namespace platform
