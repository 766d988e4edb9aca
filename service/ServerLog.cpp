#include "service/ServerLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <iterator>
#include <mutex>

#include "platform/Cp1250.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"

namespace {

// A log file kept open after its last line, in the slot its name falls in
// (a slot holds one file; files meeting in a slot take turns).
struct TLogSlot {
  std::mutex lock;
  std::string name;
  int fd = -1;
  struct stat st {};

  void Drop() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    name.clear();
  }
  // The kept file is still the one `file` names, as it was.
  bool Holds(const std::string& fileName, const platform::TSafePath& file) const {
    if (fd < 0 || name != fileName) return false;
    struct stat now;
    return platform::StatBeneath(file, &now) == 0 && now.st_dev == st.st_dev &&
           now.st_ino == st.st_ino && now.st_mode == st.st_mode && now.st_uid == st.st_uid &&
           now.st_gid == st.st_gid;
  }
};

TLogSlot& SlotOf(std::string_view file) {
  static TLogSlot slots[64];
  return slots[std::hash<std::string_view>()(file) % std::size(slots)];
}

}  // namespace

std::string Echo(std::string_view value, size_t limit) {
  // Characters are counted as UTF-8 lead bytes; the cut falls before one.
  size_t chars = 0, cut = value.size();
  for (size_t i = 0; i < value.size(); ++i) {
    if ((static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) continue;
    if (chars == limit) cut = i;
    ++chars;
  }
  if (chars <= limit) return std::string(value);
  return std::string(value.substr(0, cut)) + "... (" + std::to_string(chars) + " characters)";
}

std::string BoundedMessage(std::string_view message) { return Echo(message, 4 * kEchoLimit); }

std::string LogLine(rtl::TDateTime now, const std::string& text) {
  return rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", now) + ": " + platform::EscapeControls(text);
}

void TMyLogObject::Log(const std::string& text) {
  const bool below = !logRoot.empty() && logFileName.compare(0, logRoot.size(), logRoot) == 0;
  const platform::TSafePath file =
      below ? platform::TSafePath(logRoot, std::string_view(logFileName).substr(logRoot.size()))
            : platform::TSafePath(logFileName);
  const std::string bytes = platform::Utf8ToCp1250(LogLine(rtl::Now(), text)) + "\r\n";
  // The file stays open for the next line while its name still leads to it
  // unchanged (owner and mode too); anything else opens it anew, beneath
  // its root as ever.
  TLogSlot& slot = SlotOf(logFileName);
  std::lock_guard<std::mutex> lock(slot.lock);
  if (!slot.Holds(logFileName, file)) {
    slot.Drop();
    const int fd = platform::OpenBeneath(file, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0) platform::RaiseBeneath(file, errno, true);
    if (::fstat(fd, &slot.st) != 0) {
      const int err = errno;
      ::close(fd);
      platform::RaiseBeneath(file, err, true);
    }
    slot.fd = fd;
    slot.name = logFileName;
  }
  if (!platform::WriteAll(slot.fd, bytes)) {
    const int err = errno;
    slot.Drop();
    platform::RaiseBeneath(file, err, true);
  }
}
