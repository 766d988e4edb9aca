// Incremental reads of a terminal's log.

#include "console/LogTail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/rtl/Cp1250.h"
#include "platform/files/TextFile.h"

namespace console {

namespace {

constexpr size_t kCheckBytes = 4096;  // bytes compared at the head and tail
constexpr uint64_t kFnvBasis = 14695981039346656037ull;

uint64_t Fnv(uint64_t hash, std::string_view bytes) {
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

int64_t MTime(const struct stat& st) {
  return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// Closes a descriptor at the end of the scope.
struct TFd {
  int fd;
  ~TFd() {
    if (fd >= 0) ::close(fd);
  }
};

// `size` bytes at `offset`; false when the file ends before or fails.
bool ReadAt(int fd, int64_t offset, size_t size, std::string& out) {
  out.resize(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t n =
        ::pread(fd, out.data() + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool StartsWithMark(std::string_view bytes) {
  return bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") ||
         bytes.starts_with("\xFE\xFF");
}

}  // namespace

void TLogTail::Reset() {
  path_.clear();
  offset_ = 0;
  incremental_ = false;
  hash_ = 0;
  text_.clear();
}

TLogTail::TChange TLogTail::Read(const platform::TSafePath& Path) {
  // By the safe file layer's rule for kept files.
  struct stat st {};
  TFd file{platform::OpenKeptBeneath(Path, O_RDONLY, st)};
  if (file.fd < 0) platform::RaiseBeneath(Path, errno, false);
  text_.clear();
  const std::string path = Path.Full();
  const bool same = path == path_ && st.st_dev == dev_ && st.st_ino == ino_;
  if (!same || st.st_size < offset_) return ReadWhole(file.fd, st, path);
  if (st.st_size == offset_) {
    // Equal size and time: nothing new. Equal size, new time: rewritten.
    return MTime(st) == mtime_ ? TChange::Unchanged : ReadWhole(file.fd, st, path);
  }
  // Grown: only when the bytes taken are still there is the rest new (and
  // no more than a tail's worth).
  std::string check;
  if (!incremental_ || st.st_size - offset_ > static_cast<int64_t>(platform::kLogTailBytes) ||
      !ReadAt(file.fd, 0, head_.size(), check) || check != head_ ||
      !ReadAt(file.fd, offset_ - static_cast<int64_t>(tail_.size()), tail_.size(), check) ||
      check != tail_) {
    return ReadWhole(file.fd, st, path);
  }
  std::string added;
  if (!ReadAt(file.fd, offset_, static_cast<size_t>(st.st_size - offset_), added)) {
    return ReadWhole(file.fd, st, path);
  }
  offset_ = st.st_size;
  mtime_ = MTime(st);
  tail_ +=
      std::string_view(added).substr(added.size() > kCheckBytes ? added.size() - kCheckBytes : 0);
  if (tail_.size() > kCheckBytes) tail_.erase(0, tail_.size() - kCheckBytes);
  AppendShown(platform::Cp1250ToUtf8(added));
  hash_ = Fnv(hash_, text_);
  return text_.empty() ? TChange::Unchanged : TChange::Appended;
}

TLogTail::TChange TLogTail::ReadWhole(int fd, const struct stat& st, const std::string& path) {
  // The bytes up to the size seen, at most the last kLogTailBytes of them:
  // a log larger than that shows its tail from the first line start in it.
  const int64_t size = st.st_size;
  const auto bound = static_cast<int64_t>(platform::kLogTailBytes);
  const int64_t from = size > bound ? size - bound : 0;
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size - from));
  char buf[65536];
  for (int64_t at = from; at < size;) {
    const ssize_t n =
        ::pread(fd, buf, static_cast<size_t>(std::min<int64_t>(sizeof buf, size - at)), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) platform::RaiseBeneath(platform::TSafePath(path), errno, false);
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    at += n;
  }
  path_ = path;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  mtime_ = MTime(st);
  offset_ = from + static_cast<int64_t>(bytes.size());
  if (from > 0) {
    const size_t cut = bytes.find('\n');
    bytes.erase(0, cut == std::string::npos ? 0 : cut + 1);
  }
  // A byte-order mark, or bytes that may still become one, are read whole
  // each time, and so is a tail.
  incremental_ = from == 0 && bytes.size() >= 3 && !StartsWithMark(bytes);
  head_ = bytes.substr(0, kCheckBytes);
  tail_ = bytes.substr(bytes.size() > kCheckBytes ? bytes.size() - kCheckBytes : 0);
  lastWasCR_ = false;
  pendingBreak_ = false;
  AppendShown(platform::DecodeText(bytes));
  const uint64_t before = hash_;
  hash_ = Fnv(kFnvBasis, text_);
  return hash_ == before ? TChange::Unchanged : TChange::Replaced;
}

void TLogTail::AppendShown(std::string_view decoded) {
  std::string& out = text_;
  out.reserve(out.size() + decoded.size() + 1);
  if (pendingBreak_) out += '\n';
  size_t i = 0;
  if (lastWasCR_ && !decoded.empty() && decoded[0] == '\n') i = 1;  // the LF of a CR LF
  for (; i < decoded.size(); ++i) {
    const char c = decoded[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < decoded.size() && decoded[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  if (!decoded.empty()) lastWasCR_ = decoded.back() == '\r';
  pendingBreak_ = !out.empty() && out.back() == '\n';
  if (pendingBreak_) out.pop_back();
}

}  // namespace console
