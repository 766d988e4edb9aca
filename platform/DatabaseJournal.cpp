// The database file's rights and its journal files, repaired beside SQLite's
// own handling of them.
#include "platform/DatabaseJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Paths.h"

namespace db {

namespace {

// The bytes of the database file SQLite's connections lock: the pending and
// reserved bytes and the shared range after them. A connection in WAL mode
// holds a read lock on the shared range for as long as it is open; one in
// exclusive locking mode holds a write lock.
constexpr off_t kLockBytesStart = 0x40000000;
constexpr off_t kLockBytesSize = 512;
// The byte of the -shm every connection sharing the index holds a read lock
// on while it is open.
constexpr off_t kIndexInUseByte = 128;
// A -wal no longer than its header holds no page.
constexpr off_t kWalHeaderSize = 32;

// Serialises the holds of this process: the pins of a file share one open
// file description, which holds its locks for every thread at once.
std::mutex& HoldMutex() {
  static std::mutex mutex;
  return mutex;
}

// A write lock over a range of a file, held by the open file description,
// so it conflicts with this process's own connections as with any other's;
// or, when another holds any lock there, no lock at all. Called under
// HoldMutex().
class TWriteLock {
 public:
  TWriteLock(int fd, off_t start, off_t size) : fd_(fd), start_(start), size_(size) {
    held_ = fd_ >= 0 && Lock(F_WRLCK);
  }
  ~TWriteLock() { Release(); }
  TWriteLock(const TWriteLock&) = delete;
  TWriteLock& operator=(const TWriteLock&) = delete;
  bool Held() const { return held_; }
  void Release() {
    if (held_) Lock(F_UNLCK);
    held_ = false;
  }

 private:
  bool Lock(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start_;
    lock.l_len = size_;
    return ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }
  int fd_;
  off_t start_, size_;
  bool held_ = false;
};

// True when a lock of another open file description (of any process) covers
// the byte.
bool Locked(int fd, off_t byte) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
}

// The -shm opened for a lock on it, or only to look at its locks when this
// process cannot write it (`own` false then); -1 when it cannot be opened.
int OpenIndex(const std::string& shm, bool& own) {
  own = true;
  const int fd = OpenDatabaseFile(AT_FDCWD, shm, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) return fd;
  own = false;
  return OpenDatabaseFile(AT_FDCWD, shm, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// The database to this process alone while this object lives, or not at
// all: no connection of any process (this one's too) has it open then.
class TSoleHold : public TWriteLock {
 public:
  explicit TSoleHold(const TFilePin& file)
      : TWriteLock(file.WriteDescriptor(), kLockBytesStart, kLockBytesSize) {}
};

// Sixteen random hex digits, for names nobody else makes.
std::string RandomName() {
  unsigned char bytes[8];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    std::random_device device;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string name;
  for (unsigned char b : bytes) {
    name += kDigits[b >> 4];
    name += kDigits[b & 15];
  }
  return name;
}

// True when `name` is that of a copy of the file named `base` made by this
// code, now or by an earlier version: "<base>.<letters and digits>.tmp".
bool IsCopyName(const std::string& name, const std::string& base) {
  const std::string_view end = ".tmp";
  if (name.size() <= base.size() + 1 + end.size() || name.compare(0, base.size(), base) != 0 ||
      name[base.size()] != '.' || name.compare(name.size() - end.size(), end.size(), end) != 0)
    return false;
  for (size_t i = base.size() + 1; i < name.size() - end.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// Removes the copies of `file` a crash left behind. Called under the sole
// hold: no copy is being made then.
void RemoveLeftoverCopies(const std::string& file) {
  const std::string folder = platform::ExtractFilePath(file);
  const std::string base = platform::ExtractFileName(file);
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st;
    if (IsCopyName(entry->d_name, base) &&
        ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(dirFd, entry->d_name, 0);
  }
  ::closedir(dir);
}

void SyncFolder(const std::string& file) {
  const std::string folder = platform::ExtractFilePath(file);
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Gives the file open at fd a new name "<file>.<random>.<suffix>" and
// returns it; "" (errno set) when it cannot be named.
std::string LinkUnderNewName(int fd, const std::string& file, const char* suffix) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = file + "." + RandomName() + suffix;
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return name;
    if (errno == EEXIST) continue;
    // No /proc: the call that needs the right to read any file.
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return name;
    if (errno != EEXIST) break;
  }
  return {};
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies `in` from where it stands into `out`, gives the copy its rights
// and syncs it.
bool WriteCopy(int in, int out, mode_t mode) {
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!WriteAll(out, buf, static_cast<size_t>(n))) return false;
  }
  return ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
}

// A whole copy of `in` beside `file`, with the given rights, and its name;
// "" when it cannot be made. It has no name until it is whole where the
// file system allows, else a random one from the start: a copy a crash
// left never stands in the way.
std::string PlaceCopy(int in, const std::string& file, mode_t mode) {
  const std::string folder = platform::ExtractFilePath(file);
  const int unnamed =
      ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    std::string name;
    if (WriteCopy(in, unnamed, mode)) name = LinkUnderNewName(unnamed, file, ".tmp");
    ::close(unnamed);
    if (!name.empty() || ::lseek(in, 0, SEEK_SET) != 0) return name;
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = file + "." + RandomName() + ".tmp";
    const int out =
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0 && errno == EEXIST) continue;
    if (out < 0) break;
    const bool ok = WriteCopy(in, out, mode);
    if (::close(out) == 0 && ok) return name;
    ::unlink(name.c_str());
    break;
  }
  return {};
}

// Replaces the file by a copy this process owns, with the given rights.
// False (the file left as it was) when it cannot be read or the copy made.
bool ReplaceByOwnCopy(const std::string& file, mode_t mode) {
  const int in = OpenDatabaseFile(AT_FDCWD, file, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const std::string copy = PlaceCopy(in, file, mode);
  ::close(in);
  if (copy.empty()) return false;
  if (::rename(copy.c_str(), file.c_str()) != 0) {
    ::unlink(copy.c_str());
    return false;
  }
  SyncFolder(file);
  return true;
}

// A journal file that exists (not a link: only the file itself counts) and
// that this process cannot write.
bool Unwritable(const std::string& file, struct stat& st) {
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(file.c_str(), W_OK) != 0;
}

// A journal file: a regular file at the name (nothing else is SQLite's).
bool JournalFile(const std::string& file, struct stat& st) {
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes the pages the -wal holds into the file open at oldFd, which still
// has a name somewhere, and removes the journal: the file gets a name of its
// own beside fileName, the -wal goes with it and the library (in exclusive
// locking mode) writes it back and removes it, under its own lock on the
// file, taken as `release` drops this process's. Called with every other
// program kept out. False, with nothing changed, when the file cannot be
// given a name.
bool WriteBack(const std::string& fileName, int oldFd, const std::function<void()>& release) {
  const std::string wal = fileName + "-wal";
  const std::string name = LinkUnderNewName(oldFd, fileName, ".old");
  if (name.empty()) {
    const int err = errno;
    struct stat st;
    if (::fstat(oldFd, &st) == 0 && st.st_nlink == 0) {
      // Removed meanwhile: nothing is left to write into.
      ::unlink(wal.c_str());
      ::unlink((fileName + "-shm").c_str());
      return true;
    }
    std::cerr << wal
              << " of the replaced database cannot be written back into it: " << std::strerror(err)
              << std::endl;
    return false;
  }
  const TOwnSecondName own(oldFd);
  const std::string kept = name + "-wal";
  if (::rename(wal.c_str(), kept.c_str()) != 0) {
    ::unlink(name.c_str());
    return false;
  }
  ::unlink((fileName + "-shm").c_str());  // an index is made again from the -wal
  sqlite3* h = nullptr;
  const int rc =
      sqlite3_open_v2(name.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc == SQLITE_OK) sqlite3_exec(h, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
  release();
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(h, 2000);
    sqlite3_exec(h, "PRAGMA schema_version", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(h);  // checkpoints and removes the -wal
  struct stat st;
  if (::lstat(kept.c_str(), &st) == 0) {
    std::cerr << wal << " of the replaced database could not be written back into it: kept as "
              << kept << " beside " << name
              << " (the same file), which the sqlite3 shell writes back when it opens it"
              << std::endl;
    return true;
  }
  ::unlink(name.c_str());
  SyncFolder(fileName);
  return true;
}

// True when `name` is "<base>.<16 hex digits>.old", the name WriteBack
// gives a replaced file while it writes its journal back into it.
bool IsWriteBackName(const std::string& name, const std::string& base) {
  const std::string_view end = ".old";
  if (name.size() != base.size() + 1 + 16 + end.size() || name.compare(0, base.size(), base) != 0 ||
      name[base.size()] != '.' || name.compare(name.size() - end.size(), end.size(), end) != 0)
    return false;
  for (size_t i = base.size() + 1; i < base.size() + 17; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// True while no descriptor of `file` is open anywhere (a write lease is
// granted only then).
bool OpenNowhere(const std::string& file) {
  const int fd = OpenDatabaseFile(AT_FDCWD, file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  if (free) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::close(fd);
  return free;
}

// Finishes the write-backs of a process that ended in the middle of one (a
// kill): the replaced file is still under its extra name with its journal
// beside it. The journal is written into it and the extra name removed; one
// still open somewhere is left for a later claim.
void FinishWriteBacks(const std::string& fileName) {
  const std::string folder = platform::ExtractFilePath(fileName);
  const std::string base = platform::ExtractFileName(fileName);
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (IsWriteBackName(entry->d_name, base)) names.push_back(folder + entry->d_name);
    ::closedir(dir);
  }
  for (const std::string& name : names) {
    const std::string kept = name + "-wal";
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::lstat(kept.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode) || !OpenNowhere(kept)) continue;
      ::unlink((name + "-shm").c_str());
      sqlite3* h = nullptr;
      TakeLibraryRefusal();
      if (sqlite3_open_v2(name.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                          nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(h, 2000);
        sqlite3_exec(h, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
        sqlite3_exec(h, "PRAGMA schema_version", nullptr, nullptr, nullptr);
      }
      sqlite3_close_v2(h);  // checkpoints and removes the -wal
      if (const std::string refused = TakeLibraryRefusal(); !refused.empty()) {
        std::cerr << refused << ": " << kept
                  << " is left beside it, never written into it; to have back what it holds, "
                     "remove "
                  << name
                  << " and put the journal beside the file's other name, named as it with "
                     "\"-wal\" added"
                  << std::endl;
        continue;
      }
      if (::lstat(kept.c_str(), &st) == 0) {
        std::cerr << kept << " could not be written back into " << name << " (the file that was at "
                  << fileName << "): it is tried again at the next open" << std::endl;
        continue;
      }
    }
    ::unlink(name.c_str());
    SyncFolder(fileName);
  }
}

}  // namespace

void RepairJournal(const std::string& fileName, const TFilePin& file) {
  struct stat db;
  if (::stat(fileName.c_str(), &db) != 0 || ::access(fileName.c_str(), W_OK) != 0) return;
  const std::string wal = fileName + "-wal", shm = fileName + "-shm";
  // SQLite gives its journal files the database file's rights.
  const mode_t mode = db.st_mode & 0777;
  struct stat walSt, shmSt;
  bool foreignWal = Unwritable(wal, walSt), foreignShm = Unwritable(shm, shmSt);
  if (foreignWal && walSt.st_uid == ::geteuid()) foreignWal = ::chmod(wal.c_str(), mode) != 0;
  if (foreignShm && shmSt.st_uid == ::geteuid()) foreignShm = ::chmod(shm.c_str(), mode) != 0;
  if (!foreignWal && !foreignShm) return;

  std::lock_guard<std::mutex> guard(HoldMutex());
  const TSoleHold hold(file);
  if (!hold.Held()) return;  // in use: the files may not change under their users
  RemoveLeftoverCopies(wal);
  // Checked again now that nobody else can touch them.
  foreignWal = Unwritable(wal, walSt);
  if (foreignWal && walSt.st_size > 0 && !ReplaceByOwnCopy(wal, mode)) {
    std::cerr << wal << " (owner " << walSt.st_uid
              << ") can be neither written nor read: the database stays read-only until its owner "
                 "or an administrator gives this user the right to write it"
              << std::endl;
    return;
  }
  if (foreignWal && walSt.st_size == 0) ::unlink(wal.c_str());
  // Nobody holds the index: SQLite makes it again from the -wal.
  if (foreignWal || Unwritable(shm, shmSt)) ::unlink(shm.c_str());
  if (foreignWal)
    std::cerr << wal << " of user " << walSt.st_uid << " could not be written: made this user's own"
              << std::endl;
}

namespace {

// A file's identity: its device and inode, and its birth time, which a file
// made later on a reused inode does not share.
struct TFileIdentity {
  uint64_t device = 0, inode = 0;
  int64_t bornSec = 0;
  uint32_t bornNsec = 0;
  bool operator==(const TFileIdentity& o) const {
    return device == o.device && inode == o.inode && bornSec == o.bornSec && bornNsec == o.bornNsec;
  }
};

bool IdentityOf(int fd, TFileIdentity& id) {
  struct statx st;
  if (fd < 0 || ::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return false;
  id.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  id.inode = st.stx_ino;
  // Where the file system keeps no birth time, the inode alone.
  id.bornSec = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : 0;
  id.bornNsec = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_nsec : 0;
  return true;
}

std::string RecordName(const std::string& fileName) { return fileName + "-id"; }

bool ReadRecord(const std::string& fileName, TFileIdentity& id) {
  const int fd = OpenDatabaseFile(AT_FDCWD, RecordName(fileName), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[128] = {};
  const bool read = ::pread(fd, text, sizeof text - 1, 0) > 0;
  ::close(fd);
  return read && std::sscanf(text, "%" SCNu64 " %" SCNu64 " %" SCNd64 ".%" SCNu32, &id.device,
                             &id.inode, &id.bornSec, &id.bornNsec) == 4;
}

// Records `file` as the one the journal at fileName's names belongs to (or
// will, once it is made); with no file, removes the record.
void WriteRecord(const std::string& fileName, const TFilePin& file) {
  const std::string record = RecordName(fileName);
  TFileIdentity id;
  if (file.Empty() || !IdentityOf(file.Descriptor(), id)) {
    ::unlink(record.c_str());
    return;
  }
  char text[128];
  const int size =
      std::snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 " %" PRId64 ".%09" PRIu32 "\n",
                    id.device, id.inode, id.bornSec, id.bornNsec);
  struct stat db;
  const mode_t mode = ::fstat(file.Descriptor(), &db) == 0 ? (db.st_mode & 0666) : 0660;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string temp = record + "." + RandomName() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    const bool ok = WriteAll(fd, text, static_cast<size_t>(size)) && ::fchmod(fd, mode) == 0 &&
                    ::fsync(fd) == 0;
    if (::close(fd) == 0 && ok && ::rename(temp.c_str(), record.c_str()) == 0) {
      SyncFolder(fileName);
      return;
    }
    ::unlink(temp.c_str());
    break;
  }
  // Without a record the journal's owner is not proven: it is kept aside.
  ::unlink(record.c_str());
}

// A descriptor (open for writing) of the file with this identity in
// fileName's folder; -1 when none is there, when the rule refuses it (said
// on standard error) or another program holds it (`busy` set).
int FindInFolder(const std::string& fileName, const TFileIdentity& id, bool& busy) {
  const std::string folder = platform::ExtractFilePath(fileName);
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return -1;
  const int dirFd = ::dirfd(dir);
  int found = -1;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st;
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_ino != id.inode || st.st_dev != id.device)
      continue;
    std::string why;
    const int fd = OpenDatabaseFile(dirFd, entry->d_name, O_RDWR | O_CLOEXEC, 0, &why);
    if (fd < 0 && errno == EWOULDBLOCK) {
      busy = true;
      break;
    }
    if (fd < 0 && !why.empty())
      std::cerr << folder << entry->d_name << " " << why << ": the journal " << fileName
                << "-wal is never written into it" << std::endl;
    TFileIdentity seen;
    if (fd >= 0 && IdentityOf(fd, seen) && seen == id) {
      found = fd;
      break;
    }
    if (fd >= 0) ::close(fd);
  }
  ::closedir(dir);
  return found;
}

// Keeps the -wal aside as "<wal>.<random>.orphan"; "" when it cannot.
std::string KeepAside(const std::string& wal) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = wal + "." + RandomName() + ".orphan";
    if (::link(wal.c_str(), name.c_str()) == 0) return name;
    if (errno != EEXIST) break;
  }
  return {};
}

struct TCloser {
  int fd = -1;
  ~TCloser() {
    if (fd >= 0) ::close(fd);
  }
};

uint32_t Big32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

bool WholeDatabaseFile(int fd, std::string& why) {
  struct stat st;
  unsigned char head[100];
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (st.st_size == 0) {
    why = "it is empty";
    return false;
  }
  if (st.st_size < static_cast<off_t>(sizeof head) ||
      ::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
      std::memcmp(head, "SQLite format 3", 16) != 0) {
    why = "it is not an SQLite database";
    return false;
  }
  const uint32_t raw = (uint32_t{head[16]} << 8) | head[17];
  const uint32_t page = raw == 1 ? 65536 : raw;
  if (page < 512 || (page & (page - 1)) != 0) {
    why = "its header names no valid page size";
    return false;
  }
  // The page count is valid while the version it was written by matches
  // the change counter (always, since long ago).
  const uint32_t pages = Big32(head + 28);
  if (pages != 0 && Big32(head + 24) == Big32(head + 92)) {
    const off_t expected = static_cast<off_t>(pages) * page;
    if (st.st_size != expected) {
      why = "it holds " + std::to_string(st.st_size) + " bytes where its header says " +
            std::to_string(expected) + ": cut short or still being copied";
      return false;
    }
  } else if (st.st_size % page != 0) {
    why = "it is not a whole number of pages: cut short or still being copied";
    return false;
  }
  return true;
}

bool MakeDatabaseFile(const std::string& fileName, const std::string& schema, std::string& error) {
  std::string temp;
  for (int attempt = 0; attempt < 8 && temp.empty(); ++attempt) {
    const std::string name = fileName + "." + RandomName() + ".new";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      temp = name;
    } else if (errno != EEXIST) {
      error = std::strerror(errno);
      return false;
    }
  }
  if (temp.empty()) {
    error = "no free name beside it";
    return false;
  }
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(temp.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  char* message = nullptr;
  if (rc == SQLITE_OK) {
    const std::string sql = "PRAGMA journal_mode=WAL;" + schema;
    rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &message);
  }
  if (rc != SQLITE_OK) error = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  // Closing writes the -wal into the file and removes it.
  if (sqlite3_close(h) != SQLITE_OK && rc == SQLITE_OK) {
    rc = SQLITE_ERROR;
    error = "it could not be closed";
  }
  bool made = false;
  if (rc == SQLITE_OK) {
    const int fd = OpenDatabaseFile(AT_FDCWD, temp, O_RDONLY | O_CLOEXEC);
    made = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    // Never over a file put there meanwhile.
    if (made && ::link(temp.c_str(), fileName.c_str()) != 0 && errno != EEXIST) {
      error = std::strerror(errno);
      made = false;
    }
  }
  for (const char* end : {"", "-wal", "-shm", "-journal"}) ::unlink((temp + end).c_str());
  if (made) SyncFolder(fileName);
  return made;
}

TJournalClaim ClaimJournal(const std::string& fileName, const TFilePin& now, const TFilePin& old) {
  const std::string wal = fileName + "-wal", shm = fileName + "-shm";
  TFileIdentity nowId;
  const bool hasNow = !now.Empty() && IdentityOf(now.Descriptor(), nowId);

  std::lock_guard<std::mutex> guard(HoldMutex());
  FinishWriteBacks(fileName);
  // Every connection on the old file, in WAL or exclusive locking mode,
  // locks these bytes while it is open.
  TSoleHold oldHold(old);
  if (!old.Empty() && !oldHold.Held()) return TJournalClaim::InUse;
  struct stat walSt, shmSt;
  const bool hasWal = JournalFile(wal, walSt), hasShm = JournalFile(shm, shmSt);
  if (!hasWal && !hasShm) {
    WriteRecord(fileName, now);
    return TJournalClaim::Ready;
  }
  TFileIdentity recorded;
  const bool isRecorded = ReadRecord(fileName, recorded);
  if (isRecorded && hasNow && recorded == nowId) return TJournalClaim::Ready;

  // Whose it is, found out while no program can use it.
  TCloser index, log;
  // Every connection in WAL mode holds the index's byte while it is open.
  bool ownIndex = true;
  bool inUse = hasShm && (index.fd = OpenIndex(shm, ownIndex)) < 0;
  TWriteLock indexHold(ownIndex ? index.fd : -1, kIndexInUseByte, 1);
  if (hasShm && !indexHold.Held() && (ownIndex || Locked(index.fd, kIndexInUseByte))) inUse = true;
  // One in exclusive locking mode keeps its index in its own memory: only
  // its open -wal shows it. A write lease is granted only while no other
  // descriptor of the file is open, and keeps new ones waiting until it ends.
  bool leased = false;
  if (!inUse && hasWal) {
    log.fd = OpenDatabaseFile(AT_FDCWD, wal, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    leased = log.fd >= 0 && ::fcntl(log.fd, F_SETLEASE, F_WRLCK) == 0;
    // Another user's -wal (no right to a lease) is let go only beside an
    // index nobody holds.
    if (!leased && (log.fd < 0 || errno != EACCES || !hasShm)) inUse = true;
  }
  if (inUse) {
    // A journal made before records were kept, used with the file at the
    // name by the program that has it open, is that file's.
    if (!isRecorded && old.Empty() && hasNow) {
      const TSoleHold nowHold(now);
      if (!nowHold.Held()) {
        WriteRecord(fileName, now);
        return TJournalClaim::Ready;
      }
    }
    return TJournalClaim::InUse;
  }
  auto release = [&] {
    if (leased) ::fcntl(log.fd, F_SETLEASE, F_UNLCK);
    leased = false;
    indexHold.Release();
    oldHold.Release();
  };

  // The file it was made for: the one recorded, else the one this process
  // had open at the name.
  TCloser found;
  int owner = -1;
  TFileIdentity oldId;
  const bool hasOld = !old.Empty() && IdentityOf(old.Descriptor(), oldId);
  if (hasOld && (!isRecorded || recorded == oldId))
    owner = old.WriteDescriptor();
  else if (isRecorded) {
    bool busy = false;
    owner = found.fd = FindInFolder(fileName, recorded, busy);
    if (busy) return TJournalClaim::InUse;
  }
  struct stat ownerSt;
  const bool ownerNamed = owner >= 0 && ::fstat(owner, &ownerSt) == 0 && ownerSt.st_nlink > 0;
  const bool pages = hasWal && walSt.st_size > kWalHeaderSize;
  if (pages && ownerNamed && WriteBack(fileName, owner, release)) {
    WriteRecord(fileName, now);
    return TJournalClaim::Ready;
  }
  // The file it was made for was removed: nothing is left to write into.
  const bool removed = owner >= 0 && !ownerNamed;
  std::string kept;
  if (pages && !removed && (kept = KeepAside(wal)).empty()) return TJournalClaim::InUse;
  if (hasWal) ::unlink(wal.c_str());
  if (hasShm) ::unlink(shm.c_str());
  release();
  WriteRecord(fileName, now);
  if (!kept.empty()) {
    SyncFolder(wal);
    std::cerr << "The journal " << wal << " of a database no longer at " << fileName
              << " is kept as " << kept
              << ", never applied to another file: put it beside that database, named as the "
                 "database with \"-wal\" added, to get back what it holds"
              << std::endl;
  }
  return TJournalClaim::Ready;
}

}  // namespace db
