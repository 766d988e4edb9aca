#pragma once
// Starting programs without a shell: a command line split by the Windows
// rules, posix_spawn of the exact program path, and waiting for its end.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a parameter text into arguments as Windows programs do: blanks and
// tabs separate, double quotes group (a quote inside is written \"), and
// backslashes are literal unless they precede a quote (2n+1 backslashes and
// a quote give n backslashes and a quote; 2n and a quote give n and a group
// boundary).
std::vector<std::string> SplitCommandLine(std::string_view text);

// Starts `program` (the path exactly as given, no search) with `args` after
// argv[0]. Standard input is /dev/null; no other descriptor but standard
// output and error is inherited. Returns -1 when the program cannot be
// started; with `wait`, its exit code (128 + the signal number when a signal
// ended it); else 0 at once, the child being reaped in the background.
int SpawnProgram(const std::string& program, const std::vector<std::string>& args, bool wait);

// Starts the program as SpawnProgram does and waits at most timeoutMs for
// its end. Returns its exit code, -1 when it cannot be started, or
// kSpawnTimedOut when it was still running then (it is killed with the
// processes it started, and reaped).
constexpr int kSpawnTimedOut = -2;
int SpawnProgramWithin(const std::string& program, const std::vector<std::string>& args,
                       int timeoutMs);

}  // namespace platform
