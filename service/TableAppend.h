#pragma once
// Records uploaded by "tbl" appended to their target file, all or nothing:
// a record left unfinished by an earlier crash is cut off first, a failed
// append is cut back to the size the file had before it, and a successful
// one is on disk (synced) when the call returns. Callers hold UploadLock.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/SafeFs.h"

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
