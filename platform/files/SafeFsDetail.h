#pragma once
// What the safe file layer's units share inside the layer: a descriptor
// that closes itself and the walks beneath a root. Not for other callers.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/files/FileDescriptor.h"
#include "platform/files/SafeFs.h"

namespace platform::safefs_detail {

using platform::Fd;

// The names of rel (the parts between "/", empty ones skipped).
std::vector<std::string_view> SplitNames(std::string_view rel);
// The root folder opened (O_PATH | O_DIRECTORY), as configured: links in it
// belong to the configuration; -1 with errno set.
int OpenRoot(const std::string& root);
// Opens rel beneath the folder open as rootFd, no link followed on the way
// or at the end (openat2, else the O_NOFOLLOW walk); -1 with errno set.
// An open of a file (flags without O_PATH and O_DIRECTORY) follows the file
// rule of SafeFs.h.
int OpenUnder(int rootFd, const std::string& rel, int flags, mode_t mode);
// "a FIFO (named pipe)", "a device", ...: what a file of this mode is.
std::string KindName(mode_t mode);
// Why root refuses a file with `names` names.
std::string NamesRefusal(nlink_t names);
// The folder holding p, opened for *at calls, and p's last name.
int OpenParent(const TSafePath& p, std::string& name);
// A hidden name beside `name` for a file being written whole.
std::string TempName(const std::string& name);

}  // namespace platform::safefs_detail
