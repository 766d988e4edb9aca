#include "platform/OsError.h"

#include <cstring>

namespace rtl {

std::string SysErrorMessageText(int code) {
  char buf[256];
  // GNU strerror_r: returns the text, which may or may not be in `buf`.
  return ::strerror_r(code, buf, sizeof buf);
}

void RaiseLastOSError(int code) {
  throw EOSError(
      code, "System Error.  Code: " + std::to_string(code) + ".\r\n" + SysErrorMessageText(code));
}

}  // namespace rtl
