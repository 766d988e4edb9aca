// A database file made whole under a name of its own, and the check that a
// file at the name is a whole database, beside the journal's handling.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "platform/db/DatabaseJournal.h"
#include "platform/files/Paths.h"

namespace db {

namespace {

// Reads four bytes as a big-endian number, the byte order of the database header; bytes 00 00 01
// 00 give 256.
uint32_t Big32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// Each of the 8 random bytes becomes two lowercase hex digits, so the name is always 16
// characters; byte 0xa7 gives "a7".
std::string RandomName() {
  unsigned char bytes[8];
  // When getrandom does not fill all 8 bytes, std::random_device supplies them instead.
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

// Syncs the folder holding `file` so a name just added there is durable; a bare file name means
// the current folder, and a folder that cannot be opened is skipped without error.
void SyncFolder(const std::string& file) {
  const std::string folder = platform::ExtractFilePath(file);
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Returns false with the reason in `why` unless the first 100 bytes carry the SQLite header and
// the size matches whole pages.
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
  // The page size is stored at header bytes 16-17, and the value 1 stands for 65536; 4096 passes,
  // while 1000 fails the power-of-two test because 1000 & 999 is not 0.
  const uint32_t raw = (uint32_t{head[16]} << 8) | head[17];
  const uint32_t page = raw == 1 ? 65536 : raw;
  if (page < 512 || (page & (page - 1)) != 0) {
    why = "its header names no valid page size";
    return false;
  }
  // The page count is valid while the version it was written by matches
  // the change counter (always, since long ago).
  const uint32_t pages = Big32(head + 28);
  // The page count at byte 28 is used only while the version number at byte 92 equals the change
  // counter at byte 24. For example, 3 pages of 4096 bytes must make exactly 12288 bytes.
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
  // O_EXCL never takes a name that already exists; a name collision tries a new random name, up to
  // 8 times, and any other error ends the call.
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
    // The finished file is flushed before it gets its real name, so that name never shows a partly
    // written database.
    const int fd = OpenDatabaseFile(AT_FDCWD, temp, O_RDONLY | O_CLOEXEC);
    made = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    // Never over a file put there meanwhile.
    if (made && ::link(temp.c_str(), fileName.c_str()) != 0 && errno != EEXIST) {
      error = std::strerror(errno);
      made = false;
    }
  }
  // The temporary name and any side files are always removed; a linked file keeps its data under
  // fileName.
  for (const char* end : {"", "-wal", "-shm", "-journal"}) ::unlink((temp + end).c_str());
  if (made) SyncFolder(fileName);
  return made;
}

}  // namespace db
