/*
 * Registers the built-in expression functions with an environment and supplies workers used by
 * several of them: month lengths, lenient date and number parsing, URL encoding and string
 * incrementing. RegisterExprFunctions adds the scalar classes in array order, adds the aggregates
 * only when asked, and then passes the environment to the optional process-wide hook. IF reads its
 * two branches under a catch. A branch that fails keeps its error text and is skipped as a whole,
 * and Calc raises only the text of the branch the condition picks.
 */
#include "lib/dsExprFunctions.h"

#include <cmath>

#include "lib/dsExprFunctionClass.h"
#include "platform/rtl/RtlDateTime.h"
#include "platform/rtl/RtlFloat.h"

void (*OnRegisterExprFunctions)(TdsExprEnvironment& Environment) = nullptr;

void RegisterExprFunctions(TdsExprEnvironment& Environment, bool WithAggregates) {
  const TRPNFunctionClass scalars[] = {
      TIfFunction::Class(),         TDateFunction::Class(),         TTimeFunction::Class(),
      TNowFunction::Class(),        TDayFunction::Class(),          TWeekFunction::Class(),
      TMonthFunction::Class(),      TYearFunction::Class(),         TIncMonthFunction::Class(),
      TEncodeDateFunction::Class(), TEncodeTimeFunction::Class(),   TStrToNumFunction::Class(),
      TStrToDateFunction::Class(),  TStrToTimeFunction::Class(),    TNumToStrFunction::Class(),
      TDateToStrFunction::Class(),  TTimeToStrFunction::Class(),    TChrFunction::Class(),
      TUpperFunction::Class(),      TLowerFunction::Class(),        TCopyFunction::Class(),
      TPosFunction::Class(),        TStringOfCharFunction::Class(), TTrimFunction::Class(),
      TLenFunction::Class(),        TIncStringFunction::Class(),    TReplaceFunction::Class(),
      TAbsFunction::Class(),        TDivFunction::Class(),          TModFunction::Class(),
      TRoundFunction::Class(),      TRoundToFunction::Class(),      TCeilFunction::Class(),
      TFloorFunction::Class(),      TTruncFunction::Class(),        TRandomFunction::Class(),
      TGuidFunction::Class(),       TFormatFunction::Class(),       TNewLineFunction::Class(),
      TUTF8DecodeFunction::Class(), TCsvColFunction::Class(),       TCapitalizeFunction::Class(),
      TQuoteFunction::Class(),      TUrlEncodeFunction::Class(),    TCheckDigitFunction::Class(),
      TDayOfWeekFunction::Class(),  TLastWeekDayFunction::Class(),  TDaysInMonthFunction::Class(),
      TEnvVarFunction::Class()};
  for (TRPNFunctionClass c : scalars) Environment.RegisterFunction(c);
  if (WithAggregates) {
    Environment.RegisterFunction(TSumFunction::Class());
    Environment.RegisterFunction(TMaxFunction::Class());
    Environment.RegisterFunction(TMinFunction::Class());
    Environment.RegisterFunction(TAverageFunction::Class());
    Environment.RegisterFunction(TCountFunction::Class());
  }
  // Runs after every built-in is registered, with the same environment, so the hook sees the full
  // set.
  if (OnRegisterExprFunctions) OnRegisterExprFunctions(Environment);
}

// --- IF --------------------------------------------------------------------------

DS_EXPR_CLASS(TIfFunction, "IF", "BAA", exprgroup::Logical,
              "logicaltest; value if true; value if false",
              "Returns one value if a condition you specify evaluates to TRUE and another value if "
              "it evaluates to FALSE.")

void TIfFunction::GetParam(int Index) {
  // An error in the condition is not caught and ends the read, since no branch could be chosen
  // without it.
  if (Index == 0) {
    TRPNFunction::GetParam(Index);
    return;
  }
  // Each branch keeps its own error text, so Calc can raise only the one the condition selects; a
  // successful read clears text left by an earlier read of this instance.
  std::string& error = Index == 1 ? FError1 : FError2;
  const int32_t start = Owner->Position();
  try {
    TRPNFunction::GetParam(Index);
    error.clear();
  } catch (const rtl::Exception& e) {
    error = e.what();
    Params[static_cast<size_t>(Index)] = Variant();
    // An argument that failed part-way is consumed whole, so the arguments
    // before it are read from their own nodes.
    Owner->SetPosition(Owner->SkipSubList(start));
  }
}

Variant TIfFunction::Calc() {
  // E.g. if the true branch failed to read but the condition is false, the false branch's value is
  // returned and the first error is never raised.
  if (Params[0].AsBooleanRaw()) {
    if (!FError1.empty()) throw rtl::Exception(FError1);
    return Params[1];
  }
  if (!FError2.empty()) throw rtl::Exception(FError2);
  return Params[2];
}

// --- workers -------------------------------------------------------------------------

int MonthDayCount(int Year, int Month) {
  static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Checked before indexing since the table is read at Month - 1; Year is not checked. E.g. (2024,
  // 2) gives 28 + 1 = 29.
  if (Month < 1 || Month > 12) throw rtl::EConvertError("Invalid argument to date encode");
  return kMonthDays[Month - 1] + (Month == 2 && rtl::IsLeapYear(Year) ? 1 : 0);
}

rtl::TDateTime LenientStrToDate(std::string_view S) {
  const std::u16string s = rtl::Utf8ToUtf16(S);
  // p1 stops at the first non-digit, which is taken as the separator, and p2 is its next
  // occurrence; "12.3-2024" fails because its two separators differ.
  size_t p1 = 0;
  while (p1 < s.size() && s[p1] >= u'0' && s[p1] <= u'9') ++p1;
  size_t p2 = p1 < s.size() ? s.find(s[p1], p1 + 1) : std::u16string::npos;
  if (p1 >= s.size() || p2 == std::u16string::npos)
    throw rtl::Exception("Cannot find two separators in the string.");
  auto part = [&](size_t from, size_t to) {
    return rtl::StrToInt(rtl::Utf16ToUtf8(std::u16string_view(s).substr(from, to - from)));
  };
  const int a = part(0, p1), b = part(p1 + 1, p2), c = part(p2 + 1, s.size());
  // A first part above 1000 is the year, followed by month and day unless the middle part exceeds
  // 12: "2024/25/3" is encoded as (2024, 3, 25).
  if (a > 1000) return b <= 12 ? rtl::EncodeDate(a, b, c) : rtl::EncodeDate(a, c, b);
  // With the year last, a part above 12 must be the day: "25.3.2024" and "3.25.2024" both give
  // (2024, 3, 25), while "3.4.2024" is ambiguous and falls through.
  if (c > 1000) {
    if (b > 12) return rtl::EncodeDate(c, a, b);
    if (a > 12) return rtl::EncodeDate(c, b, a);
  }
  const rtl::TFormatSettings& fs = rtl::FormatSettings();
  // The found separator is swapped for the locale's, so rtl::StrToDate applies the locale's field
  // order; e.g. "1-2-2024" is read as "1/2/2024" when the locale uses '/'.
  std::u16string local = s;
  for (char16_t& ch : local)
    if (ch == s[p1]) ch = fs.DateSeparator;
  return rtl::StrToDate(rtl::Utf16ToUtf8(local), fs);
}

double LenientStrToFloat(std::string_view S) {
  const rtl::TFormatSettings& fs = rtl::FormatSettings();
  std::u16string s = rtl::Utf8ToUtf16(S);
  auto isSep = [&](char16_t c) {
    return c <= 255 && (c == fs.DecimalSeparator || c == fs.ThousandSeparator);
  };
  char16_t decimal = 0;
  // Scanning right to left, the first separator met becomes the decimal mark and any separator of
  // another character is dropped as grouping. With '.' as decimal and ',' as thousands, "1.234,5"
  // becomes "1234,5", then "1234.5" after the swap below.
  for (size_t i = s.size(); i-- > 0;) {
    if (!isSep(s[i])) continue;
    if (decimal == 0)
      decimal = s[i];
    else if (s[i] != decimal)
      s.erase(i, 1);
  }
  if (decimal != 0) {
    size_t at = s.find(decimal);
    if (at != std::u16string::npos) s[at] = fs.DecimalSeparator;
  }
  const std::string text = rtl::Utf16ToUtf8(s);
  double v;
  if (rtl::TryStrToFloat(text, v, fs) || rtl::TryValFloat(text, v)) return v;
  throw rtl::Exception("Invalid number " + text + ".");
}

bool IsUrlSafeChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '!' ||
         c == '\'' || c == '(' || c == ')' || c == '*' || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

std::string UrlEncodeUtf8(std::string_view S) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(S.size() * 3);
  for (char ch : S) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (IsUrlSafeChar(c)) {
      out += ch;
    } else {
      out += '%';
      // High nibble, then low: a space becomes "%20", and 'é', whose UTF-8 bytes are C3 A9,
      // becomes "%C3%A9", since no byte of 0x80 or above is in the safe set.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string IncString(std::string_view S, std::string_view EmptyValue) {
  if (S.empty()) return std::string(EmptyValue);
  std::string r(S);
  enum { None, Digit, Upper, Lower, Other } carry = Other;
  // Steps leftwards like an odometer. 0-8, A-Y and a-y go up one and end the walk, while 9, Z and
  // z wrap and carry on. Any other character is skipped with the carry kind set to Other, so "x-9"
  // gives "y-0".
  for (size_t i = r.size(); i-- > 0 && carry != None;) {
    char& c = r[i];
    if (c >= '0' && c <= '8')
      c++, carry = None;
    else if (c == '9')
      c = '0', carry = Digit;
    else if (c >= 'A' && c <= 'Y')
      c++, carry = None;
    else if (c == 'Z')
      c = 'A', carry = Upper;
    else if (c >= 'a' && c <= 'y')
      c++, carry = None;
    else if (c == 'z')
      c = 'a', carry = Lower;
    else
      carry = Other;
  }
  // A carry still pending after the first character adds a prefix: "99" gives "100", and "-9"
  // gives "A-0".
  switch (carry) {
    case Digit:
      return "1" + r;
    case Upper:
      return "Z" + r;
    case Lower:
      return "z" + r;
    case Other:
      return "A" + r;
    default:
      return r;
  }
}
