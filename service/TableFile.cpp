#include "service/TableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Cp1250.h"
#include "platform/DelphiRtl.h"
#include "platform/TextFile.h"
#include "service/TransferFiles.h"

namespace {

constexpr size_t kBlock = 1 << 20;

}  // namespace

TTableLineReader::TTableLineReader(const std::string& fileName, bool md5)
    : fileName_(fileName), block_(new char[kBlock]) {
  fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) RaiseOpenError(fileName, errno);
  struct stat st;
  if (::fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
  if (md5) {
    md5_ = EVP_MD_CTX_new();
    if (!md5_ || EVP_DigestInit_ex(md5_, EVP_md5(), nullptr) != 1) {
      EVP_MD_CTX_free(md5_);
      ::close(fd_);
      throw std::bad_alloc();
    }
  }
  try {
    DetectCoding();
  } catch (...) {
    ::close(fd_);
    EVP_MD_CTX_free(md5_);
    throw;
  }
}

void TTableLineReader::DetectCoding() {
  if (!Fill()) return;
  if (buf_.substr(0, 3) == "\xEF\xBB\xBF") {
    encoding_ = TTableEncoding::Utf8;
    buf_.remove_prefix(3);
  } else if (buf_.size() >= 2 && ((buf_[0] == '\xFF' && buf_[1] == '\xFE') ||
                                  (buf_[0] == '\xFE' && buf_[1] == '\xFF'))) {
    // UTF-16 tables are rare: decoded whole, then served as UTF-8 lines.
    std::string bytes(buf_);
    while (Fill()) bytes.append(buf_);
    whole_ = platform::DecodeText(bytes);
    encoding_ = TTableEncoding::Utf8;
    buf_ = whole_;
  }
}

TTableLineReader::~TTableLineReader() {
  if (fd_ >= 0) ::close(fd_);
  EVP_MD_CTX_free(md5_);
}

bool TTableLineReader::Fill() {
  buf_ = {};
  lfEnd_ = nullptr;
  if (eof_) return false;
  size_t got = 0;
  while (got < kBlock) {
    const ssize_t n = ::read(fd_, block_.get() + got, kBlock - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseOpenError(fileName_, errno);
    }
    if (n == 0) {
      eof_ = true;
      break;
    }
    got += static_cast<size_t>(n);
  }
  if (md5_ && got) EVP_DigestUpdate(md5_, block_.get(), got);
  buf_ = std::string_view(block_.get(), got);
  return got > 0;
}

bool TTableLineReader::Next(std::string_view& line) {
  if (carryOut_) {
    carry_.clear();
    carryOut_ = false;
  }
  for (;;) {
    if (buf_.empty() && !Fill()) {
      if (carry_.empty()) return false;
      line = carry_;
      carryOut_ = true;
      ++lines_;
      return true;
    }
    if (skipLf_) {
      skipLf_ = false;
      if (buf_[0] == '\n') {
        buf_.remove_prefix(1);
        continue;
      }
    }
    const char* p = buf_.data();
    const char* end = p + buf_.size();
    // The next LF is remembered, so a file broken only by CR is not
    // searched to the end of the block for every line.
    if (!lfEnd_ || (lfEnd_ != end && lfEnd_ < p)) {
      const void* lf = std::memchr(p, '\n', buf_.size());
      lfEnd_ = lf ? static_cast<const char*>(lf) : end;
    }
    const char* brk = static_cast<const char*>(std::memchr(p, '\r', lfEnd_ - p));
    if (!brk) brk = lfEnd_;
    if (brk == end) {
      carry_.append(p, buf_.size());
      buf_ = {};
      continue;
    }
    const size_t len = static_cast<size_t>(brk - p);
    buf_.remove_prefix(len + 1);
    if (*brk == '\r') {
      if (!buf_.empty() && buf_[0] == '\n') buf_.remove_prefix(1);
      else if (buf_.empty()) skipLf_ = true;
    }
    if (carry_.empty()) {
      line = std::string_view(p, len);
    } else {
      carry_.append(p, len);
      line = carry_;
      carryOut_ = true;
    }
    ++lines_;
    return true;
  }
}

bool TTableLineReader::NextBlock(std::string_view& bytes) {
  if (buf_.empty() && !Fill()) return false;
  bytes = buf_;
  buf_ = {};
  return true;
}

std::string TTableLineReader::Decode(std::string_view line) const {
  if (encoding_ == TTableEncoding::Ansi) return platform::Cp1250ToUtf8(line);
  if (platform::IsValidUtf8(line)) return std::string(line);
  return rtl::Utf16ToUtf8(rtl::Utf8ToUtf16(line));
}

std::string TTableLineReader::FinishMd5() {
  if (!md5_) return std::string();
  while (Fill()) {
  }
  carry_.clear();
  carryOut_ = false;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(md5_, md, &n);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

size_t CharCount(std::string_view utf8) {
  size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}
