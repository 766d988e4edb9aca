#include "service/ServerLog.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>

#include "platform/rtl/Cp1250.h"
#include "platform/files/Paths.h"
#include "platform/files/SafeFs.h"

namespace {

// A log file kept open after its last line.
struct TKeptLog {
  std::string name;
  int fd = -1;
  struct stat st {};
  uint64_t used = 0;  // when it last took a line, in its set's count

  void Drop() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    name.clear();
  }
  // Still the file `file` names, as it was (owner and mode too).
  bool Current(const platform::TSafePath& file) const {
    struct stat now;
    return platform::StatBeneath(file, &now) == 0 && now.st_dev == st.st_dev &&
           now.st_ino == st.st_ino && now.st_mode == st.st_mode && now.st_uid == st.st_uid &&
           now.st_gid == st.st_gid;
  }
};

// The files whose names fall in one set, and the lock their lines take.
// Files meeting in a set beyond its ways take turns, the one that waited
// longest let go.
struct TLogSet {
  static constexpr size_t kWays = 4;
  std::mutex lock;
  TKeptLog ways[kWays];
  uint64_t count = 0;
};

constexpr size_t kLogSets = 64;

TLogSet& SetOf(std::string_view file) {
  static TLogSet sets[kLogSets];
  return sets[std::hash<std::string_view>()(file) % kLogSets];
}

// Ways used per set: all of them (256 files) where the open-file limit
// leaves room beside the connection cap, else one (64 files).
size_t WaysInUse() {
  static const size_t ways = [] {
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= 17000 ? TLogSet::kWays
                                                                              : size_t{1};
  }();
  return ways;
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
  // unchanged; anything else opens it anew, beneath its root as ever.
  TLogSet& set = SetOf(logFileName);
  std::lock_guard<std::mutex> lock(set.lock);
  const size_t ways = WaysInUse();
  TKeptLog* slot = nullptr;
  for (size_t i = 0; i < ways && !slot; ++i)
    if (set.ways[i].fd >= 0 && set.ways[i].name == logFileName) slot = &set.ways[i];
  if (!slot || !slot->Current(file)) {
    if (!slot) {
      slot = &set.ways[0];
      for (size_t i = 1; i < ways; ++i)
        if (set.ways[i].used < slot->used) slot = &set.ways[i];
    }
    slot->Drop();
    // By the safe file layer's rule: anything but a regular file (for root
    // one of one name) is refused, and nothing is waited for under the lock.
    const int fd = platform::OpenBeneath(file, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0) platform::RaiseBeneath(file, errno, true);
    if (::fstat(fd, &slot->st) != 0) {
      const int err = errno;
      ::close(fd);
      platform::RaiseBeneath(file, err, true);
    }
    slot->fd = fd;
    slot->name = logFileName;
  }
  slot->used = ++set.count;
  if (!platform::WriteAll(slot->fd, bytes)) {
    const int err = errno;
    slot->Drop();
    platform::RaiseBeneath(file, err, true);
  }
}
