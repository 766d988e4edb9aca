/*
 * Reads a table file as lines, block by block through TFileBlocks, which can also sum the bytes as
 * MD5, and decodes each line to UTF-8. The constructor records the size and detects a byte-order
 * mark. Next then splits blocks at CR LF, CR or LF, joining a line that crosses blocks in carry_.
 * A line from Next views the reader's buffers and stays valid only until the next call.
 */
#include "service/TableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/rtl/Cp1250.h"
#include "platform/rtl/Rtl.h"
#include "platform/files/TextFile.h"
#include "service/TransferFiles.h"

namespace {

int OpenForReading(const platform::TSafePath& file) {
  const int fd = platform::OpenBeneath(file, O_RDONLY);
  if (fd < 0) platform::RaiseBeneath(file, errno, false);
  return fd;
}

}  // namespace

TTableLineReader::TTableLineReader(const platform::TSafePath& file, bool md5)
    : TTableLineReader(OpenForReading(file), file.Full(), md5) {}

TTableLineReader::TTableLineReader(int fd, const std::string& fileName, bool md5)
    : fileName_(fileName), fd_(fd) {
  struct stat st;
  if (::fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
  try {
    blocks_ = std::make_unique<TFileBlocks>(fd_, md5);
    DetectCoding();
  } catch (...) {
    // A throwing constructor runs no destructor, so the blocks are ended and the descriptor closed
    // here before rethrowing.
    blocks_.reset();
    ::close(fd_);
    throw;
  }
}

void TTableLineReader::DetectCoding() {
  if (!Fill()) return;
  // A UTF-8 mark is dropped. For a UTF-16 mark, the loop reads to end of file, so once buf_ views
  // whole_, no later Fill succeeds.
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
  blocks_.reset();  // the summing thread ends before the file is closed
  ::close(fd_);
}

bool TTableLineReader::Fill() {
  buf_ = {};
  lfEnd_ = nullptr;
  if (eof_) return false;
  int error = 0;
  if (!blocks_->Next(buf_, error)) {
    eof_ = true;
    if (error) RaiseOpenError(fileName_, error);
    return false;
  }
  return true;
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
    // A CR that ended the previous block may pair with an LF starting this one. That LF is skipped
    // instead of giving an empty line.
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
    // For the block "a\rb\nc": the LF is at 3 and the CR at 1 gives "a". The remembered LF then
    // gives "b". Next, lfEnd_ lies behind p and is recomputed as end, so "c" goes to carry_ and is
    // returned when Fill finds no more.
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
      if (!buf_.empty() && buf_[0] == '\n')
        buf_.remove_prefix(1);
      else if (buf_.empty())
        skipLf_ = true;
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
  return DecodeTableLine(encoding_, line);
}

std::string DecodeTableLine(TTableEncoding encoding, std::string_view line) {
  if (encoding == TTableEncoding::Ansi) return platform::Cp1250ToUtf8(line);
  // Text taken as UTF-8 that is not valid goes through the UTF-16 conversions, so the result is
  // whatever they make of the bad bytes.
  if (platform::IsValidUtf8(line)) return std::string(line);
  return rtl::Utf16ToUtf8(rtl::Utf8ToUtf16(line));
}

size_t DecodedCharCount(TTableEncoding encoding, std::string_view line) {
  // Each CP1250 byte is one character.
  if (encoding == TTableEncoding::Ansi) return line.size();
  if (platform::IsValidUtf8(line)) return CharCount(line);
  return CharCount(DecodeTableLine(encoding, line));
}

std::string TTableLineReader::FinishMd5() {
  int error = 0;
  std::string hex = blocks_->FinishMd5(error);
  if (error) RaiseOpenError(fileName_, error);
  return hex;
}

size_t CharCount(std::string_view utf8) {
  size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character, so only the others are counted: "é" as C3 A9
  // counts 1.
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}
