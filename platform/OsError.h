#pragma once
// The platform's operating-system error: an exception whose message is
// "System Error.  Code: <n>." followed by a line break and the system's text.

#include <string>

#include "platform/DelphiRtl.h"

namespace rtl {

class EOSError : public Exception {
 public:
  EOSError(int code, const std::string& message) : Exception(message), ErrorCode(code) {}
  int ErrorCode;
};

// The message for an errno value.
std::string SysErrorMessageText(int code);
// Raises EOSError for `code` (an errno value).
[[noreturn]] void RaiseLastOSError(int code);

}  // namespace rtl
