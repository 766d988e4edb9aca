/*
 * Table tests of three string helpers: ReplaceAll with lists of old and new patterns in one
 * left-to-right pass, PosFrom as a one-based search from an offset counted in UTF-16 units, and
 * DelimitedItemIndex finding a whole list element regardless of case. Each failing row prints its
 * input.
 */
#include <gtest/gtest.h>

#include "lib/dsStringUtils.h"

using ds::DelimitedItemIndex;
using ds::PosFrom;
using ds::ReplaceAll;

// At each position the old patterns are tried in list order; the first that fits is replaced and
// the scan resumes after the matched text, so output is never scanned again. A missing new pattern
// removes the match, and empty old patterns are skipped.
TEST(ReplaceAll, OnePassFirstPatternWins) {
  using V = std::vector<std::string>;
  struct Case {
    const char* s;
    V olds, news;
    bool ignoreCase;
    const char* want;
  } cases[] = {
      {"abc", {"b", "bc"}, {"X", "Y"}, false, "aXc"},  // first matching pattern wins
      {"a-b-c", {"-"}, {}, false, "abc"},              // no new pattern: removal
      {"aaa", {"aa"}, {"b"}, false, "ba"},             // matched text is consumed
      {"x", {"xy"}, {"Q"}, false, "x"},                // a pattern that does not fit
      {"ABC", {"b"}, {"x"}, true, "AxC"},
      {"ABC", {"b"}, {"x"}, false, "ABC"},
      {"abc", {"B"}, {"x"}, true, "axc"},
      {"a@b`c", {"@", "`"}, {"1", "2"}, true, "a1b2c"},
      {"Ä", {"ä"}, {"x"}, true, "Ä"},  // only ASCII letters fold
      {"", {"a"}, {"b"}, false, ""},
      {"abc", {}, {}, false, "abc"},
      {"ab", {"a", "b"}, {"b", "c"}, false, "bc"},  // replacements are not scanned again
      {"a\"b\\c", {"\\", "\""}, {"\\\\", "\\\""}, false, "a\\\"b\\\\c"},
      {"xyz", {"y"}, {""}, false, "xz"},  // empty new pattern
      {"žluťoučký", {"ť", "ž"}, {"t", "z"}, false, "zlutoučký"},
      {"abc", {"", "b"}, {"E", "X"}, false, "aXc"},  // empty old pattern skipped
      {"abc", {""}, {"E"}, false, "abc"},
      {"aAaA", {"A"}, {"-"}, true, "----"},
      {"end.", {"."}, {"!"}, false, "end!"},  // match at the very end
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplaceAll(c.s, c.olds, c.news, c.ignoreCase), c.want) << c.s;
}

// Each of the 100000 quotes gains a backslash, giving a result of 300000 characters that must
// match exactly.
TEST(ReplaceAll, LongInputManyReplacements) {
  std::string s, want;
  for (int i = 0; i < 100000; ++i) {
    s += "a\"";
    want += "a\\\"";
  }
  EXPECT_EQ(ReplaceAll(s, {"\""}, {"\\\""}, false), want);
}

// The offset is the number of UTF-16 units skipped before searching, and the result is one-based
// from the start of the string. For "abab", skipping 2 finds the b at 4 and skipping 4 gives 0. An
// offset past the end or below zero, an empty pattern or an empty text also gives 0.
TEST(PosFrom, CountsFromOffset) {
  struct Case {
    const char* sub;
    const char* s;
    int offset, want;
  } cases[] = {
      {"b", "abab", 2, 4},
      {"b", "abab", 4, 0},
      {"b", "abab", 0, 2},
      {"b", "abab", 1, 2},
      {"", "abab", 0, 0},
      {"b", "", 0, 0},
      {"x", "abab", 0, 0},
      {"b", "abab", 9, 0},
      {"b", "abab", -1, 0},
      {"ab", "abab", 1, 3},
      // Positions count UTF-16 units: "č" is one, the emoji two.
      {"b", "čab", 0, 3},
      {"b",
       "\xF0\x9F\x98\x80"
       "ab",
       0, 4},
      {"b",
       "\xF0\x9F\x98\x80"
       "ab",
       3, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PosFrom(c.sub, c.s, c.offset), c.want) << c.sub << " in " << c.s << " @" << c.offset;
}

// An item matches only a whole element between delimiters, compared without case, and the first
// such element wins. An empty item gives -1. Only the delimiter passed in separates, so any other
// separator is part of the element's text. An item that spans a delimiter matches at the element
// where it starts.
TEST(DelimitedItemIndex, WholeElementsIgnoringCase) {
  struct Case {
    const char* list;
    char32_t delim;
    const char* item;
    int want;
  } cases[] = {
      {"Name;Qty;Price", ';', "qty", 1},
      {"Name;Qty;Price", ';', "Pri", -1},
      {"Name;Qty;Price", ';', "name", 0},
      {"Name;Qty;Price", ';', "PRICE", 2},
      {"Name;Qty;Price", ';', "", -1},
      {"ab;b", ';', "b", 1},  // the b inside ab is skipped
      {"", ';', "a", -1},
      {"a", ';', "a", 0},
      {"a;;b", ';', "b", 2},
      {"x;ab;b;ab", ';', "ab", 1},
      {"Čas;Žena", ';', "žena", 1},  // non-ASCII letters fold too
      {"a,b;c", ';', "b", -1},
      {"a,b;c", ',', "b;c", 1},
      {"Qty;Qty", ';', "qty", 0},
      {"Name;Qty", ';', "Name;Qty", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DelimitedItemIndex(c.list, c.delim, c.item), c.want) << c.list << " / " << c.item;
}
