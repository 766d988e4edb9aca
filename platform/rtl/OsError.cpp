// errno to platform error numbers and their messages.

#include "platform/rtl/OsError.h"

#include <cerrno>

namespace platform {

// Several errno values share one number (EACCES, EPERM and EISDIR all give kErrorAccessDenied), so
// the errno cannot be told back from the result. Values without a case keep their own number,
// which SysErrorMessage then shows only as a code unless it happens to equal one of its cases.
int WinErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case EMFILE:
    case ENFILE:
      return 4;  // too many open files
    case ENOMEM:
      return 8;  // not enough memory
    case EROFS:
      return 19;  // write protected
    case EBUSY:
      return 32;  // sharing violation
    case ENOSPC:
      return 112;  // disk full
    case EEXIST:
      return 80;  // file exists
    case EINVAL:
      return 87;  // invalid parameter
    case ENAMETOOLONG:
      return 206;
    case ENOTEMPTY:
      return 145;
    case EIO:
      return 1117;  // I/O device error
    default:
      return err;
  }
}

// Has a message for each number WinErrorFromErrno can produce, 0 included; any other number gets
// "System Error.  Code: n".
std::string SysErrorMessage(int winError) {
  switch (winError) {
    case 0:
      return "The operation completed successfully";
    case 2:
      return "The system cannot find the file specified";
    case 3:
      return "The system cannot find the path specified";
    case 4:
      return "The system cannot open the file";
    case 5:
      return "Access is denied";
    case 8:
      return "Not enough memory resources are available to process this command";
    case 19:
      return "The media is write protected";
    case 32:
      return "The process cannot access the file because it is being used by another process";
    case 80:
      return "The file exists";
    case 87:
      return "The parameter is incorrect";
    case 112:
      return "There is not enough space on the disk";
    case 145:
      return "The directory is not empty";
    case 206:
      return "The filename or extension is too long";
    case 1117:
      return "The request could not be performed because of an I/O device error";
    default:
      return "System Error.  Code: " + std::to_string(winError);
  }
}

}  // namespace platform

namespace rtl {

// ErrorCode carries the mapped number, not the errno: EACCES gives code 5 and the message "System
// Error.  Code: 5." followed by CRLF and "Access is denied".
void RaiseLastOSError(int err) {
  int code = platform::WinErrorFromErrno(err);
  throw EOSError(code, "System Error.  Code: " + std::to_string(code) + ".\r\n" +
                           platform::SysErrorMessage(code));
}

}  // namespace rtl
