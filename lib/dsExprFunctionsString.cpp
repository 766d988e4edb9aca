// The "String" functions. Positions and lengths count UTF-16 code units.

#include <fstream>
#include <random>
#include <string_view>
#include <vector>

#include "lib/dsExprFunctionClass.h"
#include "platform/rtl/Cp1250.h"

namespace {
std::u16string Wide(const Variant& v) { return rtl::Utf8ToUtf16(v.ToText()); }
Variant Text(std::string s) { return Variant::UString(std::move(s)); }
Variant Text16(std::u16string_view s) { return Variant::UString(rtl::Utf16ToUtf8(s)); }

// Surrogate halves are kept, and an upper case that needs more than 16 bits keeps the original
// unit, so the text never changes length. REPLACE relies on this to map match positions in its
// upper-cased copy back to the original.
char16_t UpperUnit(char16_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  char32_t u = rtl::AnsiUpperChar(c);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

// Finds a non-empty pattern in UTF-16 text in time linear in the text and
// the pattern (Knuth-Morris-Pratt), so repetitive texts such as "aaa...ab"
// cost no more than their length.
class UnitSearch {
 public:
  explicit UnitSearch(std::u16string_view pattern) : p_(pattern), fail_(pattern.size(), 0) {
    for (size_t i = 1, k = 0; i < p_.size(); ++i) {
      while (k > 0 && p_[i] != p_[k]) k = fail_[k - 1];
      // fail_[i] is the length of the longest proper prefix of the pattern that also ends at i;
      // for "abab" it is 0, 0, 1, 2.
      if (p_[i] == p_[k]) ++k;
      fail_[i] = k;
    }
  }
  // The first occurrence at or after `from`, or npos.
  size_t Find(std::u16string_view s, size_t from) const {
    // k counts the units matched so far; a mismatch falls back through fail_ instead of moving i
    // back.
    for (size_t i = from, k = 0; i < s.size(); ++i) {
      while (k > 0 && s[i] != p_[k]) k = fail_[k - 1];
      if (s[i] == p_[k]) ++k;
      if (k == p_.size()) return i + 1 - k;
    }
    return std::u16string_view::npos;
  }

 private:
  // A view, not a copy: the pattern must outlive the searcher, as the local strings in POS and
  // REPLACE do.
  std::u16string_view p_;
  std::vector<size_t> fail_;
};

// A text result longer than this (UTF-16 units) is refused with "Out of
// memory" rather than exhausting memory.
constexpr size_t kMaxResultUnits = size_t{1} << 24;
}  // namespace

DS_EXPR_CLASS(TNewLineFunction, "NEWLINE", "", exprgroup::String, "", "Inserts new line.")
Variant TNewLineFunction::Calc() { return Text("\r\n"); }

DS_EXPR_CLASS(TUTF8DecodeFunction, "UTF8DECODE", "S", exprgroup::String, "utf-8 string",
              "Decodes utf-8 string.")
Variant TUTF8DecodeFunction::Calc() {
  const std::string bytes = platform::Utf8ToCp1250(Params[0].ToText());
  // The result is an OleStr variant rather than the UString the other string functions return.
  return Variant::OleStr(rtl::Utf16ToUtf8(rtl::Utf8ToUtf16(bytes)));
}

DS_EXPR_CLASS(TChrFunction, "CHR", "N", exprgroup::String, "ascii code",
              "Returns charecter with given ascii code.")
Variant TChrFunction::Calc() {
  // Only the low byte is used, and it is taken as a code point. So 321 gives 'A' like 65, 233
  // gives U+00E9 encoded as UTF-8, and 0 gives a one-character text holding NUL.
  const char32_t code = static_cast<char32_t>(Params[0].ToInt32() & 0xFF);
  return Text(code == 0 ? std::string(1, '\0') : rtl::CodePointToUtf8(code));
}

DS_EXPR_CLASS(TUpperFunction, "UPPER", "S", exprgroup::String, "",
              "Converts given string to upper case.")
Variant TUpperFunction::Calc() { return Text(rtl::AnsiUpperCase(Params[0].ToText())); }

DS_EXPR_CLASS(TLowerFunction, "LOWER", "S", exprgroup::String, "",
              "Converts given string to lower case.")
Variant TLowerFunction::Calc() { return Text(rtl::AnsiLowerCase(Params[0].ToText())); }

DS_EXPR_CLASS(TCopyFunction, "COPY", "SNN", exprgroup::String, "string; index; length",
              "Returns substring of the given string, starting at index and with given length.")
Variant TCopyFunction::Calc() {
  const std::u16string s = Wide(Params[0]);
  int64_t index = Params[1].ToInt32(), length = Params[2].ToInt32();
  // index is 1-based and is raised to 1 when smaller without shortening length, and substr cuts a
  // length that runs past the end. ("hello", 0, 3) gives "hel" and ("hello", 4, 10) gives "lo".
  if (index < 1) index = 1;
  if (length < 1 || index > static_cast<int64_t>(s.size())) return Text("");
  const size_t from = static_cast<size_t>(index - 1);
  return Text16(std::u16string_view(s).substr(from, static_cast<size_t>(length)));
}

DS_EXPR_CLASS(TPosFunction, "POS", "SS", exprgroup::String, "substring; string",
              "Returns the position of the given substring in the given string. If not found "
              "function retuns 0.")
Variant TPosFunction::Calc() {
  const std::u16string sub = Wide(Params[0]), s = Wide(Params[1]);
  // Needed because UnitSearch::Find reads the first pattern unit, so an empty pattern must not
  // reach it.
  if (sub.empty()) return Variant::Int32(0);
  size_t at = UnitSearch(sub).Find(s, 0);
  return Variant::Int32(at == std::u16string::npos ? 0 : static_cast<int32_t>(at + 1));
}

DS_EXPR_CLASS(TStringOfCharFunction, "STRINGOFCHAR", "SN", exprgroup::String, "character; length",
              "Returns string of the given length with given characters.")
Variant TStringOfCharFunction::Calc() {
  const std::u16string s = Wide(Params[0]);
  const int32_t n = Params[1].ToInt32();
  if (s.empty() || n < 1) return Text("");  // no character to repeat: empty text
  if (static_cast<size_t>(n) > kMaxResultUnits) throw rtl::EOutOfMemory();
  // Only the first UTF-16 unit is repeated: ("xy", 3) gives "xxx".
  return Text16(std::u16string(static_cast<size_t>(n), s[0]));
}

DS_EXPR_CLASS(TTrimFunction, "TRIM", "S", exprgroup::String, "", "Trims the given string.")
Variant TTrimFunction::Calc() { return Text(rtl::Trim(Params[0].ToText())); }

DS_EXPR_CLASS(TLenFunction, "LEN", "S", exprgroup::String, "",
              "Returns the length of the given string.")
Variant TLenFunction::Calc() {
  // Counts UTF-16 units, so a character outside the Basic Multilingual Plane counts as 2.
  return Variant::Int32(static_cast<int32_t>(rtl::Utf16Length(Params[0].ToText())));
}

DS_EXPR_CLASS(TIncStringFunction, "INCSTRING", "S", exprgroup::String, "",
              "Increments given string.")
Variant TIncStringFunction::Calc() { return Text(IncString(Params[0].ToText(), "00001")); }

DS_EXPR_CLASS(TReplaceFunction, "REPLACE", "SSS", exprgroup::String,
              "string; old string; new string",
              "Replaces all occurences of the old string with new string in the given string.")
Variant TReplaceFunction::Calc() {
  // Matching ignores case: matches are found in upper-cased copies, but text is copied from s, so
  // unreplaced parts keep their case. E.g. ("aXbx", "x", "-") gives "a-b-".
  const std::u16string s = Wide(Params[0]), old = Wide(Params[1]), with = Wide(Params[2]);
  // An empty old string returns the text unchanged, which also keeps an empty pattern away from
  // UnitSearch.
  if (old.empty()) return Text16(s);
  std::u16string us = s, uold = old;
  for (char16_t& c : us) c = UpperUnit(c);
  for (char16_t& c : uold) c = UpperUnit(c);
  const UnitSearch search(uold);
  std::u16string out;
  size_t from = 0;
  // The search resumes after each match, so matches never overlap: ("aaa", "aa", "b") gives "ba".
  for (size_t at = search.Find(us, 0); at != std::u16string::npos; at = search.Find(us, from)) {
    out.append(s, from, at - from);
    out += with;
    from = at + old.size();
    // The size is checked after each replacement, so a result past the limit raises before the
    // rest is built.
    if (out.size() > kMaxResultUnits) throw rtl::EOutOfMemory();
  }
  out.append(s, from, std::u16string::npos);
  return Text16(out);
}

DS_EXPR_CLASS(TCsvColFunction, "CSVCOL", "SNS", exprgroup::String, "string; col; delimiter",
              "Gets the value of the csv column.")
Variant TCsvColFunction::Calc() {
  const std::u16string s = Wide(Params[0]), d = Wide(Params[2]);
  const int32_t n = Params[1].ToInt32();
  // Columns count from 0, and only a one-unit delimiter splits, otherwise the whole text is column
  // 0; quotes get no special handling. ("a;b;c", 1, ";") gives "b", and column 3 gives empty text.
  int32_t i = 0;
  size_t start = 0;
  for (size_t k = 0; k < s.size(); ++k) {
    if (d.size() == 1 && s[k] == d[0]) {
      if (i == n) return Text16(std::u16string_view(s).substr(start, k - start));
      ++i;
      start = k + 1;
    }
  }
  return i == n ? Text16(std::u16string_view(s).substr(start)) : Text("");
}

DS_EXPR_CLASS(TUrlEncodeFunction, "URLENCODE", "S", exprgroup::String, "string",
              "Encode string for the url.")
Variant TUrlEncodeFunction::Calc() {
  return Variant::ByteString(UrlEncodeUtf8(Params[0].ToText()), 65001);
}

DS_EXPR_CLASS(TQuoteFunction, "QUOTE", "S", exprgroup::String, "string", "Quote string.")
Variant TQuoteFunction::Calc() {
  const std::string s = Params[0].ToText();
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    // Works on bytes, and no UTF-8 lead or continuation byte is ASCII, so multi-byte characters
    // pass unchanged; it's becomes it\'s.
    if (c == '"' || c == '%' || c == '\'' || c == ';' || c == '\\') out += '\\';
    out += c;
  }
  return Text(std::move(out));
}

DS_EXPR_CLASS(TCapitalizeFunction, "CAPITALIZE", "S", exprgroup::String, "string",
              "Capitalize every word.")
Variant TCapitalizeFunction::Calc() {
  const std::u16string s = Wide(Params[0]);
  std::u16string out = s;
  // The first unit is raised for a-z only, a unit after a space goes through UpperUnit, and any
  // other unit is lowered for A-Z only, so "hELLO wORLD" gives "Hello World". Only a space starts
  // a word, and each test reads the original s.
  for (size_t i = 0; i < out.size(); ++i) {
    char16_t c = s[i];
    if (i == 0)
      out[i] = c >= u'a' && c <= u'z' ? c - 32 : c;
    else if (s[i - 1] == u' ')
      out[i] = UpperUnit(c);
    else
      out[i] = c >= u'A' && c <= u'Z' ? c + 32 : c;
  }
  return Text16(out);
}

DS_EXPR_CLASS(TGuidFunction, "GUID", "", exprgroup::String, "",
              "Returns globally unique identifier.")
Variant TGuidFunction::Calc() {
  unsigned char b[16];
  std::ifstream random("/dev/urandom", std::ios::binary);
  // If /dev/urandom cannot be opened or read in full, an empty Variant is returned rather than an
  // error.
  if (!random.read(reinterpret_cast<char*>(b), sizeof b)) return Variant();
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 1
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "{";
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of upper-case hex inside
    // braces.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  out += '}';
  return Text(std::move(out));
}
