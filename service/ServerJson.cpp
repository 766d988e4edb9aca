#include "service/ServerJson.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/os/Crypto.h"
#include "platform/rtl/OsError.h"
#include "platform/files/SafeFs.h"
#include "platform/files/TextFile.h"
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

// Per rule, the escape of every byte (nullptr: written as it is).
struct EscapeTables {
  const char* escape[3][256] = {};
  EscapeTables() {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 256; ++c)
        escape[r][c] = EscapeOf(static_cast<unsigned char>(c), static_cast<TJsonRule>(r));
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

#if defined(__SSE2__)
// One bit per byte of the 16 that may need an escape (as MayNeedEscape).
inline unsigned MayNeedEscape16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i below = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x0D)), v);
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('/'));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(below, quote), _mm_or_si128(backslash, slash))));
}
#endif

// Appends `text` escaped by the rule. With kLines every line break (CR LF,
// CR or LF) is written as CR LF, and text that does not end in one gets one.
// The bytes between escapes are copied in runs; only bytes that may need an
// escape are looked at one by one.
template <bool kLines>
void AppendEscaped(std::string& out, std::string_view text, TJsonRule rule) {
  static const EscapeTables kTables;
  const char* const* escape = kTables.escape[static_cast<int>(rule)];
  const char* const lineBreak = rule == TJsonRule::Plain ? "\r\n" : "\\r\\n";
  const char* const p = text.data();
  const size_t n = text.size();
  size_t run = 0;  // the first byte not yet written
  auto look = [&](size_t i) {
    if (i < run) return;  // the LF of a CR LF written already
    const auto c = static_cast<unsigned char>(p[i]);
    if (kLines && (c == '\r' || c == '\n')) {
      out.append(p + run, i - run);
      out += lineBreak;
      run = i + 1 + (c == '\r' && i + 1 < n && p[i + 1] == '\n');
    } else if (escape[c]) {
      out.append(p + run, i - run);
      out += escape[c];
      run = i + 1;
    }
  };
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 32 <= n; i += 32) {
    for (unsigned mask = MayNeedEscape16(p + i) | MayNeedEscape16(p + i + 16) << 16; mask;
         mask &= mask - 1)
      look(i + static_cast<size_t>(__builtin_ctz(mask)));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (MayNeedEscape(word))
      for (size_t k = 0; k < 8; ++k) look(i + k);
  }
  for (; i < n; ++i) look(i);
  out.append(p + run, n - run);
  if (kLines && n && p[n - 1] != '\r' && p[n - 1] != '\n') out += lineBreak;
}

}  // namespace

void AppendJsonEscaped(std::string& out, std::string_view text, TJsonRule rule) {
  AppendEscaped<false>(out, text, rule);
}

void AppendJsonLines(std::string& out, std::string_view text, TJsonRule rule) {
  AppendEscaped<true>(out, text, rule);
}

namespace {

// Appends the quoted text, escaped by the rule.
void AppendJsonString(std::string& out, std::string_view text, TJsonRule rule) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  AppendJsonEscaped(out, text, rule);
  out += '"';
}

}  // namespace

std::string JsonString(std::string_view text, TJsonRule rule) {
  std::string out;
  AppendJsonString(out, text, rule);
  return out;
}

void TJsonObject::Name(std::string_view name) {
  if (count_++) body_ += ',';
  AppendJsonString(body_, name, TJsonRule::Plain);
  body_ += ':';
}

void TJsonObject::AddString(std::string_view name, std::string_view text, TJsonRule rule) {
  Name(name);
  AppendJsonString(body_, text, rule);
}

void TJsonObject::AddJson(std::string_view name, std::string_view json) {
  Name(name);
  body_ += json;
}

void TJsonObject::AddJson(std::string_view name, const std::function<void(std::string&)>& write) {
  const TMark mark = Mark();
  Name(name);
  try {
    write(body_);
  } catch (...) {
    // A value that failed half-way leaves no trace in the answer.
    Undo(mark);
    throw;
  }
}

void TJsonObject::AppendShared(std::shared_ptr<const std::string> bytes) {
  // Below this a copy costs less than keeping the part apart.
  constexpr size_t kShareFrom = 4 * 1024;
  if (bytes->size() < kShareFrom)
    body_ += *bytes;
  else
    shared_.push_back({body_.size(), std::move(bytes)});
}

void TJsonObject::Undo(TMark mark) {
  body_.resize(mark.size);
  count_ = mark.count;
  shared_.resize(mark.shared);
}

std::string TJsonObject::TakeString(std::vector<http::THttpSharedPart>& shared) {
  body_ += '}';
  std::string out = std::move(body_);
  shared = std::move(shared_);
  body_ = "{";
  shared_.clear();
  count_ = 0;
  return out;
}

std::string TJsonObject::TakeString() {
  std::vector<http::THttpSharedPart> shared;
  std::string out = TakeString(shared);
  if (shared.empty()) return out;
  return http::THttpAnswer{200, {}, std::move(out), std::move(shared)}.Text();
}

std::string TJsonObject::ToString() const {
  if (!shared_.empty()) return http::THttpAnswer{200, {}, body_ + '}', shared_}.Text();
  std::string out;
  out.reserve(body_.size() + 1);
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
  AppendJsonString(body_, text, rule);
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
