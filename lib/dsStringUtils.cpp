/*
 * Replaces several patterns in one byte scan of UTF-8 text, and finds substrings and delimited
 * list items on UTF-16 copies so that positions count UTF-16 code units. ReplaceAll works on bytes
 * with an ASCII-only case fold. PosFrom and DelimitedItemIndex share PosFrom16; DelimitedItemIndex
 * also upper-cases both sides with UpperUnits, which keeps every unit in its place, so a position
 * found in the upper-cased copy is valid in the original list.
 */
#include "lib/dsStringUtils.h"

#include "platform/rtl/Rtl.h"

namespace ds {

namespace {

// Only a to z are folded; every other byte, UTF-8 lead and continuation bytes included, is
// compared as it is.
char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool MatchesAt(std::string_view s, size_t at, const std::string& pattern, bool ignoreCase) {
  if (ignoreCase) {
    for (size_t i = 0; i < pattern.size(); ++i)
      if (FoldAscii(s[at + i]) != FoldAscii(pattern[i])) return false;
    return true;
  }
  // The caller has checked that at + pattern.size() fits in s, so the compare covers the whole
  // pattern.
  return s.compare(at, pattern.size(), pattern) == 0;
}

// Search in UTF-16, where positions are counted.
int PosFrom16(std::u16string_view sub, std::u16string_view s, int offset) {
  // Offset equal to the size also gives 0. The result is 1-based: a match at index 2 returns 3.
  if (sub.empty() || offset < 0 || static_cast<size_t>(offset) >= s.size()) return 0;
  size_t found = s.find(sub, static_cast<size_t>(offset));
  return found == std::u16string_view::npos ? 0 : static_cast<int>(found) + 1;
}

// Upper-cases each UTF-16 unit on its own, so positions stay where they were.
std::u16string UpperUnits(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) {
    if (c < 0x80) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    } else if (c < 0xD800 || c > 0xDFFF) {
      // The upper case replaces the unit only when it is a single unit, so the string's length
      // never changes. Surrogate halves are left alone because a lone half is no code point.
      std::u16string up = rtl::Utf8ToUtf16(rtl::AnsiUpperCase(rtl::CodePointToUtf8(c)));
      if (up.size() == 1) c = up[0];
    }
  }
  return out;
}

}  // namespace

std::string ReplaceAll(std::string_view S, const std::vector<std::string>& OldPatterns,
                       const std::vector<std::string>& NewPatterns, bool IgnoreCase) {
  // Bytes that can begin a match: the scan skips every other byte at once.
  bool starts[256] = {};
  for (const std::string& old : OldPatterns) {
    if (old.empty()) continue;
    unsigned char c = static_cast<unsigned char>(old[0]);
    starts[c] = true;
    // c | 0x20 tests for a letter in either case; then the other case is marked too, so 'A' (0x41)
    // also marks 'a' (0x61).
    if (IgnoreCase && (c | 0x20) >= 'a' && (c | 0x20) <= 'z') starts[c ^ 0x20] = true;
  }
  std::string result;
  result.reserve(S.size());
  // pending is the start of the text not yet copied; it is copied in one append at each match and
  // once at the end.
  size_t cursor = 0, pending = 0;
  while (cursor < S.size()) {
    if (!starts[static_cast<unsigned char>(S[cursor])]) {
      ++cursor;
      continue;
    }
    bool matched = false;
    for (size_t k = 0; k < OldPatterns.size(); ++k) {
      const std::string& old = OldPatterns[k];
      // The length check keeps MatchesAt from reading past the end of S.
      if (old.empty() || old.size() > S.size() - cursor) continue;
      if (!MatchesAt(S, cursor, old, IgnoreCase)) continue;
      result.append(S.substr(pending, cursor - pending));
      if (k < NewPatterns.size()) result += NewPatterns[k];
      cursor += old.size();
      pending = cursor;
      matched = true;
      break;
    }
    // No pattern matched here, so the scan moves on by one byte.
    if (!matched) ++cursor;
  }
  result.append(S.substr(pending));
  return result;
}

int PosFrom(std::string_view SubStr, std::string_view S, int Offset) {
  return PosFrom16(rtl::Utf8ToUtf16(SubStr), rtl::Utf8ToUtf16(S), Offset);
}

int DelimitedItemIndex(std::string_view List, char32_t Delimiter, std::string_view Item) {
  std::u16string list = rtl::Utf8ToUtf16(List);
  std::u16string delim = rtl::Utf8ToUtf16(rtl::CodePointToUtf8(Delimiter));
  std::u16string upperList = UpperUnits(list);
  std::u16string upperItem = UpperUnits(rtl::Utf8ToUtf16(Item));
  // Delimiters are compared in the original list, without case folding.
  auto delimiterAt = [&](size_t i) { return list.compare(i, delim.size(), delim) == 0; };
  int p = PosFrom16(upperItem, upperList, 0);
  while (p > 0) {
    size_t start = static_cast<size_t>(p - 1), end = start + upperItem.size();
    // An element is whole when a delimiter or the list's start comes right before it and a
    // delimiter or the list's end right after it.
    bool startsWhole = start == 0 || (start >= delim.size() && delimiterAt(start - delim.size()));
    bool endsWhole = end == list.size() || delimiterAt(end);
    if (startsWhole && endsWhole) {
      // Delimiters from the first character through position p.
      int count = 0;
      // Counts delimiters before the element's start. For "a,b,c" and item "c": p = 5, start = 4,
      // i runs 0 to 4, delimiters at 1 and 3, result 2.
      for (size_t i = 0; i + delim.size() <= start + 1 && i < list.size(); ++i)
        if (delimiterAt(i)) ++count;
      return count;
    }
    // The next search starts at 0-based index p, one past the last match's start, so overlapping
    // matches are tried as well.
    p = PosFrom16(upperItem, upperList, p);
  }
  return -1;
}

}  // namespace ds
