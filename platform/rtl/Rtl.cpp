/*
 * Implements integer parsing, ASCII and Unicode case handling, line splitting, UTF-8/UTF-16
 * conversion and TDateTime arithmetic. All integer conversions share one parser given the target's
 * bounds, so the 32- and 64-bit, throwing and Try forms differ only in range and in how failure is
 * reported. The Ansi case functions map whole code points through a shared C.UTF-8 locale, while
 * the plain ones fold ASCII only. TDateTime counts days from 1899-12-30 with the time as the
 * fraction, and Now reads a clock installed by SetClock or else the local wall clock.
 */
#include "platform/rtl/Rtl.h"

#include "platform/rtl/RtlFloat.h"
#include "platform/rtl/RtlFormatSettings.h"

#include <chrono>
#include <cmath>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace rtl {

namespace {

// Every byte up to 0x20 counts as blank, control characters included; the cast keeps bytes 0x80
// and above, negative as char, from counting.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

[[noreturn]] void InvalidInteger(std::string_view s) {
  throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
}

// Accepts optional spaces, one sign, then decimal digits or hex after "$" or "0x"; a tab, trailing
// blank, or empty digit run ("-", "$", "0x") gives false. A hi of INT32_MAX or INT64_MAX also
// decides how unsigned hex is read.
bool ParseInteger(std::string_view s, int64_t lo, int64_t hi, int64_t& out) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] == ' ') ++i;  // leading blanks only: "12 " is not a number
  if (i >= n) return false;
  bool neg = false;
  if (s[i] == '+' || s[i] == '-') {
    neg = s[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < n && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= n) return false;
  // Magnitudes up to 2^64 - 1 fit; hex may fill the whole unsigned range.
  uint64_t v = 0;
  for (; i < n; ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // Rejects a digit that would push v past 2^64 - 1 before the multiplication, so the
    // accumulation never wraps.
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * base + d;
  }
  // Unsigned hex fills the whole 32-bit pattern, so "$80000000" yields INT32_MIN instead of
  // failing; negated hex skips this and is range checked below.
  if (base == 16 && hi == INT32_MAX && v <= UINT32_MAX && !neg) {
    out = static_cast<int32_t>(static_cast<uint32_t>(v));  // $FFFFFFFF is -1
    return true;
  }
  if (base == 16 && hi == INT64_MAX && !neg) {
    out = static_cast<int64_t>(v);
    return true;
  }
  if (neg) {
    // The negative limit is -(lo + 1) + 1, e.g. 2147483648 for int32, and the result is built as
    // -(v - 1) - 1 so v = 2^63 reaches INT64_MIN without overflowing.
    if (v > static_cast<uint64_t>(-(lo + 1)) + 1) return false;
    out = v == 0 ? 0 : -static_cast<int64_t>(v - 1) - 1;
  } else {
    if (v > static_cast<uint64_t>(hi)) return false;
    out = static_cast<int64_t>(v);
  }
  return true;
}

// Created once on first use and shared by every caller for the rest of the process.
locale_t CUtf8Locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

// Malformed UTF-8 is already U+FFFD after Utf8ToUtf16; surrogate pairs are rejoined so f sees
// whole code points such as U+1F600.
template <typename F>
std::string MapCodePoints(std::string_view s, F f) {
  std::u16string w = Utf8ToUtf16(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < w.size(); ++i) {
    char32_t cp = w[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    }
    out += CodePointToUtf8(f(cp));
  }
  return out;
}

}  // namespace

int32_t StrToInt(std::string_view s) {
  int64_t v;
  if (!ParseInteger(s, INT32_MIN, INT32_MAX, v)) InvalidInteger(s);
  return static_cast<int32_t>(v);
}

int64_t StrToInt64(std::string_view s) {
  int64_t v;
  if (!ParseInteger(s, INT64_MIN, INT64_MAX, v)) InvalidInteger(s);
  return v;
}

bool TryStrToInt(std::string_view s, int32_t& value) {
  int64_t v;
  if (!ParseInteger(s, INT32_MIN, INT32_MAX, v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool TryStrToInt64(std::string_view s, int64_t& value) {
  return ParseInteger(s, INT64_MIN, INT64_MAX, value);
}

int32_t StrToIntDef(std::string_view s, int32_t def) {
  int32_t v;
  return TryStrToInt(s, v) ? v : def;
}

std::string IntToStr(int64_t v) { return std::to_string(v); }

// Bytes from 0x80 up pass unchanged, so accented letters in UTF-8 keep their case; AnsiUpperCase
// maps them.
std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

// Folds a-z to A-Z, then compares bytes: "abc" < "ABD", '_' (0x5F) sorts after every letter, and a
// prefix sorts before the longer string.
int CompareText(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

std::string AnsiUpperCase(std::string_view s) {
  return MapCodePoints(s, [](char32_t c) {
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), CUtf8Locale()));
  });
}

std::string AnsiLowerCase(std::string_view s) {
  return MapCodePoints(s, [](char32_t c) {
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), CUtf8Locale()));
  });
}

// Compared by UTF-16 code unit after uppercasing, so a character above U+FFFF (lead unit
// 0xD800-0xDBFF) sorts before U+E000 to U+FFFF.
int AnsiCompareText(std::string_view a, std::string_view b) {
  std::u16string x = Utf8ToUtf16(AnsiUpperCase(a)), y = Utf8ToUtf16(AnsiUpperCase(b));
  return x == y ? 0 : (x < y ? -1 : 1);
}

bool AnsiSameText(std::string_view a, std::string_view b) { return AnsiCompareText(a, b) == 0; }

char32_t AnsiUpperChar(char32_t c) {
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), CUtf8Locale()));
}

char32_t AnsiLowerChar(char32_t c) {
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), CUtf8Locale()));
}

std::string Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return std::string(s.substr(0, n));
}

// CR, LF and CRLF each end a line and a final terminator adds no empty line: "a\r\nb\n" gives
// {"a", "b"}, "\n\r" two empty lines, "" none.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// The terminator follows every line, the last included, so JoinLines(SplitLines(t), "\r\n") makes
// every line end CRLF.
std::string JoinLines(const std::vector<std::string>& lines, std::string_view eol) {
  size_t n = 0;
  for (const auto& l : lines) n += l.size() + eol.size();
  std::string out;
  out.reserve(n);
  for (const auto& l : lines) {
    out += l;
    out += eol;
  }
  return out;
}

// Out-of-range values and surrogates become U+FFFD. U+00E9 takes two bytes: 0xC0 | 0x03 = 0xC3,
// 0x80 | 0x29 = 0xA9.
std::string CodePointToUtf8(char32_t cp) {
  std::string out;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

namespace {
// Decodes one code point at s[i]; advances i. Invalid sequences give U+FFFD.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int extra;
  char32_t cp;
  if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
  else return 0xFFFD;
  size_t start = i;
  for (int k = 0; k < extra; ++k) {
    // On a missing or wrong continuation only the lead byte is consumed, so the following bytes
    // are decoded again on their own.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      i = start;
      return 0xFFFD;
    }
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // Overlong forms, values above U+10FFFF and encoded surrogates consume the whole sequence: C0 80
  // gives a single U+FFFD.
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}
}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp = NextCodePoint(s, i);
    // U+1F600 becomes 0xF600 here, giving 0xD83D (0xD800 + 0x3D) and 0xDE00 (0xDC00 + 0x200).
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    out += CodePointToUtf8(cp);
  }
  return out;
}

// Counts a code point above U+FFFF as two, matching the length Utf8ToUtf16 returns; each invalid
// sequence counts one.
size_t Utf16Length(std::string_view s) {
  size_t n = 0, i = 0;
  while (i < s.size()) n += NextCodePoint(s, i) >= 0x10000 ? 2 : 1;
  return n;
}

size_t Utf8Length(std::string_view s) {
  size_t n = 0, i = 0;
  while (i < s.size()) {
    NextCodePoint(s, i);
    ++n;
  }
  return n;
}

// --- TDateTime -------------------------------------------------------------

namespace {
using namespace std::chrono;
constexpr sys_days kEpoch = sys_days{year{1899} / December / 30};
}  // namespace

bool IsLeapYear(int y) { return (y % 4 == 0) && (y % 100 != 0 || y % 400 == 0); }

int DaysInAMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  return kDays[m - 1] + (m == 2 && IsLeapYear(y) ? 1 : 0);
}

bool TryEncodeDate(int y, int m, int d, TDateTime& result) {
  // Years 1 to 9999 only, and the day is checked against the month's length, so 29 February passes
  // in 2000 but not in 1900.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInAMonth(y, m)) return false;
  sys_days sd = sys_days{year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)}};
  result = static_cast<double>((sd - kEpoch).count());
  return true;
}

bool TryEncodeTime(int h, int n, int s, int ms, TDateTime& result) {
  if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) return false;
  result = (h * 3600000.0 + n * 60000.0 + s * 1000.0 + ms) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int y, int m, int d) {
  TDateTime r;
  if (!TryEncodeDate(y, m, d, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int h, int n, int s, int ms) {
  TDateTime r;
  if (!TryEncodeTime(h, n, s, ms, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

namespace {
// Milliseconds since the epoch, rounded as the platform does (days and the
// absolute time fraction, so -1.25 is 1899-12-29 06:00).
void Split(TDateTime dt, int64_t& days, int64_t& msOfDay) {
  double ip;
  double frac = std::modf(dt, &ip);
  days = static_cast<int64_t>(ip);
  msOfDay = static_cast<int64_t>(std::llround(std::fabs(frac) * MSecsPerDay));
  // A fraction rounding up to a whole day moves the day one step away from zero: less than half a
  // millisecond short of 3.0 decodes as day 3, 00:00.
  if (msOfDay >= static_cast<int64_t>(MSecsPerDay)) {
    msOfDay -= static_cast<int64_t>(MSecsPerDay);
    days += dt < 0 ? -1 : 1;
  }
}
}  // namespace

bool IsValidDateTime(TDateTime dt) {
  // NaN, infinities and values outside the open range from MinDateTime - 1 to MaxDateTime fail;
  // DecodeDate and DecodeTime then throw EConvertError.
  return std::isfinite(dt) && dt > MinDateTime - 1 && dt < MaxDateTime;
}

namespace {
void CheckDecodable(TDateTime dt) {
  if (!IsValidDateTime(dt))
    throw EConvertError("'" + FloatToStr(dt) + "' is not a valid date and time");
}
}  // namespace

void DecodeDate(TDateTime dt, int& y, int& m, int& d) {
  CheckDecodable(dt);
  int64_t days, ms;
  Split(dt, days, ms);
  // Day -1 lands on 1899-12-29 and day 2 on 1900-01-01.
  year_month_day ymd{kEpoch + std::chrono::days{days}};
  y = static_cast<int>(ymd.year());
  m = static_cast<int>(static_cast<unsigned>(ymd.month()));
  d = static_cast<int>(static_cast<unsigned>(ymd.day()));
}

void DecodeTime(TDateTime dt, int& h, int& n, int& s, int& ms) {
  CheckDecodable(dt);
  int64_t days, t;
  Split(dt, days, t);
  h = static_cast<int>(t / 3600000);
  n = static_cast<int>(t / 60000 % 60);
  s = static_cast<int>(t / 1000 % 60);
  ms = static_cast<int>(t % 1000);
}

namespace {
TClock& ClockSlot() {
  static TClock clock;
  return clock;
}

TDateTime WallClock() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm lt;
  localtime_r(&ts.tv_sec, &lt);
  TDateTime d = EncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
  // localtime_r reports second 60 in a leap second, which EncodeTime would reject by throwing, so
  // it is held at 59; milliseconds are truncated.
  TDateTime t = EncodeTime(lt.tm_hour, lt.tm_min, lt.tm_sec > 59 ? 59 : lt.tm_sec,
                           static_cast<int>(ts.tv_nsec / 1000000));
  return d + t;
}

}  // namespace

// Every later Now uses this clock; a TClock that tests false sends Now back to the wall clock.
void SetClock(TClock clock) { ClockSlot() = std::move(clock); }

TDateTime Now() {
  const TClock& clock = ClockSlot();
  return clock ? clock() : WallClock();
}

}  // namespace rtl
