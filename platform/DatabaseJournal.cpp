// The database file's rights and its journal files, repaired beside SQLite's
// own handling of them.
#include "platform/DatabaseJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string_view>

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
  const int in = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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

void RemoveStaleJournal(const std::string& fileName) {
  if (JournalInUse(fileName + "-shm")) return;
  ::unlink((fileName + "-wal").c_str());
  ::unlink((fileName + "-shm").c_str());
}

}  // namespace db
