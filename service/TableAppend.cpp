#include "service/TableAppend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Cp1250.h"

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool PWriteAll(int fd, std::string_view bytes, off_t at) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  return true;
}

// The size the file keeps when its last record is unfinished: just after
// the last line break (0 when there is none); `size` when it ends with one.
// -1 with errno when the file cannot be read.
off_t CompleteSize(int fd, off_t size) {
  char buf[65536];
  off_t end = size;
  while (end > 0) {
    const off_t start = end > static_cast<off_t>(sizeof buf) ? end - sizeof buf : 0;
    const ssize_t n = ::pread(fd, buf, static_cast<size_t>(end - start), start);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return -1;
    }
    for (ssize_t i = n; i > 0; --i)
      if (buf[i - 1] == '\n' || buf[i - 1] == '\r') return start + i;
    end = start;
  }
  return 0;
}

}  // namespace

std::string RecordBytes(std::string_view text, size_t& lines) {
  std::string out;
  // CP1250 takes at most one byte per character: the text's size and two
  // bytes per line break are enough.
  out.reserve(text.size() + text.size() / 16 + 2);
  lines = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t br = text.find_first_of("\r\n", i);
    if (br == std::string_view::npos) br = text.size();
    if (br > i) out += platform::Utf8ToCp1250(text.substr(i, br - i));
    out += "\r\n";
    ++lines;
    if (br == text.size()) break;
    i = br + ((text[br] == '\r' && br + 1 < text.size() && text[br + 1] == '\n') ? 2 : 1);
  }
  return out;
}

void AppendRecords(const platform::TSafePath& target, std::string_view bytes,
                   const std::function<void(uint64_t cut)>& onCut) {
  bool created = false;
  int raw = platform::OpenBeneath(target, O_RDWR);
  if (raw < 0 && errno == ENOENT) {
    raw = platform::OpenBeneath(target, O_RDWR | O_CREAT | O_EXCL, 0666);
    created = raw >= 0;
  }
  if (raw < 0) platform::RaiseBeneath(target, errno, true);
  Fd fd(raw);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) platform::RaiseBeneath(target, errno, true);
  if (!S_ISREG(st.st_mode)) platform::RaiseBeneath(target, EISDIR, true);

  off_t size = st.st_size;
  if (size > 0) {
    const off_t complete = CompleteSize(fd.get(), size);
    if (complete < 0) platform::RaiseBeneath(target, errno, true);
    if (complete < size) {
      if (::ftruncate(fd.get(), complete) != 0) platform::RaiseBeneath(target, errno, true);
      onCut(static_cast<uint64_t>(size - complete));
      size = complete;
    }
  }
  bool ok = PWriteAll(fd.get(), bytes, size) && ::fsync(fd.get()) == 0;
  if (ok && created) {
    // The new name is on disk only once its folder is synced.
    const int dir = platform::OpenBeneath(target.Parent(), O_RDONLY | O_DIRECTORY);
    ok = dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0) ::close(dir);
  }
  if (!ok) {
    const int err = errno;
    // Nothing of this append stays.
    if (created) {
      platform::UnlinkBeneath(target);
    } else if (::ftruncate(fd.get(), size) == 0) {
      ::fsync(fd.get());
    }
    platform::RaiseBeneath(target, err, true);
  }
}
