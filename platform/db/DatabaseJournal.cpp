// The database file's rights and its journal files, repaired beside SQLite's
// own handling of them.
#include "platform/db/DatabaseJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files/Paths.h"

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
// A rollback journal holds pages to roll back while its header starts so.
constexpr unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
// How long a claim tries for the folder's lock, in steps of 10 ms.
constexpr int kFolderLockTries = 30;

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

struct TCloser {
  int fd = -1;
  ~TCloser() {
    if (fd >= 0) ::close(fd);
  }
};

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

// The lock every program of ours takes on a database's folder around each
// claim, write-back, finish and keep-aside of its journal (and the repair
// of its rights): flock on the folder itself, which needs only the right to
// read it and plants nothing. Tried for a bounded while; one held elsewhere
// for long only delays the claim (it answers InUse).
class TFolderLock {
 public:
  explicit TFolderLock(const std::string& fileName) {
    const std::string folder = platform::ExtractFilePath(fileName);
    fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; fd_ >= 0 && i < kFolderLockTries; ++i) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        break;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~TFolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;
  bool Held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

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

// Removes the copies a kill left behind of fileName, its -wal and its
// record. Called under the folder's lock: none is being made then.
void RemoveLeftoverCopies(const std::string& fileName) {
  const std::string folder = platform::ExtractFilePath(fileName);
  const std::string base = platform::ExtractFileName(fileName);
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st;
    if ((IsCopyName(entry->d_name, base) || IsCopyName(entry->d_name, base + "-wal") ||
         IsCopyName(entry->d_name, base + "-id")) &&
        ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(dirFd, entry->d_name, 0);
  }
  ::closedir(dir);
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

bool IdentityAt(const std::string& path, TFileIdentity& id) {
  struct statx st;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st) != 0)
    return false;
  id.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  id.inode = st.stx_ino;
  id.bornSec = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : 0;
  id.bornNsec = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_nsec : 0;
  return true;
}

// The journal's files that hold pages: a -wal longer than its header, a
// rollback journal whose header is whole.
const char* const kPageJournals[] = {"-wal", "-journal"};

bool HoldsPages(const std::string& journal) {
  const int fd = OpenDatabaseFile(AT_FDCWD, journal, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  unsigned char head[sizeof kJournalMagic] = {};
  bool pages = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (pages && journal.ends_with("-wal"))
    pages = st.st_size > kWalHeaderSize;
  else if (pages)
    pages = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
            std::memcmp(head, kJournalMagic, sizeof head) == 0;
  ::close(fd);
  return pages;
}

// Has the library write the journal beside `name` (its -wal or -journal)
// into the file there, under its own lock, taken as `release` drops this
// process's, and remove it. True when none holds pages any more; `refused`
// says why the library's open was refused, if it was.
bool ApplyUnderName(const std::string& name, const std::function<void()>& release,
                    std::string& refused) {
  ::unlink((name + "-shm").c_str());  // an index is made again from the -wal
  sqlite3* h = nullptr;
  TakeLibraryRefusal();
  const int rc =
      sqlite3_open_v2(name.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc == SQLITE_OK) sqlite3_exec(h, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
  release();
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(h, 2000);
    sqlite3_exec(h, "PRAGMA schema_version", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(h);  // checkpoints and removes the -wal; a rollback journal is left emptied
  refused = TakeLibraryRefusal();
  bool applied = refused.empty();
  for (const char* end : kPageJournals) {
    if (HoldsPages(name + end))
      applied = false;
    else
      ::unlink((name + end).c_str());
  }
  return applied;
}

// Writes the pages the journal holds into the file open at ownerFd, which
// still has a name somewhere, and removes the journal: the file gets a name
// of its own beside fileName, the journal goes with it and the library
// writes it back there (see ApplyUnderName). Called with every other program
// of ours kept out. False, with the journal at its names again, when the
// file cannot be given a name, or the -wal moved is not `wal` (when given:
// `copied` set then).
bool WriteBack(const std::string& fileName, int ownerFd, const std::function<void()>& release,
               const TFileIdentity* wal, bool& copied) {
  const std::string name = LinkUnderNewName(ownerFd, fileName, ".old");
  if (name.empty()) return false;
  const TOwnSecondName own(ownerFd);
  bool moved = true;
  for (const char* end : kPageJournals)
    moved =
        moved && (::rename((fileName + end).c_str(), (name + end).c_str()) == 0 || errno == ENOENT);
  // What was moved is checked once it is out of reach: a -wal put at the
  // name since it was looked at (a copy of it) is never written back.
  TFileIdentity seen;
  if (moved && wal && HoldsPages(name + "-wal"))
    moved = !(copied = !(IdentityAt(name + "-wal", seen) && seen == *wal));
  if (!moved) {
    for (const char* end : kPageJournals)
      if (::renameat2(AT_FDCWD, (name + end).c_str(), AT_FDCWD, (fileName + end).c_str(),
                      RENAME_NOREPLACE) != 0 &&
          errno == EEXIST)
        ::rename((name + end).c_str(), (fileName + "." + RandomName() + ".kept" + end).c_str());
    ::unlink(name.c_str());
    return false;
  }
  ::unlink((fileName + "-shm").c_str());
  std::string refused;
  if (!ApplyUnderName(name, release, refused)) {
    std::cerr << refused << (refused.empty() ? "" : ": ")
              << "the journal of the database that was at " << fileName
              << " could not be written back into it: kept beside " << name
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

// Finishes the write-backs of a program that ended in the middle of one (a
// kill): the replaced file is still under its extra name, its journal beside
// it or not yet. Called under the folder's lock, so no write-back is going
// on: the journal is written into the file and the extra name removed; a
// file some program has open is left for a later claim.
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
    TCloser file;
    std::string refused;
    file.fd = OpenDatabaseFile(AT_FDCWD, name, O_RDWR | O_NONBLOCK | O_CLOEXEC, 0, &refused);
    TWriteLock hold(file.fd, kLockBytesStart, kLockBytesSize);
    if (refused.empty() && !hold.Held()) continue;
    if (!refused.empty() || !ApplyUnderName(
                                name, [&] { hold.Release(); }, refused)) {
      if (!refused.empty())
        std::cerr << (refused.starts_with(name) ? "" : name + " ") << refused
                  << ": its journal is left beside it, never written into it; to have back what "
                     "it holds, remove "
                  << name
                  << " and put the journal beside the file's other name, named as it with "
                     "\"-wal\" (or \"-journal\") added"
                  << std::endl;
      else
        std::cerr << "The journal beside " << name << " (the file that was at " << fileName
                  << ") could not be written back into it: it is tried again at the next open"
                  << std::endl;
      continue;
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
  const TFolderLock folder(fileName);
  const TSoleHold hold(file);
  // In use: the files may not change under their users.
  if (!folder.Held() || !hold.Held()) return;
  RemoveLeftoverCopies(fileName);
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

enum class TRecord { Read, Missing, Damaged };

// The record: the file's identity, then (once a connection has made it) its
// -wal's, so a copy of that -wal put at the name later is told from it.
TRecord ReadRecord(const std::string& fileName, TFileIdentity& id, TFileIdentity* wal = nullptr) {
  const int fd = OpenDatabaseFile(AT_FDCWD, RecordName(fileName), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? TRecord::Missing : TRecord::Damaged;
  char text[256] = {};
  const bool read = ::pread(fd, text, sizeof text - 1, 0) > 0;
  ::close(fd);
  TFileIdentity log;
  const int fields = read ? std::sscanf(text,
                                        "%" SCNu64 " %" SCNu64 " %" SCNd64 ".%" SCNu32 " %" SCNu64
                                        " %" SCNu64 " %" SCNd64 ".%" SCNu32,
                                        &id.device, &id.inode, &id.bornSec, &id.bornNsec,
                                        &log.device, &log.inode, &log.bornSec, &log.bornNsec)
                          : 0;
  if (wal) *wal = fields == 8 ? log : TFileIdentity{};
  return fields == 4 || fields == 8 ? TRecord::Read : TRecord::Damaged;
}

// Records `file` as the one the journal at fileName's names belongs to (or
// will, once it is made); with no file, removes the record.
void WriteRecord(const std::string& fileName, const TFilePin& file,
                 const TFileIdentity* wal = nullptr) {
  const std::string record = RecordName(fileName);
  TFileIdentity id;
  if (file.Empty() || !IdentityOf(file.Descriptor(), id)) {
    ::unlink(record.c_str());
    return;
  }
  char text[256];
  int size = std::snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 " %" PRId64 ".%09" PRIu32,
                           id.device, id.inode, id.bornSec, id.bornNsec);
  if (wal)
    size += std::snprintf(text + size, sizeof text - static_cast<size_t>(size),
                          " %" PRIu64 " %" PRIu64 " %" PRId64 ".%09" PRIu32, wal->device,
                          wal->inode, wal->bornSec, wal->bornNsec);
  text[size++] = '\n';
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

// A descriptor (open for writing) of the database file with this identity
// in fileName's folder; -1 when none is there, when the rule refuses it (said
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
      std::cerr << folder << entry->d_name << " " << why << ": the journal at " << fileName
                << " is never written into it" << std::endl;
    TFileIdentity seen;
    char head[16];
    if (fd >= 0 && IdentityOf(fd, seen) && seen == id &&
        ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
        std::memcmp(head, "SQLite format 3", sizeof head) == 0) {
      found = fd;
      break;
    }
    if (fd >= 0) ::close(fd);
  }
  ::closedir(dir);
  return found;
}

// Keeps the journal's files that hold pages aside, under "<fileName>.<random>.kept"
// with their ends, beside a copy of `now` (when given) under the stem itself,
// and removes the journal: the pages stay in the files kept whoever still writes
// them. The stem, or "" when nothing could be kept (then nothing is removed).
std::string KeepAside(const std::string& fileName, const TFilePin& now) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string stem = fileName + "." + RandomName() + ".kept";
    std::vector<std::string> made;
    bool ok = true;
    for (const char* end : kPageJournals) {
      if (!HoldsPages(fileName + end)) continue;
      if (::link((fileName + end).c_str(), (stem + end).c_str()) != 0) {
        ok = false;
        break;
      }
      made.push_back(stem + end);
    }
    struct stat st;
    if (ok && !now.Empty()) {
      ok = ::fstat(now.Descriptor(), &st) == 0 && ::lseek(now.Descriptor(), 0, SEEK_SET) == 0;
      const std::string copy = ok ? PlaceCopy(now.Descriptor(), fileName, st.st_mode & 0666) : "";
      ok = !copy.empty() && ::rename(copy.c_str(), stem.c_str()) == 0;
      if (!ok && !copy.empty()) ::unlink(copy.c_str());
    }
    if (ok) {
      for (const char* end : {"-wal", "-shm", "-journal"}) ::unlink((fileName + end).c_str());
      SyncFolder(fileName);
      return stem;
    }
    for (const std::string& name : made) ::unlink(name.c_str());
    if (errno != EEXIST) break;
  }
  return {};
}

}  // namespace

void RecordJournal(const std::string& fileName, const TFilePin& file, const TJournalFile& opened) {
  TFileIdentity id, recorded, wal, walNow;
  if (!IdentityOf(file.Descriptor(), id)) return;
  std::lock_guard<std::mutex> guard(HoldMutex());
  const TFolderLock folder(fileName);
  struct stat st;
  if (folder.Held() && ReadRecord(fileName, recorded, &wal) == TRecord::Read && recorded == id &&
      JournalFile(fileName + "-wal", st) && st.st_dev == opened.device &&
      st.st_ino == opened.inode && IdentityAt(fileName + "-wal", walNow) && !(walNow == wal))
    WriteRecord(fileName, file, &walNow);
}

bool JournalHoldsPages(const std::string& fileName) {
  for (const char* end : kPageJournals)
    if (HoldsPages(fileName + end)) return true;
  return false;
}

TJournalClaim ClaimJournal(const std::string& fileName, const TFilePin& now, const TFilePin& old) {
  TFileIdentity nowId, oldId, recorded;
  const bool hasNow = !now.Empty() && IdentityOf(now.Descriptor(), nowId);
  const bool hasOld = !old.Empty() && IdentityOf(old.Descriptor(), oldId);

  std::lock_guard<std::mutex> guard(HoldMutex());
  const TFolderLock folder(fileName);
  if (!folder.Held()) return TJournalClaim::InUse;
  RemoveLeftoverCopies(fileName);
  FinishWriteBacks(fileName);
  // Every connection on a file, in WAL or exclusive locking mode, and every
  // writer in rollback mode, locks these bytes while it is open.
  TSoleHold oldHold(old);
  if (!old.Empty() && !oldHold.Held()) return TJournalClaim::InUse;
  struct stat st;
  if (!JournalFile(fileName + "-wal", st) && !JournalFile(fileName + "-shm", st) &&
      !JournalFile(fileName + "-journal", st)) {
    WriteRecord(fileName, now);
    return TJournalClaim::Ready;
  }
  TFileIdentity recordedWal, walNow;
  const TRecord record = ReadRecord(fileName, recorded, &recordedWal);
  if (record == TRecord::Read && hasNow && recorded == nowId) return TJournalClaim::Ready;
  // A -wal with pages is the recorded file's only when it is the very -wal
  // recorded with it, not a copy of it put there since (from a tar).
  bool copied = record == TRecord::Read && HoldsPages(fileName + "-wal") &&
                !(IdentityAt(fileName + "-wal", walNow) && walNow == recordedWal);

  // Another file's, or nobody's to be proven: nothing may use it. Every
  // connection in WAL mode holds the index's byte while it is open.
  TCloser index, found;
  bool ownIndex = true;
  if (JournalFile(fileName + "-shm", st) && (index.fd = OpenIndex(fileName + "-shm", ownIndex)) < 0)
    return TJournalClaim::InUse;
  TWriteLock indexHold(ownIndex ? index.fd : -1, kIndexInUseByte, 1);
  if (index.fd >= 0 && !indexHold.Held() && (ownIndex || Locked(index.fd, kIndexInUseByte)))
    return TJournalClaim::InUse;
  // The file it was made for: the one recorded, else the one this process
  // had open at the name; nobody may have it open, nor the file at the name.
  int owner = -1;
  bool byOld = false;
  if (hasOld && (record != TRecord::Read || recorded == oldId))
    byOld = (owner = old.WriteDescriptor()) >= 0;
  else if (record == TRecord::Read) {
    bool busy = false;
    owner = found.fd = FindInFolder(fileName, recorded, busy);
    if (busy) return TJournalClaim::InUse;
  }
  TWriteLock ownerHold(owner, kLockBytesStart, kLockBytesSize);
  TSoleHold nowHold(now);
  if ((owner >= 0 && !ownerHold.Held()) || (!now.Empty() && !nowHold.Held()))
    return TJournalClaim::InUse;

  const bool named = owner >= 0 && ::fstat(owner, &st) == 0 && st.st_nlink > 0;
  // Without a record, a -wal is `old`'s only when it is the very one its
  // connections used (a tar may be putting its copy and its record there).
  const TJournalFile last = byOld ? old.LastJournal() : TJournalFile{};
  TFileIdentity oldWal{last.device, last.inode, last.bornSec, last.bornNsec};
  const TFileIdentity* walOf = record == TRecord::Read           ? &recordedWal
                               : byOld && last != TJournalFile{} ? &oldWal
                                                                 : nullptr;
  if (record != TRecord::Read && walOf && HoldsPages(fileName + "-wal"))
    copied = !(IdentityAt(fileName + "-wal", walNow) && walNow == *walOf);
  // A copy of `now` goes beside a kept journal only where the journal may be
  // its (no record, or a copy of the -wal put there with it): one recorded
  // as another file's own would make a wrong pair for whoever opens them.
  const bool pairWithNow = !now.Empty() && (record != TRecord::Read || copied);
  std::string stem;
  if (!JournalHoldsPages(fileName)) {
    for (const char* end : {"-wal", "-shm", "-journal"}) ::unlink((fileName + end).c_str());
  } else if (!named || copied ||
             !WriteBack(
                 fileName, owner,
                 [&] {
                   indexHold.Release();
                   ownerHold.Release();
                   oldHold.Release();
                 },
                 walOf, copied)) {
    if ((stem = KeepAside(fileName, pairWithNow ? now : TFilePin())).empty())
      return TJournalClaim::InUse;
  }
  WriteRecord(fileName, now);
  if (stem.empty()) return TJournalClaim::Ready;
  const std::string why =
      record == TRecord::Missing
          ? fileName + "-id, which records the file the journal belongs to, is missing"
      : record == TRecord::Damaged
          ? fileName + "-id, which records the file the journal belongs to, is damaged"
      : copied     ? "the -wal there is not the one recorded with the file it was made for (a copy "
                     "put there since, as a folder's copy extracted over it)"
      : owner >= 0 ? "the file it was made for was removed"
                   : "the file it was made for is no longer in the folder";
  std::string kept;
  for (const char* end : kPageJournals)
    if (JournalFile(stem + end, st)) kept += (kept.empty() ? "" : " and ") + stem + end;
  std::cerr << "The journal at " << fileName << " is kept as " << kept << ": " << why
            << ", so it is never applied to another file. ";
  if (!pairWithNow)
    std::cerr << "Put it beside the file it was made for, named as that file with \"-wal\" or "
                 "\"-journal\" added, to get back what it holds"
              << std::endl;
  else
    std::cerr << stem << " is a copy of " << fileName
              << " as it was then; if the journal is that file's, this writes it into the copy: "
              << "sqlite3 '" << stem << "' 'PRAGMA integrity_check'" << std::endl;
  return TJournalClaim::Ready;
}

}  // namespace db
