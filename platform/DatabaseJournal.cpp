// The database file's rights and its journal files, repaired beside SQLite's
// own handling of them.
#include "platform/DatabaseJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>

#include "platform/Paths.h"

namespace db {
namespace {

// The bytes of the database file SQLite's connections lock: the pending and
// reserved bytes and the shared range after them. A connection in WAL mode
// holds a read lock on the shared range for as long as it is open.
constexpr off_t kLockBytesStart = 0x40000000;
constexpr off_t kLockBytesSize = 512;

// True when a connection (of any process) has the database open in WAL
// mode: each holds a lock on byte 128 of the -shm file while it does. Read
// from /proc/locks, as opening and closing the file here would drop this
// process's own locks on it.
bool JournalInUse(const std::string& shm) {
  struct stat st;
  if (::stat(shm.c_str(), &st) != 0) return false;
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (!locks) return true;  // unknown: assume in use
  bool used = false;
  char line[256];
  while (!used && std::fgets(line, sizeof line, locks)) {
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0, start = 0;
    char end[32] = {0};
    const char* p = std::strstr(line, ":");  // after the entry number
    if (!p) continue;
    // "<n>: POSIX  ADVISORY  READ <pid> <maj>:<min>:<inode> <start> <end>"
    char kind[16], mode[16], access[16];
    long pid = 0;
    if (std::sscanf(p + 1, "%15s %15s %15s %ld %x:%x:%llu %llu %31s", kind, mode, access, &pid,
                    &major, &minor, &inode, &start, end) != 9)
      continue;
    const bool toEof = std::strcmp(end, "EOF") == 0;
    const unsigned long long last = toEof ? ~0ULL : std::strtoull(end, nullptr, 10);
    used = major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && inode == st.st_ino &&
           start <= 128 && last >= 128;
  }
  std::fclose(locks);
  return used;
}

// Serialises repairs in this process: they share one lock file description
// per database file.
std::mutex& RepairMutex() {
  static std::mutex mutex;
  return mutex;
}

// A descriptor of the database file for locks, opened once per file and
// never closed: closing any descriptor of a file drops every lock this
// process's connections hold on it. Called under RepairMutex().
int LockDescriptor(const std::string& fileName) {
  static std::map<std::string, int> descriptors;
  struct stat now, held;
  if (::stat(fileName.c_str(), &now) != 0) return -1;
  int& fd = descriptors.try_emplace(fileName, -1).first->second;
  if (fd >= 0 && ::fstat(fd, &held) == 0 && held.st_dev == now.st_dev && held.st_ino == now.st_ino)
    return fd;
  // A file replaced since keeps its descriptor (and the process's locks on
  // it) until the process ends.
  fd = ::open(fileName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  return fd;
}

// The database to this process alone while this object lives, or not at
// all: a write lock over the bytes every connection locks, held by the open
// file description, so it conflicts with this process's own connections as
// with any other's. Called under RepairMutex().
class TSoleHold {
 public:
  explicit TSoleHold(const std::string& fileName) : fd_(LockDescriptor(fileName)) {
    held_ = fd_ >= 0 && Lock(F_WRLCK);
  }
  ~TSoleHold() {
    if (held_) Lock(F_UNLCK);
  }
  TSoleHold(const TSoleHold&) = delete;
  TSoleHold& operator=(const TSoleHold&) = delete;
  bool Held() const { return held_; }

 private:
  bool Lock(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kLockBytesStart;
    lock.l_len = kLockBytesSize;
    return ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }
  int fd_;
  bool held_ = false;
};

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

// Replaces the file by a copy this process owns, with the given rights.
// False (the file left as it was) when it cannot be read or the copy made.
bool ReplaceByOwnCopy(const std::string& file, mode_t mode) {
  const int in = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  const std::string temp = file + "." + std::to_string(::getpid()) + ".tmp";
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  char buf[1 << 16];
  while (ok) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = WriteAll(out, buf, static_cast<size_t>(n));
  }
  ::close(in);
  if (out >= 0) {
    ok = ok && ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
    ok = ::close(out) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
  }
  if (!ok) return false;
  const std::string folder = platform::ExtractFilePath(file);
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// A journal file that exists (not a link: only the file itself counts) and
// that this process cannot write.
bool Unwritable(const std::string& file, struct stat& st) {
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(file.c_str(), W_OK) != 0;
}

}  // namespace

bool CreateDatabaseFile(const std::string& fileName) {
  const int fd =
      ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void RepairJournal(const std::string& fileName) {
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

  std::lock_guard<std::mutex> guard(RepairMutex());
  const TSoleHold hold(fileName);
  if (!hold.Held()) return;  // in use: the files may not change under their users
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

void RemoveStaleJournal(const std::string& fileName) {
  if (JournalInUse(fileName + "-shm")) return;
  ::unlink((fileName + "-wal").c_str());
  ::unlink((fileName + "-shm").c_str());
}

}  // namespace db
