/*
 * Turns doubles and scaled currency into text and back, using the decimal and thousand separators
 * of a TFormatSettings. DecimalDigits uses std::to_chars in scientific form to get correctly
 * rounded significant digits and an exponent; FloatToStrF lays them out in fixed or exponent
 * notation. FormatFloat splits a pattern into positive, negative and zero sections, Analyse counts
 * each section's placeholders, and Render rounds the value and writes it through the section text.
 * Reading first rewrites the text as ASCII number text with '.' and then parses it with
 * std::from_chars.
 */
#include "platform/rtl/RtlFloat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "platform/rtl/Rtl.h"

namespace rtl {

namespace {

// Significant decimal digits of |v| (no trailing zeros, at least "0") and the
// exponent of the first digit: |v| = d0.d1d2... x 10^exp.
void DecimalDigits(double v, int precision, std::string& digits, int& exp) {
  // A double holds at most 17 significant digits; asking for more only adds
  // zeros (which are dropped below) and would overrun the buffer.
  precision = std::clamp(precision, 1, 17);
  // 64 bytes hold 17 digits, the point and any exponent; the sign never appears because the
  // magnitude is converted.
  char buf[64];
  // With 1234.5 and precision 3 the text is "1.23e+03", giving digits "123" and exp 3.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific,
                         precision - 1);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = s.find('e');
  digits.clear();
  for (size_t i = 0; i < e; ++i)
    if (s[i] != '.') digits += s[i];
  exp = 0;
  // The '+' of the exponent is skipped because from_chars does not accept it; a '-' is left for it
  // to read.
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Zero always reports exponent 0.
  if (digits == "0") exp = 0;
}

std::string Sep(char16_t c) { return CodePointToUtf8(c); }

// Strips spaces only, not the other control characters that Trim removes.
std::string_view Blank(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] == ' ') ++i;
  while (n > i && s[n - 1] == ' ') --n;
  return s.substr(i, n - i);
}

}  // namespace

std::string FloatToStrF(double value, int precision, const TFormatSettings& fs) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  std::string digits;
  int exp;
  DecimalDigits(value, precision, digits, exp);
  std::string out;
  // No sign is written when the digits are zero, so -0.0 prints "0".
  if (value < 0 && digits != "0") out += '-';
  // Exponent form is used for exp >= precision or exp < -4: at precision 15, 1e15 prints "1E15"
  // and 0.00001 prints "1E-5", with no '+' and no padding of the exponent.
  if (exp >= precision || exp < -4) {
    out += digits[0];
    if (digits.size() > 1) out += Sep(fs.DecimalSeparator) + digits.substr(1);
    out += 'E';
    out += std::to_string(exp);
    return out;
  }
  // 0.001234 has exp -3, so two zeros follow the separator: "0.001234".
  if (exp < 0) {
    out += '0';
    out += Sep(fs.DecimalSeparator);
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  size_t intLen = static_cast<size_t>(exp) + 1;
  // Digits "12" with exp 3 fill four places as "1200"; digits "125" with exp 1 split as "12.5".
  if (digits.size() <= intLen) {
    out += digits;
    out.append(intLen - digits.size(), '0');
  } else {
    out += digits.substr(0, intLen);
    out += Sep(fs.DecimalSeparator);
    out += digits.substr(intLen);
  }
  return out;
}

std::string FloatToStr(double value, const TFormatSettings& fs) {
  return FloatToStrF(value, 15, fs);
}

std::string FloatToStr(double value) { return FloatToStrF(value, 15, FormatSettings()); }

std::string CurrToStr(int64_t scaled, const TFormatSettings& fs) {
  bool neg = scaled < 0;
  // Negating in unsigned arithmetic gives the right size even for the smallest int64_t.
  uint64_t mag = neg ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string out = neg ? "-" : "";
  // The value is in ten-thousandths: -12345 prints "-1.2345", 15000 prints "1.5" and 10000 prints
  // "1", trailing fraction zeros dropped.
  out += std::to_string(mag / 10000);
  uint64_t frac = mag % 10000;
  if (frac != 0) {
    std::string f = std::to_string(frac);
    f.insert(0, 4 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    out += Sep(fs.DecimalSeparator) + f;
  }
  return out;
}

namespace {
// Reads [sign] digits [sep digits] [exponent] from the whole of s into an
// ASCII number text; false when s has another shape.
bool NormalizeNumber(std::u16string_view s, char16_t sep, bool allowNoDigits, std::string& out) {
  // The separator is matched as one UTF-16 unit and written as '.', so "-1,5e3" with ',' becomes
  // "-1.5e3". An exponent needs at least one digit, and anything left after the number makes the
  // shape fail.
  size_t i = 0;
  out.clear();
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) out += static_cast<char>(s[i++]);
  size_t digits = 0;
  while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
    out += static_cast<char>(s[i++]);
    ++digits;
  }
  if (i < s.size() && s[i] == sep) {
    ++i;
    out += '.';
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
      out += static_cast<char>(s[i++]);
      ++digits;
    }
  }
  if (digits == 0 && !allowNoDigits) return false;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    ++i;
    out += 'e';
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) out += static_cast<char>(s[i++]);
    size_t ed = 0;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
      out += static_cast<char>(s[i++]);
      ++ed;
    }
    if (ed == 0) return false;
  }
  return i == s.size() && digits > 0;
}

bool ParseAscii(const std::string& text, double& value) {
  const char* b = text.data();
  const char* e = b + text.size();
  // from_chars takes no leading '+', so it is stepped over; the parse must use the whole text, and
  // a value out of double range fails.
  if (b < e && *b == '+') ++b;
  auto r = std::from_chars(b, e, value);
  return r.ec == std::errc() && r.ptr == e;
}
}  // namespace

bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& fs) {
  // Spaces are trimmed at both ends before the shape check.
  std::u16string w = Utf8ToUtf16(Blank(s));
  std::string text;
  if (!NormalizeNumber(w, fs.DecimalSeparator, false, text)) return false;
  return ParseAscii(text, value);
}

double StrToFloat(std::string_view s, const TFormatSettings& fs) {
  double v;
  if (!TryStrToFloat(s, v, fs))
    throw EConvertError("'" + std::string(s) + "' is not a valid floating point value");
  return v;
}

double StrToFloat(std::string_view s) { return StrToFloat(s, FormatSettings()); }

bool TryValFloat(std::string_view s, double& value) {
  // Only leading spaces are skipped and the separator is always '.', so trailing spaces fail.
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  std::u16string w = Utf8ToUtf16(s.substr(i));
  std::string text;
  if (!NormalizeNumber(w, u'.', false, text)) return false;
  return ParseAscii(text, value);
}

double RoundHalfEven(double value) {
  if (!std::isfinite(value)) return value;
  double r = std::round(value);  // halves away from zero
  // Only exact halves take the even neighbour: 2.5 gives 2 * round(1.25) = 2, 3.5 gives 4, -2.5
  // gives -2.
  if (std::fabs(value - std::trunc(value)) == 0.5) r = 2.0 * std::round(value / 2.0);
  return r;
}

bool TryRoundToInt64(double value, int64_t& out) {
  double r = RoundHalfEven(value);
  // The range is [-2^63, 2^63), upper end excluded because 2^63 has no int64_t value; NaN fails
  // both comparisons and returns false.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return false;
  out = static_cast<int64_t>(r);
  return true;
}

// --- FormatFloat ------------------------------------------------------------

namespace {

// Describes one section: with "#0#", intPlaces is 3 and minInt 2; with ".0#0#", fracPlaces is 4
// and minFrac 3.
struct Section {
  std::string_view text;
  int intPlaces = 0;   // placeholders before the decimal point
  int minInt = 0;      // of them, from the first "0" on
  int fracPlaces = 0;  // placeholders after it
  int minFrac = 0;     // up to the last "0" after it
  bool thousands = false;
  bool scientific = false;
};

// A ';' inside quotes does not split; the result always has at least one section, so
// "#,##0;(#,##0);Zero" gives three.
std::vector<std::string_view> SplitSections(std::string_view p) {
  std::vector<std::string_view> out;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      out.push_back(p.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(p.substr(start));
  return out;
}

Section Analyse(std::string_view t) {
  Section s;
  s.text = t;
  bool inFrac = false;
  int firstZero = -1;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    // Quoted text holds no placeholders; an unclosed quote ends the scan.
    if (c == '"' || c == '\'') {
      size_t j = t.find(c, i + 1);
      i = j == std::string_view::npos ? t.size() : j;
    } else if (c == '0' || c == '#') {
      if (inFrac) {
        ++s.fracPlaces;
        if (c == '0') s.minFrac = s.fracPlaces;
      } else {
        if (c == '0' && firstZero < 0) firstZero = s.intPlaces;
        ++s.intPlaces;
      }
    } else if (c == '.') {
      inFrac = true;
    } else if (c == ',') {
      s.thousands = true;
    } else if ((c == 'E' || c == 'e') && i + 1 < t.size() && (t[i + 1] == '+' || t[i + 1] == '-')) {
      s.scientific = true;
      break;  // the exponent's own zeros are no digit placeholders
    }
  }
  if (firstZero >= 0) s.minInt = s.intPlaces - firstZero;
  return s;
}

// Adds one unit in the last place of the decimal number int.frac.
void Increment(std::string& intPart, std::string& frac) {
  // Carries through nines: "9" and "99" become "10" and "00"; an empty integer part that carries
  // becomes "1".
  for (size_t i = frac.size(); i-- > 0;) {
    if (frac[i] != '9') {
      ++frac[i];
      return;
    }
    frac[i] = '0';
  }
  for (size_t i = intPart.size(); i-- > 0;) {
    if (intPart[i] != '9') {
      ++intPart[i];
      return;
    }
    intPart[i] = '0';
  }
  intPart.insert(intPart.begin(), '1');
}

// Renders one section for |value| (the sign is the caller's).
std::string Render(const Section& s, double value, const TFormatSettings& fs, bool& allZero) {
  std::string intPart, frac;
  int exponent = 0;
  if (s.scientific) {
    // The value is rounded to lead + fracPlaces significant digits and the exponent is moved so
    // `lead` digits stand before the point: 12345 with "00.0E+0" gives "12", "3" and exponent 3.
    int lead = std::max(1, s.intPlaces);
    std::string d;
    int e;
    DecimalDigits(value, lead + s.fracPlaces, d, e);
    const size_t total = static_cast<size_t>(lead + s.fracPlaces);
    if (d.size() < total) d.append(total - d.size(), '0');
    intPart = d.substr(0, static_cast<size_t>(lead));
    frac = d.substr(static_cast<size_t>(lead));
    exponent = d == std::string(d.size(), '0') ? 0 : e - (lead - 1);
  } else {
    std::string d;
    int e;
    // Fixed layout starts from 15 significant digits; zero leaves both parts empty for the
    // placeholders to fill.
    DecimalDigits(value, 15, d, e);
    if (d == "0") {
      intPart = "";
    } else if (e >= 0) {
      size_t il = static_cast<size_t>(e) + 1;
      if (d.size() <= il) {
        intPart = d + std::string(il - d.size(), '0');
      } else {
        intPart = d.substr(0, il);
        frac = d.substr(il);
      }
    } else {
      // A negative exponent puts -e - 1 zeros before the digits: 0.05 gives the fraction "05".
      frac = std::string(static_cast<size_t>(-e - 1), '0') + d;
    }
    if (frac.size() > static_cast<size_t>(s.fracPlaces)) {
      // Rounds half up on the first dropped digit: 2.345 with "0.00" gives "2" and "35".
      bool up = frac[static_cast<size_t>(s.fracPlaces)] >= '5';
      frac.resize(static_cast<size_t>(s.fracPlaces));
      if (up) Increment(intPart, frac);
    }
  }
  while (!intPart.empty() && intPart[0] == '0') intPart.erase(intPart.begin());
  while (frac.size() > static_cast<size_t>(s.minFrac) && frac.back() == '0') frac.pop_back();
  if (frac.size() < static_cast<size_t>(s.minFrac))
    frac.append(static_cast<size_t>(s.minFrac) - frac.size(), '0');
  // Taken before the integer padding, this tells the caller whether to drop the sign or use the
  // zero section.
  allZero = intPart.find_first_not_of('0') == std::string::npos &&
            frac.find_first_not_of('0') == std::string::npos;
  if (intPart.size() < static_cast<size_t>(s.minInt))
    intPart.insert(0, static_cast<size_t>(s.minInt) - intPart.size(), '0');

  std::string out;
  const std::string thou = Sep(fs.ThousandSeparator);
  const int n = static_cast<int>(intPart.size());
  // A separator follows a digit when the digits to its right are a positive multiple of three:
  // "1234567" prints "1,234,567".
  auto emitDigit = [&](int j) {
    out += intPart[static_cast<size_t>(j)];
    int right = n - 1 - j;
    if (s.thousands && right > 0 && right % 3 == 0) out += thou;
  };
  int intSeen = 0, fracSeen = 0;
  bool inFrac = false, intDone = false, afterExponent = false;
  auto flushInt = [&] {
    if (!intDone) {
      for (int j = 0; j < n; ++j) emitDigit(j);
      intDone = true;
    }
  };
  const std::string_view t = s.text;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '"' || c == '\'') {
      size_t j = t.find(c, i + 1);
      if (j == std::string_view::npos) j = t.size();
      out.append(t.substr(i + 1, j - i - 1));
      i = j;
    } else if (afterExponent) {
      out += c;  // nothing after the exponent's digits is a placeholder
    } else if (c == '0' || c == '#') {
      if (inFrac) {
        if (fracSeen < static_cast<int>(frac.size())) out += frac[static_cast<size_t>(fracSeen)];
        ++fracSeen;
      } else {
        // Digits beyond the placeholders all come out at the first one, so 12345 with "00" prints
        // in full; when there are more placeholders than digits, j is negative for the leading
        // ones and they print nothing.
        if (intSeen == 0) {
          for (int j = 0; j < n - s.intPlaces; ++j) emitDigit(j);
        }
        int j = n - s.intPlaces + intSeen;
        if (j >= 0) emitDigit(j);
        ++intSeen;
        if (intSeen == s.intPlaces) intDone = true;
      }
    } else if (c == '.') {
      if (!inFrac) {
        flushInt();
        inFrac = true;
        // The separator appears only when there are fraction digits to show: 5 with "0.##" prints
        // "5".
        if (!frac.empty()) out += Sep(fs.DecimalSeparator);
      }
    } else if (c == ',') {
      // grouping only
    } else if ((c == 'E' || c == 'e') && s.scientific && i + 1 < t.size() &&
               (t[i + 1] == '+' || t[i + 1] == '-')) {
      // "E+" always writes the exponent's sign, "E-" only a minus; the zeros after it set the
      // minimum width, so exponent 3 with "E+00" prints "E+03". The final --i makes up for the
      // loop's own step.
      flushInt();
      out += c;
      bool always = t[i + 1] == '+';
      i += 2;
      int width = 0;
      while (i < t.size() && t[i] == '0') {
        ++width;
        ++i;
      }
      --i;
      if (exponent < 0)
        out += '-';
      else if (always)
        out += '+';
      std::string ed = std::to_string(std::abs(exponent));
      if (static_cast<int>(ed.size()) < width)
        ed.insert(0, static_cast<size_t>(width) - ed.size(), '0');
      out += ed;
      afterExponent = true;
    } else {
      out += c;
    }
  }
  // Integer digits not yet written, as in a section with no integer placeholders, go at the end.
  flushInt();
  return out;
}

}  // namespace

std::string FormatFloat(std::string_view pattern, double value, const TFormatSettings& fs) {
  // An empty pattern and NaN or infinity fall back to FloatToStr.
  if (pattern.empty() || !std::isfinite(value)) return FloatToStr(value, fs);
  std::vector<std::string_view> secs = SplitSections(pattern);
  Section pos = Analyse(secs[0]);
  // Fixed layout is not used for magnitudes from 1e18 up, which go to FloatToStr.
  if (!pos.scientific && std::fabs(value) >= 1e18) return FloatToStr(value, fs);
  bool allZero = false;
  std::string out;
  // A non-empty negative section writes the magnitude with its own text and gets no added '-'.
  if (value < 0 && secs.size() > 1 && !secs[1].empty()) {
    out = Render(Analyse(secs[1]), -value, fs, allZero);
  } else {
    out = Render(pos, std::fabs(value), fs, allZero);
    // The '-' is left off when the digits round to zero, so -0.001 with "0.00" prints "0.00".
    if (value < 0 && !allZero) out.insert(0, "-");
  }
  // A non-empty third section replaces any result whose digits are all zero, including a nonzero
  // value that rounds to zero.
  if (allZero && secs.size() > 2 && !secs[2].empty())
    out = Render(Analyse(secs[2]), 0.0, fs, allZero);
  return out;
}

std::string FormatFloat(std::string_view pattern, double value) {
  return FormatFloat(pattern, value, FormatSettings());
}

}  // namespace rtl
