#pragma once
// Operating-system error codes in the form the callers log: the POSIX errno
// of a failure mapped to the platform's error number and message.

#include <string>

namespace platform {

// Platform error numbers the callers see (2 = file not found, 5 = access denied).
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorPathNotFound = 3;
constexpr int kErrorAccessDenied = 5;

// Maps an errno value to the platform's error number; 0 stays 0, codes
// without an equivalent are returned unchanged.
int WinErrorFromErrno(int err);

// The platform's message for an error number, without a trailing period
// ("The system cannot find the file specified").
std::string SysErrorMessage(int winError);

}  // namespace platform
