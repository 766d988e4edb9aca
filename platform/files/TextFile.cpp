// Whole-file reads and writes, byte-order marks and the temp-file-and-rename write.

#include "platform/files/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/rtl/Cp1250.h"
#include "platform/rtl/OsError.h"
#include "platform/files/Paths.h"
#include "platform/files/SafeFs.h"
#include "platform/rtl/Utf8.h"

namespace platform {
namespace {

// Reads whole files and turns their bytes into UTF-8 text, and encodes text and writes it back.
// Reads go through TryReadFileBytes, which takes only a regular file. DecodeText and
// DecodeTextPreferUtf8 then choose UTF-8 or UTF-16 by a byte-order mark and otherwise fall back to
// Cp1250; the second tries plain UTF-8 first. Writes encode with EncodeText, then either truncate
// and write in place or replace the file through WriteAtomicBeneath. Failures raise EFOpenError or
// EFCreateError carrying the platform's message for errno.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string OpenMessage(const std::string& path, int err) {
  return "Cannot open file \"" + path + "\". " + SysErrorMessage(WinErrorFromErrno(err));
}

std::string CreateMessage(const std::string& path, int err) {
  return "Cannot create file \"" + path + "\". " + SysErrorMessage(WinErrorFromErrno(err));
}

// Bytes are paired into UTF-16 units, and an odd last byte is dropped. For example, "\x41\x00"
// read little-endian gives 0x0041, which is "A".
std::string Utf16Decode(std::string_view bytes, bool bigEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    units += static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
  }
  return rtl::Utf16ToUtf8(units);
}

// Decodes a byte-order mark; false when there is none.
bool DecodeByMark(std::string_view bytes, std::string& text) {
  if (bytes.substr(0, 3) == kUtf8Bom) {
    bytes.remove_prefix(3);
    // A UTF-8 mark on invalid bytes does not keep them as they are: they are passed through
    // Utf8ToUtf16 and back.
    text = IsValidUtf8(bytes) ? std::string(bytes) : rtl::Utf16ToUtf8(rtl::Utf8ToUtf16(bytes));
    return true;
  }
  if (bytes.size() >= 2) {
    const auto a = static_cast<unsigned char>(bytes[0]);
    const auto b = static_cast<unsigned char>(bytes[1]);
    if ((a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF)) {
      // FE FF marks big-endian and FF FE marks little-endian; the two mark bytes are not part of
      // the text.
      text = Utf16Decode(bytes.substr(2), a == 0xFE);
      return true;
    }
  }
  return false;
}

}  // namespace

bool TryReadFileBytes(const std::string& path, std::string& bytes) {
  bytes.clear();
  // A FIFO or a device is neither waited for nor read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // When fstat fails, st is still all zero, so errno becomes EINVAL and fstat's own error is
  // replaced.
  if (!ok) errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  // O_NONBLOCK served only the open; it is cleared before the file is read.
  if (ok) ok = fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
  if (ok && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (ok) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    // A read of 0 is the end of the file; a failed read has already cleared ok.
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  // errno is kept across close, so the caller sees the error from the read.
  const int err = errno;
  close(fd);
  errno = err;
  if (!ok) bytes.clear();
  return ok;
}

std::string ReadFileBytes(const std::string& path) {
  std::string bytes;
  if (!TryReadFileBytes(path, bytes)) throw EFOpenError(OpenMessage(path, errno));
  return bytes;
}

bool IsValidUtf8(std::string_view s) {
  char32_t cp;
  size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII are passed eight bytes at a time.
    uint64_t word;
    // memcpy reads eight bytes without an aligned load. The mask tests the high bit of each byte,
    // and any set bit hands that position to DecodeUtf8At.
    while (i + 8 <= s.size() &&
           (std::memcpy(&word, s.data() + i, 8), !(word & 0x8080808080808080u)))
      i += 8;
    if (i == s.size()) break;
    const size_t len = DecodeUtf8At(s, i, cp);
    // A length of 0 means the sequence at i is not valid UTF-8.
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string DecodeText(std::string_view bytes) {
  std::string text;
  if (DecodeByMark(bytes, text)) return text;
  return Cp1250ToUtf8(bytes);
}

std::string DecodeTextPreferUtf8(std::string_view bytes) {
  std::string text;
  if (DecodeByMark(bytes, text)) return text;
  return IsValidUtf8(bytes) ? std::string(bytes) : Cp1250ToUtf8(bytes);
}

std::string ReadTextFile(const std::string& path) { return DecodeText(ReadFileBytes(path)); }

std::vector<std::string> ReadTextLines(const std::string& path) {
  return rtl::SplitLines(ReadTextFile(path));
}

std::string EncodeText(std::string_view text, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf8Bom:
      return std::string(kUtf8Bom) + std::string(text);
    case TextEncoding::Ansi:
      return Utf8ToCp1250(text);
    case TextEncoding::Utf8:
      break;
  }
  // Plain UTF-8 is written as given, with no mark.
  return std::string(text);
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw EFCreateError(CreateMessage(path, errno));
  const bool ok = WriteAll(fd, bytes);
  const int err = errno;
  // A failed write reports the errno saved before close; otherwise the error comes from close.
  if (close(fd) != 0 || !ok) throw EFCreateError(CreateMessage(path, ok ? errno : err));
}

void WriteFileAtomic(const std::string& path, std::string_view bytes) {
  // TSafePath(path) makes the folder the root and the last name the only name resolved beneath it.
  WriteAtomicBeneath(TSafePath(path), bytes);
}

void WriteTextFile(const std::string& path, std::string_view text, TextEncoding encoding,
                   bool atomic) {
  const std::string bytes = EncodeText(text, encoding);
  if (atomic) {
    WriteFileAtomic(path, bytes);
  } else {
    WriteFileBytes(path, bytes);
  }
}

void WriteTextLines(const std::string& path, const std::vector<std::string>& lines,
                    TextEncoding encoding, bool atomic) {
  WriteTextFile(path, rtl::JoinLines(lines), encoding, atomic);
}

void AppendTextLine(const std::string& path, std::string_view line, TextEncoding encoding) {
  // Each line gets "\r\n" after it is encoded.
  std::string bytes = encoding == TextEncoding::Ansi ? Utf8ToCp1250(line) : std::string(line);
  bytes += "\r\n";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) throw EFCreateError(CreateMessage(path, errno));
  if (encoding == TextEncoding::Utf8Bom) {
    struct stat st;
    // The mark is added only when the file is empty right after opening, so it can only ever be
    // written at the start.
    if (fstat(fd, &st) == 0 && st.st_size == 0) bytes.insert(0, kUtf8Bom);
  }
  const bool ok = WriteAll(fd, bytes);
  const int err = errno;
  if (close(fd) != 0 || !ok) throw EFCreateError(CreateMessage(path, ok ? errno : err));
}

}  // namespace platform
