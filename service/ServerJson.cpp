#include "service/ServerJson.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/Crypto.h"
#include "platform/OsError.h"
#include "platform/SafeFs.h"
#include "platform/TextFile.h"
#include "service/FileSums.h"

namespace {

// The escape of a byte under a rule, or nullptr when it is written as it is.
const char* EscapeOf(unsigned char c, TJsonRule rule) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return rule == TJsonRule::Plain ? nullptr : "\\\\";
    case '/':
      return rule == TJsonRule::Plain ? nullptr : "\\/";
    case '\r':
      return rule == TJsonRule::Plain ? nullptr : "\\r";
    case '\n':
      return rule == TJsonRule::Plain ? nullptr : "\\n";
    case '\t':
    case '\v':
    case '\x01':
      return rule == TJsonRule::String3 ? "\\t" : nullptr;
    default:
      return nullptr;
  }
}

// Per rule, a table of the bytes that need an escape.
struct EscapeTables {
  bool special[3][256] = {};
  EscapeTables() {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 256; ++c)
        special[r][c] =
            EscapeOf(static_cast<unsigned char>(c), static_cast<TJsonRule>(r)) != nullptr;
  }
};

// True when the eight bytes may hold one that some rule escapes: a double
// quote, backslash, slash or a byte below 0x0E. False means none is there.
inline bool MayNeedEscape(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const uint64_t below = (word - kOnes * 0x0E) & ~word & kHighs;
  return below | hasZero(word ^ (kOnes * '"')) | hasZero(word ^ (kOnes * '\\')) |
         hasZero(word ^ (kOnes * '/'));
}

}  // namespace

void AppendJsonEscaped(std::string& out, std::string_view text, TJsonRule rule) {
  static const EscapeTables kTables;
  const bool* special = kTables.special[static_cast<int>(rule)];
  const char* const p = text.data();
  const size_t n = text.size();
  size_t run = 0, i = 0;
  while (i < n) {
    // Runs of bytes that no rule escapes are passed eight at a time.
    uint64_t word;
    if (i + 8 <= n && (std::memcpy(&word, p + i, 8), !MayNeedEscape(word))) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(p[i]);
    if (special[c]) {
      out.append(p + run, i - run);
      out += EscapeOf(c, rule);
      run = i + 1;
    }
    ++i;
  }
  out.append(p + run, n - run);
}

std::string JsonString(std::string_view text, TJsonRule rule) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  AppendJsonEscaped(out, text, rule);
  out += '"';
  return out;
}

void TJsonObject::Name(std::string_view name) {
  if (count_++) body_ += ',';
  body_ += JsonString(name, TJsonRule::Plain);
  body_ += ':';
}

void TJsonObject::AddString(std::string_view name, std::string_view text, TJsonRule rule) {
  Name(name);
  body_ += JsonString(text, rule);
}

void TJsonObject::AddJson(std::string_view name, std::string_view json) {
  Name(name);
  body_ += json;
}

void TJsonObject::AddJson(std::string_view name, const std::function<void(std::string&)>& write) {
  const size_t size = body_.size();
  const size_t count = count_;
  Name(name);
  try {
    write(body_);
  } catch (...) {
    // A value that failed half-way leaves no trace in the answer.
    body_.resize(size);
    count_ = count;
    throw;
  }
}

std::string TJsonObject::TakeString() {
  body_.insert(body_.begin(), '{');
  body_ += '}';
  std::string out = std::move(body_);
  body_.clear();
  count_ = 0;
  return out;
}

std::string TJsonObject::ToString() const {
  std::string out;
  out.reserve(body_.size() + 2);
  out += '{';
  out += body_;
  out += '}';
  return out;
}

void TJsonObject::AddNumber(std::string_view name, int64_t value) {
  Name(name);
  body_ += rtl::IntToStr(value);
}

void TJsonObject::AddObject(std::string_view name, const TJsonObject& value) {
  Name(name);
  body_ += value.ToString();
}

void TJsonObject::AddArray(std::string_view name, const TJsonArray& value) {
  Name(name);
  body_ += value.ToString();
}

void TJsonArray::Separate() {
  if (count_++) body_ += ',';
}

void TJsonArray::AddString(std::string_view text, TJsonRule rule) {
  Separate();
  body_ += JsonString(text, rule);
}

void TJsonArray::AddNumber(int64_t value) {
  Separate();
  body_ += rtl::IntToStr(value);
}

void TJsonArray::AddObject(const TJsonObject& value) {
  Separate();
  body_ += value.ToString();
}

std::string EscapeForIOS(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\v':
      case '\t':
      case '\x01':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return rtl::Trim(out);
}

std::string Base64Text(std::string_view bytes) {
  const std::string coded = crypto::Base64Encode(bytes);
  constexpr size_t kLine = 76;
  std::string out;
  out.reserve(coded.size() + (coded.size() / kLine + 1) * 2);
  for (size_t i = 0; i < coded.size(); i += kLine) {
    out.append(coded, i, kLine);
    out += "\r\n";
  }
  return out;
}

std::string FileMD5(const std::string& fileName) {
  std::optional<std::string> sum;
  // The file beneath its folder: a linked file is refused, never read.
  const platform::TSafePath place(fileName);
  const int fd = platform::OpenBeneath(place, O_RDONLY);
  if (fd < 0 && errno == ELOOP) platform::RaiseLinkRefused(place);
  if (fd >= 0) {
    sum = FileSums().Md5(fd);
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  if (!sum) {
    int err = platform::WinErrorFromErrno(errno);
    throw platform::EFOpenError("Cannot open file \"" + fileName + "\". " +
                                platform::SysErrorMessage(err));
  }
  return *sum;
}

namespace {

template <typename Line>
std::vector<Line> SubList(std::span<const Line> lines, std::string_view beginMarker,
                          std::string_view endMarker) {
  size_t b = 0, e = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == beginMarker)
      b = i;
    else if (lines[i] == endMarker)
      e = i;
  }
  std::vector<Line> out;
  for (size_t i = b + 1; i < e; ++i) out.push_back(lines[i]);
  return out;
}

}  // namespace

std::vector<std::string> GetSubList(const std::vector<std::string>& lines,
                                    std::string_view beginMarker, std::string_view endMarker) {
  return SubList<std::string>(lines, beginMarker, endMarker);
}

std::vector<std::string_view> GetSubList(std::span<const std::string_view> lines,
                                         std::string_view beginMarker, std::string_view endMarker) {
  return SubList<std::string_view>(lines, beginMarker, endMarker);
}
