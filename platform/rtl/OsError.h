#pragma once
// Operating-system error codes in the form the callers log: the POSIX errno
// of a failure mapped to the platform's error number and message.

#include <string>

#include "platform/rtl/Rtl.h"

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

namespace rtl {

// The platform's exception for a failed system call: "System Error.  Code: %d."
// with the platform's error number, a line break and its message.
class EOSError : public Exception {
 public:
  EOSError(int code, const std::string& message) : Exception(message), ErrorCode(code) {}
  int ErrorCode;
};

// Raises EOSError for an errno value.
[[noreturn]] void RaiseLastOSError(int err);

}  // namespace rtl
