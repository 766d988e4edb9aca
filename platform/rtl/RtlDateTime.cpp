/*
 * Formats and reads TDateTime values with a TFormatSettings. FormatDateTime decodes the value once
 * into a Parts record, then Format walks the pattern run by run, expanding settings formats for c,
 * ddddd, dddddd, t and tt up to two levels deep; the exact pattern "yyyy-mm-dd hh:nn:ss" takes the
 * direct Stamp path when it can. Reading goes through a Scanner that holds the text as UTF-16 with
 * one cursor; ScanDate and ScanTime advance it in turn, and the Try functions succeed only with
 * the cursor at the end. The calendar functions range-check with DecodeDate before handing the
 * date to std::chrono.
 */
#include "platform/rtl/RtlDateTime.h"

#include <chrono>
#include <cmath>

namespace rtl {

namespace {

// Left-pads with zeros to `width` and never cuts: Pad(7, 2) is "07", Pad(2024, 2) stays "2024".
std::string Pad(int v, int width) {
  std::string t = std::to_string(v);
  if (static_cast<int>(t.size()) < width) t.insert(0, static_cast<size_t>(width) - t.size(), '0');
  return t;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool StartsWithNoCase(std::string_view s, size_t i, std::string_view what) {
  // The subtraction is unsigned, so `i` must not be past the end; every caller passes a position
  // inside `s`.
  if (s.size() - i < what.size()) return false;
  for (size_t k = 0; k < what.size(); ++k)
    if (Lower(s[i + k]) != Lower(what[k])) return false;
  return true;
}

// Whether an am/pm specifier stands anywhere from position i on.
bool HasAmPm(std::string_view f, size_t i) {
  // Quoted text is skipped so a literal "am" is not read as a specifier; an unclosed quote ends
  // the search with false.
  for (; i < f.size(); ++i) {
    if (f[i] == '"' || f[i] == '\'') {
      size_t j = f.find(f[i], i + 1);
      if (j == std::string_view::npos) return false;
      i = j;
    } else if (StartsWithNoCase(f, i, "am/pm") || StartsWithNoCase(f, i, "a/p") ||
               StartsWithNoCase(f, i, "ampm")) {
      return true;
    }
  }
  return false;
}

// dow is 1 for Sunday through 7 for Saturday, as DayOfWeek returns; timeZero is true only at exact
// midnight and decides whether "c" adds the time.
struct Parts {
  int y, mo, d, h, n, s, ms, dow;
  bool timeZero;
};

// Settings formats are expanded only while level < 2, so a ShortDateFormat that itself holds "c"
// stops after two nested levels instead of recursing without end.
void Format(std::string& out, std::string_view f, const Parts& p, const TFormatSettings& fs,
            int level) {
  char last = 0;  // the last pattern letter, upper-cased
  size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    char u = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    // run counts the repeats of the same letter, ignoring case, so "yyyy" is one run of 4;
    // non-letters keep run 1.
    size_t run = 1;
    if (u >= 'A' && u <= 'Z') {
      while (i + run < f.size() && Lower(f[i + run]) == Lower(c)) ++run;
      // `last` changes only on letters other than 'a', so across "hh:mm" it is still 'H' at the
      // "mm" and the run means minutes; "mm" with no hour before it stays the month.
      if (u == 'M' && last == 'H') u = 'N';
      if (u != 'A') last = u;
    }
    switch (u) {
      // Quoted text is copied without its quotes; an unclosed quote copies to the end. `continue`
      // skips the run step because `i` is already past the closing quote.
      case '"':
      case '\'': {
        size_t j = f.find(c, i + 1);
        if (j == std::string_view::npos) j = f.size();
        out.append(f.substr(i + 1, j - i - 1));
        i = j + 1;
        continue;
      }
      case '/':
        out += SeparatorText(fs.DateSeparator);
        break;
      case ':':
        out += SeparatorText(fs.TimeSeparator);
        break;
      case 'C':
        if (level < 2) {
          Format(out, fs.ShortDateFormat, p, fs, level + 1);
          if (!p.timeZero) {
            out += ' ';
            Format(out, fs.LongTimeFormat, p, fs, level + 1);
          }
        }
        // Each "c" is handled alone, so "cc" writes the date and time twice.
        run = 1;
        break;
      case 'Y':
        // "y" and "yy" give the last two digits (2024 gives "24"); three or more give four digits.
        out += run <= 2 ? Pad(p.y % 100, 2) : Pad(p.y, 4);
        break;
      case 'M':
        // Three letters pick ShortMonthNames and four or more pick LongMonthNames, indexed by
        // month - 1.
        if (run == 1)
          out += std::to_string(p.mo);
        else if (run == 2)
          out += Pad(p.mo, 2);
        else if (run == 3)
          out += fs.ShortMonthNames[static_cast<size_t>(p.mo - 1)];
        else
          out += fs.LongMonthNames[static_cast<size_t>(p.mo - 1)];
        break;
      case 'D':
        // Five letters expand ShortDateFormat, six or more LongDateFormat; the name arrays are
        // indexed by dow - 1.
        if (run == 1)
          out += std::to_string(p.d);
        else if (run == 2)
          out += Pad(p.d, 2);
        else if (run == 3)
          out += fs.ShortDayNames[static_cast<size_t>(p.dow - 1)];
        else if (run == 4)
          out += fs.LongDayNames[static_cast<size_t>(p.dow - 1)];
        else if (level < 2)
          Format(out, run == 5 ? fs.ShortDateFormat : fs.LongDateFormat, p, fs, level + 1);
        break;
      case 'H': {
        int h = p.h;
        // Only a specifier after this run, anywhere to the end of the pattern, switches to
        // 12-hour: hour 13 prints 1, hour 0 prints 12.
        if (HasAmPm(f, i + run)) {
          h %= 12;
          if (h == 0) h = 12;
        }
        out += run == 1 ? std::to_string(h) : Pad(h, 2);
        break;
      }
      case 'N':
        out += run == 1 ? std::to_string(p.n) : Pad(p.n, 2);
        break;
      case 'S':
        out += run == 1 ? std::to_string(p.s) : Pad(p.s, 2);
        break;
      case 'Z':
        // One or two letters print milliseconds unpadded; three or more pad to three digits.
        out += run < 3 ? std::to_string(p.ms) : Pad(p.ms, 3);
        break;
      case 'T':
        // "t" expands ShortTimeFormat and "tt" or longer LongTimeFormat.
        if (level < 2)
          Format(out, run == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, fs, level + 1);
        break;
      case 'A':
        // The case of the output follows only the first letter, so "Am/pm" writes "AM"; run is set
        // to the specifier's length, replacing the letter count taken above.
        if (StartsWithNoCase(f, i, "am/pm")) {
          bool upper = f[i] == 'A';
          out += p.h < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
          run = 5;
        } else if (StartsWithNoCase(f, i, "a/p")) {
          bool upper = f[i] == 'A';
          out += p.h < 12 ? (upper ? "A" : "a") : (upper ? "P" : "p");
          run = 3;
        } else if (StartsWithNoCase(f, i, "ampm")) {
          out += p.h < 12 ? fs.TimeAMString : fs.TimePMString;
          run = 4;
        } else {
          // An 'a' that starts no specifier is copied as one character.
          out += c;
          run = 1;
        }
        break;
      // Any other character, or a run of any other letter, is copied as it stands.
      default:
        out.append(f.substr(i, run));
        break;
    }
    i += run;
  }
}

}  // namespace

// "yyyy-mm-dd hh:nn:ss" (stamps of log lines, rows and file names) written
// directly; its ":" is the time separator of `fs`, written so only while it
// is one byte. Empty when the general path must write it.
static std::string Stamp(const Parts& p, const TFormatSettings& fs) {
  // The separator must fit in one ASCII byte so it can be stored as a single char; otherwise, or
  // for a year outside 1..9999, the empty result sends the caller to Format.
  const char16_t separator = fs.TimeSeparator;
  if (separator == 0 || separator >= 0x80 || p.y < 1 || p.y > 9999) return {};
  std::string text(19, ' ');
  // Writes `width` digits right to left from `at`, zero-filled: 2024-03-05 07:08:09 comes out as
  // "2024-03-05 07:08:09".
  auto put = [&](size_t at, int v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10)
      text[at + static_cast<size_t>(i)] = static_cast<char>('0' + v % 10);
  };
  put(0, p.y, 4);
  text[4] = text[7] = '-';
  put(5, p.mo, 2);
  put(8, p.d, 2);
  put(11, p.h, 2);
  text[13] = text[16] = static_cast<char>(separator);
  put(14, p.n, 2);
  put(17, p.s, 2);
  return text;
}

std::string FormatDateTime(std::string_view format, TDateTime dt, const TFormatSettings& fs) {
  Parts p{};
  // Out-of-range or non-finite values raise here, before any text is written.
  DecodeDate(dt, p.y, p.mo, p.d);
  DecodeTime(dt, p.h, p.n, p.s, p.ms);
  if (format == "yyyy-mm-dd hh:nn:ss") {
    std::string text = Stamp(p, fs);
    if (!text.empty()) return text;
  }
  // The day of week and timeZero are needed only by the general path, so they are worked out after
  // the Stamp shortcut.
  p.dow = DayOfWeek(dt);
  p.timeZero = p.h == 0 && p.n == 0 && p.s == 0 && p.ms == 0;
  std::string out;
  // An empty format behaves as "c".
  Format(out, format.empty() ? std::string_view("c") : format, p, fs, 0);
  return out;
}

std::string FormatDateTime(std::string_view format, TDateTime dt) {
  return FormatDateTime(format, dt, FormatSettings());
}

std::string DateToStr(TDateTime dt, const TFormatSettings& fs) {
  return FormatDateTime(fs.ShortDateFormat, dt, fs);
}

std::string TimeToStr(TDateTime dt, const TFormatSettings& fs) {
  return FormatDateTime(fs.LongTimeFormat, dt, fs);
}

std::string DateTimeToStr(TDateTime dt, const TFormatSettings& fs) {
  int h, n, s, ms;
  DecodeTime(dt, h, n, s, ms);
  bool timeZero = h == 0 && n == 0 && s == 0 && ms == 0;
  // Midnight wins first, so 0.0 prints the date; any other value on day 0, such as 0.5, prints
  // only the time.
  if (timeZero) return DateToStr(dt, fs);
  if (std::trunc(dt) == 0) return TimeToStr(dt, fs);
  return DateToStr(dt, fs) + " " + TimeToStr(dt, fs);
}

// --- reading ------------------------------------------------------------------

namespace {

class Scanner {
 public:
  // UTF-16 text lets the char16_t separators of the settings compare as single units.
  explicit Scanner(std::string_view s) : s_(Utf8ToUtf16(s)) {}
  void Blanks() {
    while (i_ < s_.size() && s_[i_] == u' ') ++i_;
  }
  // Digits stop being read once the value reaches 1000, so "12345" yields 1234 and leaves "5" for
  // the next step to reject; len counts the digits read, which tells a two-digit year from a
  // longer one.
  bool Number(int& n, int& len) {
    Blanks();
    size_t start = i_;
    n = 0;
    while (i_ < s_.size() && s_[i_] >= u'0' && s_[i_] <= u'9' && n < 1000)
      n = n * 10 + (s_[i_++] - u'0');
    len = static_cast<int>(i_ - start);
    return len > 0;
  }
  bool Char(char16_t c) {
    Blanks();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Letters are folded to upper case for ASCII only; an empty word never matches, so an empty
  // TimeAMString is simply passed over.
  bool Word(std::string_view w) {
    Blanks();
    std::u16string u = Utf8ToUtf16(w);
    if (u.empty() || s_.size() - i_ < u.size()) return false;
    for (size_t k = 0; k < u.size(); ++k) {
      char16_t a = s_[i_ + k], b = u[k];
      if (a >= u'a' && a <= u'z') a -= 32;
      if (b >= u'a' && b <= u'z') b -= 32;
      if (a != b) return false;
    }
    i_ += u.size();
    return true;
  }
  bool AtEnd() const { return i_ >= s_.size(); }
  size_t pos() const { return i_; }
  void reset(size_t p) { i_ = p; }

 private:
  std::u16string s_;
  size_t i_ = 0;
};

enum class DateOrder { DMY, MDY, YMD };

// The first d, m, or y/e letter decides: "dd/mm/yyyy" is DMY and "yyyy-mm-dd" is YMD; a format
// with none of them counts as MDY.
DateOrder GetDateOrder(std::string_view f) {
  for (char c : f) {
    char u = Lower(c);
    if (u == 'd') return DateOrder::DMY;
    if (u == 'm') return DateOrder::MDY;
    if (u == 'y' || u == 'e') return DateOrder::YMD;
  }
  return DateOrder::MDY;
}

int CurrentYear() {
  int y, m, d;
  DecodeDate(Now(), y, m, d);
  return y;
}

bool ScanDate(Scanner& sc, TDateTime& date, const TFormatSettings& fs) {
  int n1, n2, n3, l1, l2, l3;
  // At least two numbers joined by DateSeparator are required; the third is optional.
  if (!(sc.Number(n1, l1) && sc.Char(fs.DateSeparator) && sc.Number(n2, l2))) return false;
  DateOrder order = GetDateOrder(fs.ShortDateFormat);
  int y, m, d;
  if (sc.Char(fs.DateSeparator)) {
    if (!sc.Number(n3, l3)) return false;
    int yearLen;
    switch (order) {
      case DateOrder::MDY:
        y = n3;
        yearLen = l3;
        m = n1;
        d = n2;
        break;
      case DateOrder::DMY:
        y = n3;
        yearLen = l3;
        m = n2;
        d = n1;
        break;
      default:
        y = n1;
        yearLen = l1;
        m = n2;
        d = n3;
        break;
    }
    // Only years of one or two digits are windowed. With the current year 2024 and a window of 50,
    // base is 1974: "30" becomes 1930, below base, so 2030, while "80" stays 1980. With a window
    // of 0, "99" becomes 2099.
    if (yearLen <= 2) {
      int base = CurrentYear() - fs.TwoDigitYearCenturyWindow;
      y += base / 100 * 100;
      if (fs.TwoDigitYearCenturyWindow > 0 && y < base) y += 100;
    }
  } else {
    // With two numbers, YMD order falls back to month then day.
    y = CurrentYear();
    if (order == DateOrder::DMY) {
      d = n1;
      m = n2;
    } else {
      m = n1;
      d = n2;
    }
  }
  // A trailing separator and blanks are allowed; TryEncodeDate then rejects impossible months and
  // days.
  sc.Char(fs.DateSeparator);
  sc.Blanks();
  return TryEncodeDate(y, m, d, date);
}

bool ScanTime(Scanner& sc, TDateTime& time, const TFormatSettings& fs) {
  // The am/pm marker may come before or after the number; base stays -1 when neither is found. The
  // settings strings are tried before the literal "AM" and "PM".
  int base = -1;
  if (sc.Word(fs.TimeAMString) || sc.Word("AM"))
    base = 0;
  else if (sc.Word(fs.TimePMString) || sc.Word("PM"))
    base = 12;
  int h, n = 0, s = 0, ms = 0, len;
  if (!sc.Number(h, len)) return false;
  if (sc.Char(fs.TimeSeparator)) {
    if (!sc.Number(n, len)) return false;
    if (sc.Char(fs.TimeSeparator)) {
      if (!sc.Number(s, len)) return false;
      // Milliseconds are read only after seconds and a DecimalSeparator.
      if (sc.Char(fs.DecimalSeparator) && !sc.Number(ms, len)) return false;
    }
  }
  if (base < 0) {
    if (sc.Word(fs.TimeAMString) || sc.Word("AM"))
      base = 0;
    else if (sc.Word(fs.TimePMString) || sc.Word("PM"))
      base = 12;
  }
  if (base >= 0) {
    // With a marker the hour must be 1..12: 12 AM becomes 0, 12 PM stays 12, 3 PM becomes 15.
    // Without one, TryEncodeTime checks the ranges.
    if (h == 0 || h > 12) return false;
    if (h == 12) h = 0;
    h += base;
  }
  sc.Blanks();
  return TryEncodeTime(h, n, s, ms, time);
}

}  // namespace

bool TryStrToDate(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc(s);
  return ScanDate(sc, value, fs) && sc.AtEnd();
}

TDateTime StrToDate(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDate(s, v, fs)) throw EConvertError("'" + std::string(s) + "' is not a valid date");
  return v;
}

bool TryStrToTime(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc(s);
  return ScanTime(sc, value, fs) && sc.AtEnd();
}

TDateTime StrToTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToTime(s, v, fs)) throw EConvertError("'" + std::string(s) + "' is not a valid time");
  return v;
}

bool TryStrToDateTime(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc(s);
  TDateTime date, time = 0;
  // The date may stand alone or be followed by a time; if that fails, the whole text is read again
  // from a fresh Scanner as a time alone, which gives a value on day 0.
  if (ScanDate(sc, date, fs) && (sc.AtEnd() || (ScanTime(sc, time, fs) && sc.AtEnd()))) {
    // Before day 0 the time is subtracted so that the fraction's size still gives the time of day:
    // date -1 with 06:00 is -1.25.
    value = date >= 0 ? date + time : date - time;
    return true;
  }
  Scanner tc(s);
  return ScanTime(tc, value, fs) && tc.AtEnd();
}

TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDateTime(s, v, fs))
    throw EConvertError("'" + std::string(s) + "' is not a valid date and time");
  return v;
}

// --- calendar -------------------------------------------------------------------

int DayOfWeek(TDateTime dt) {
  int y, m, d;
  // DecodeDate raises for out-of-range values before std::chrono sees the date; c_encoding counts
  // Sunday as 0, hence the + 1.
  DecodeDate(dt, y, m, d);  // range check
  using namespace std::chrono;
  sys_days sd{year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)}};
  return static_cast<int>(weekday{sd}.c_encoding()) + 1;
}

int WeekOfTheYear(TDateTime dt) {
  using namespace std::chrono;
  int y, m, d;
  DecodeDate(dt, y, m, d);
  sys_days sd{year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)}};
  unsigned iso = weekday{sd}.iso_encoding();  // Monday 1 .. Sunday 7
  // The Thursday of the same ISO week decides the week's year. 2021-01-01 is a Friday (iso 5), so
  // that Thursday is 2020-12-31, 365 days after 2020-01-01: week 365 / 7 + 1 = 53.
  sys_days thursday = sd - days{iso - 1} + days{3};
  year_month_day ty{thursday};
  sys_days jan1{ty.year() / January / 1};
  return static_cast<int>((thursday - jan1).count() / 7 + 1);
}

TDateTime IncMonth(TDateTime dt, int64_t months) {
  int y, m, d;
  DecodeDate(dt, y, m, d);
  // Months are counted from year 0, so years 1..9999 are the totals 12..119999. 2024-01-31 plus 1
  // gives total 24289, that is February 2024, and the day is clamped to 29.
  int64_t total = static_cast<int64_t>(y) * 12 + (m - 1) + months;
  if (total < 12 || total >= 10000 * 12) throw EConvertError("Invalid argument to date encode");
  int ny = static_cast<int>(total / 12), nm = static_cast<int>(total % 12) + 1;
  int nd = std::min(d, DaysInAMonth(ny, nm));
  TDateTime date = EncodeDate(ny, nm, nd);
  // The time of day is the fraction's size and is put back on the same side of zero as the date.
  double frac = std::fabs(dt - std::trunc(dt));
  return date >= 0 ? date + frac : date - frac;
}

}  // namespace rtl
