#pragma once
// Records uploaded by "tbl" appended to their target file, all or nothing:
// a record left unfinished by an earlier crash is cut off first, a failed
// append is cut back to the size the file had before it, and a successful
// one is on disk (synced) when the call returns.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/SafeFs.h"

// The records of "data" as the target file takes them: lines split at CR LF,
// CR or LF, each written in the ANSI code page followed by CR LF. `lines`
// gets their number (a final line break adds no empty line). Holds nothing
// but the result, whose size is at most twice the text's.
std::string RecordBytes(std::string_view text, size_t& lines);

// Appends bytes (whole lines, each ending with CR LF) to target, creating it
// (not its folder) when missing. When the file does not end with a line
// break, the unfinished record after the last one is cut off first and
// onCut is called with the number of bytes cut. Raises EFCreateError (the
// file then has its size from before the append) or ELinkRefused.
void AppendRecords(const platform::TSafePath& target, std::string_view bytes,
                   const std::function<void(uint64_t cut)>& onCut);

// One append among others.
struct TAppendJob {
  platform::TSafePath target;
  std::string_view bytes;
  // Runs just before the bytes go in (the target not yet opened, as earlier
  // jobs left it); when it raises, nothing of this job is written.
  std::function<void()> before;
  std::function<void(uint64_t cut)> onCut;
  std::exception_ptr error;  // what the job failed with
  // Kept by AppendJobs and AppendInTurn.
  bool handled = false;
  bool written = false;
  bool* done = nullptr;
};

// The jobs' appends, each as AppendRecords makes it, in order; a target is
// synced once for all its jobs. Each job's failure is in its `error`.
void AppendJobs(const std::vector<TAppendJob*>& jobs);

// Appends the job as AppendRecords does, one append at a time in the
// process: the jobs that come while one thread appends wait, and the next
// of them appends all of them together (one sync per target for the lot).
// Raises the job's own failure.
void AppendInTurn(TAppendJob& job);
