// The library opens a database's journal (-wal, -shm, -journal) by its name,
// following a link and taking whatever file is there. In a folder another
// account may write, a link or a hard link put at one of those names would
// have the library (run as root by the console) write into or cut down any
// file of the machine. Its opens of those names go through here instead.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/DatabaseJournal.h"

namespace db {
namespace {

bool EndsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool IsJournalName(std::string_view path) {
  return EndsWith(path, "-wal") || EndsWith(path, "-shm") || EndsWith(path, "-journal");
}

using TOpen = int (*)(const char*, int, int);
TOpen gLibraryOpen = nullptr;

// A journal name is opened without following a link, and only a regular
// file is taken, by root only one with no other name (a FIFO, a device or,
// for root, a hard link fails as a file that cannot be opened).
int OpenJournalSafely(const char* path, int flags, int mode) {
  if (!IsJournalName(path)) return gLibraryOpen(path, flags, mode);
  const int fd = gLibraryOpen(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) return fd;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_nlink > 1 && ::geteuid() == 0)) {
    ::close(fd);
    errno = ELOOP;
    return -1;
  }
  const int now = ::fcntl(fd, F_GETFL);
  if (now >= 0) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  return fd;
}

}  // namespace

void GuardJournalOpens() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr) return;
    gLibraryOpen = reinterpret_cast<TOpen>(vfs->xGetSystemCall(vfs, "open"));
    if (gLibraryOpen != nullptr)
      vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(OpenJournalSafely));
  });
}

std::string JournalNameRefusal(const std::string& fileName) {
  for (const char* end : {"-wal", "-shm", "-journal"}) {
    const std::string name = fileName + end;
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) return name + " is a symbolic link, which is not followed: remove it";
    if (!S_ISREG(st.st_mode)) return name + " is not a regular file: remove it";
    if (st.st_nlink > 1 && ::geteuid() == 0)
      return name + " has other names (hard links): a journal is used under its one name only";
  }
  return "";
}

}  // namespace db
