/*
 * Checks the runtime helpers against the platform's behaviour: integer parsing and its exact error
 * text, ASCII-only versus full case mapping, UTF-8 and UTF-16 conversion, day-number dates with
 * format patterns, and splitting text on any kind of line break.
 */
#include "platform/rtl/Rtl.h"

#include <gtest/gtest.h>

using namespace rtl;

TEST(StrToInt, AcceptsThePlatformForms) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {{"0", 0},
               {" 12", 12},
               {"-7", -7},
               {"+5", 5},
               {"$1F", 31},
               {"0x10", 16},
               {"2147483647", 2147483647},
               {"-2147483648", INT32_MIN},
               {"$FFFFFFFF", -1}};
  // "$" and "0x" both mark hexadecimal, and a hex value wraps into the signed range, so eight F
  // digits give -1.
  for (const auto& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
}

TEST(StrToInt, RejectsWithThePlatformMessage) {
  for (const char* bad :
       {"", " ", "12 ", " 12 ", "1\t", "1a", "2147483648", "-2147483649", "$", "--1", "1.0"}) {
    try {
      StrToInt(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(bad) + "' is not a valid integer value");
    }
  }
}

TEST(CaseMapping, AsciiAndUnicode) {
  EXPECT_EQ(UpperCase("abcč"), "ABCč");
  EXPECT_EQ(AnsiUpperCase("abcčšž"), "ABCČŠŽ");
  EXPECT_TRUE(AnsiSameText("Žluť", "žLUŤ"));
  EXPECT_TRUE(SameText("Win", "wIN"));
  EXPECT_EQ(Trim(" \t x \r\n"), "x");
}

TEST(Utf, CountsUtf16Units) {
  // The four-byte UTF-8 sequence needs a surrogate pair, so one ASCII letter plus it counts 1 + 2
  // = 3 units; an invalid byte becomes one replacement unit.
  EXPECT_EQ(Utf16Length("a\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("ř\xF0\x9F\x98\x80")), "ř\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToUtf16("\xFF"), std::u16string(1, u'\xFFFD'));
}

TEST(DateTime, EncodeDecodeAndFormat) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
  TDateTime dt = EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7, 89);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", dt), "2026-03-04 05:06:07");
  EXPECT_EQ(FormatDateTime("d.m.yy h:mm zzz", dt), "4.3.26 5:06 089");
  EXPECT_EQ(FormatDateTime("'at' hh", dt), "at 05");
  EXPECT_THROW(EncodeDate(2025, 2, 29), EConvertError);
}

TEST(Lines, SplitAndJoin) {
  using V = std::vector<std::string>;
  // CR LF, a lone CR and a lone LF each end one line; a final break adds no empty line, but two
  // breaks in a row do.
  EXPECT_EQ(SplitLines("a\r\nb\rc\nd"), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\r\n"), (V{"a"}));
  EXPECT_EQ(SplitLines("a\n\nb"), (V{"a", "", "b"}));
  EXPECT_EQ(SplitLines(""), V{});
  EXPECT_EQ(JoinLines({"a", ""}), "a\r\n\r\n");
}
