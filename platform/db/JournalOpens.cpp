// Every file of a database in a folder another account may write (the file
// itself, its journal, the record of whose the journal is, the names the
// write-back gives) is opened by one rule, the library's own opens too: the
// last name never followed, no open that waits (on a lease, a FIFO or a
// device), a regular file only and, run as root, one with no other name.
// Else a link or hard link put at one of those names would have the library
// (run as root by the console) write into or cut down any file of the
// machine, and a lease hold up whoever opens it.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/db/DatabaseJournal.h"

namespace db {
namespace {

using TOpen = int (*)(const char*, int, int);
TOpen gLibraryOpen = nullptr;

// The files given a second name on purpose by this process, while it uses
// them under that name (see TOwnSecondName).
std::mutex& OwnMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::pair<dev_t, ino_t>, int>& OwnSecondNames() {
  static auto* files = new std::map<std::pair<dev_t, ino_t>, int>;
  return *files;
}

bool HasOwnSecondName(const struct stat& st) {
  std::lock_guard<std::mutex> guard(OwnMutex());
  return OwnSecondNames().count({st.st_dev, st.st_ino}) > 0;
}

// The latest refusal of the library's opens on this thread.
thread_local std::string tLibraryRefusal;
// The latest -wal the library opened on this thread.
thread_local TJournalFile tLibraryWal;

int OpenByRule(int dirFd, const char* name, int flags, int mode, std::string* why,
               TOpen libraryOpen) {
  const int ruled = flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  const int fd = libraryOpen ? libraryOpen(name, ruled, mode) : ::openat(dirFd, name, ruled, mode);
  const auto refuse = [&](int err, const std::string& reason) {
    if (why) *why = reason;
    errno = err;
    return -1;
  };
  if (fd < 0) {
    const int err = errno;
    if (err == EWOULDBLOCK)
      return refuse(err, "is held by another program (a lease): it is in use, tried again later");
    if (err == ELOOP) return refuse(err, "is a symbolic link, which is not followed");
    // A FIFO without a reader refuses a write open that would wait, as a
    // socket refuses every open.
    if (err == ENXIO) return refuse(err, "is not a regular file");
    return -1;
  }
  struct stat st;
  std::string reason;
  if (::fstat(fd, &st) != 0)
    reason = std::strerror(errno);
  else if (!S_ISREG(st.st_mode))
    reason = "is not a regular file";
  else if (st.st_nlink > 1 && ::geteuid() == 0 && !HasOwnSecondName(st))
    reason = "has " + std::to_string(st.st_nlink) +
             " names (hard links): root uses a database's files under their one name only";
  if (!reason.empty()) {
    ::close(fd);
    return refuse(ELOOP, reason);
  }
  if ((flags & O_NONBLOCK) == 0) {
    const int now = ::fcntl(fd, F_GETFL);
    if (now >= 0) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  }
  return fd;
}

// The library's opens: of a database's files by the rule, but of the folder
// it syncs (read only, a folder and nothing else) and of its source of
// randomness.
int OpenForLibrary(const char* path, int flags, int mode) {
  if (std::strcmp(path, "/dev/urandom") == 0) return gLibraryOpen(path, flags, mode);
  if ((flags & (O_ACCMODE | O_CREAT)) == O_RDONLY) {
    const int dir = gLibraryOpen(path, flags | O_DIRECTORY | O_NONBLOCK | O_NOCTTY, mode);
    if (dir >= 0 || errno != ENOTDIR) return dir;
  }
  std::string why;
  const int fd = OpenByRule(AT_FDCWD, path, flags, mode, &why, gLibraryOpen);
  struct statx st;
  if (fd >= 0 && std::string_view(path).ends_with("-wal") &&
      ::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) == 0) {
    const bool born = st.stx_mask & STATX_BTIME;
    tLibraryWal = {makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino,
                   born ? st.stx_btime.tv_sec : 0, born ? st.stx_btime.tv_nsec : 0u};
  }
  if (fd < 0 && !why.empty()) {
    const int err = errno;
    tLibraryRefusal = std::string(path) + " " + why;
    errno = err;
  }
  return fd;
}

}  // namespace

int OpenDatabaseFile(int dirFd, const std::string& name, int flags, mode_t mode, std::string* why) {
  return OpenByRule(dirFd, name.c_str(), flags, static_cast<int>(mode), why, nullptr);
}

TOwnSecondName::TOwnSecondName(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  set_ = true;
  std::lock_guard<std::mutex> guard(OwnMutex());
  ++OwnSecondNames()[{device_, inode_}];
}

TOwnSecondName::~TOwnSecondName() {
  if (!set_) return;
  std::lock_guard<std::mutex> guard(OwnMutex());
  const auto found = OwnSecondNames().find({device_, inode_});
  if (found != OwnSecondNames().end() && --found->second == 0) OwnSecondNames().erase(found);
}

std::string TakeLibraryRefusal() { return std::exchange(tLibraryRefusal, std::string()); }

TJournalFile TakeLibraryWal() { return std::exchange(tLibraryWal, TJournalFile{}); }

void GuardJournalOpens() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr) return;
    gLibraryOpen = reinterpret_cast<TOpen>(vfs->xGetSystemCall(vfs, "open"));
    if (gLibraryOpen != nullptr)
      vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(OpenForLibrary));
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
