/*
 * Keeps request bodies within a disk bound. TBodyFiles holds the body folder and an atomic count
 * of bytes in files, checked against the bound. A value_type keeps bytes in memory until the size
 * is known to be too large or passes kUncountedBody; Spill then moves them to a file from Make.
 * Each later Append counts its bytes with Take before writing. File's destructor gives back what
 * its file holds, and Load reads a file back into memory and drops it.
 */
#include "platform/http/HttpBody.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/http/WorkerPool.h"

namespace http {

bool TBodyFiles::Open(const std::string& folder) {
  folder_.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return folder_.ok();
}

size_t TBodyFiles::FreeSpace() const {
  struct statvfs fs {};
  // A failed fstatvfs reads as no space rather than an error.
  if (::fstatvfs(folder_.get(), &fs) != 0) return 0;
  return static_cast<size_t>(fs.f_bavail) * fs.f_frsize;
}

int TBodyFiles::Make() const {
  // O_EXCL keeps the unnamed file from ever being given a name later.
  const int fd = ::openat(folder_.get(), ".", O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  // Only these errors mean unnamed files are unsupported here; any other failure, or success, is
  // returned as it is.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without unnamed files: a new name no one else can have
  // made, gone again at once.
  unsigned char random[12];
  if (::getrandom(random, sizeof random, 0) != sizeof random) return -1;
  std::string name = ".body-";
  for (unsigned char c : random) name += "0123456789abcdef"[c % 16];
  const int named = ::openat(folder_.get(), name.c_str(),
                             O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
  if (named >= 0) ::unlinkat(folder_.get(), name.c_str(), 0);
  return named;
}

bool TBodyFiles::Take(size_t bytes) {
  size_t used = used_.load(std::memory_order_relaxed);
  do {
    // Written as a subtraction so used + bytes cannot wrap: with bound 100 and used 60, 50 bytes
    // is refused because 60 > 50.
    if (bytes > bound_ || used > bound_ - bytes) {
      errno = ENOSPC;
      return false;
    }
  } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

// A body's file and what it counts in the bound.
struct TSpillBody::value_type::File {
  File(TBodyFiles& files, int fd) : files(files), fd(fd) {}
  ~File() { files.Give(size); }
  TBodyFiles& files;
  platform::Fd fd;
  size_t size = 0;
};

TSpillBody::value_type::value_type() = default;
TSpillBody::value_type::~value_type() = default;
TSpillBody::value_type::value_type(value_type&&) noexcept = default;
TSpillBody::value_type& TSpillBody::value_type::operator=(value_type&&) noexcept = default;

bool TSpillBody::value_type::OnDisk() const { return file_ != nullptr; }

bool TSpillBody::value_type::Append(std::string_view bytes) {
  // Once spilled, the body stays on disk for every later Append.
  if (!file_ && (toDisk_ || size_ + bytes.size() > kUncountedBody) && !Spill()) return false;
  if (!file_) {
    text_ += bytes;
    size_ += bytes.size();
    return true;
  }
  if (!files->Take(bytes.size())) return false;
  platform::TWorkerPool::TBlocking blocking;  // the disk may make it wait
  while (!bytes.empty()) {
    const ssize_t n = ::write(file_->fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      // Returns only the unwritten rest; bytes already written are in file_->size and are given
      // back when the File goes.
      files->Give(bytes.size());
      return false;
    }
    file_->size += static_cast<size_t>(n);
    size_ += static_cast<size_t>(n);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Moves what is in memory to a new file.
bool TSpillBody::value_type::Spill() {
  if (!files) {
    errno = ENOSPC;
    return false;
  }
  const int fd = files->Make();
  if (fd < 0) return false;
  file_ = std::make_unique<File>(*files, fd);
  std::string held = std::move(text_);
  text_ = std::string();
  // Reset so Append does not count the held bytes twice.
  size_ = 0;
  return Append(held);
}

bool TSpillBody::value_type::Load() {
  if (!file_) return true;
  platform::TWorkerPool::TBlocking blocking;
  std::string text(size_, '\0');
  for (size_t at = 0; at < text.size();) {
    const ssize_t n =
        ::pread(file_->fd.get(), text.data() + at, text.size() - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The file ended before size_ bytes were read.
      if (n == 0) errno = EIO;
      return false;
    }
    at += static_cast<size_t>(n);
  }
  file_.reset();
  text_ = std::move(text);
  return true;
}

}  // namespace http
