/*
 * Tests floating-point text conversion. It covers general-form output with 15 significant digits
 * and a switch to scientific form, and currency held as an integer scaled by 10000. It also covers
 * strict parsing with the settings' decimal separator or a fixed dot, pattern-driven FormatFloat
 * output, and half-to-even rounding. ExpectPatterns runs FormatFloat with default settings over
 * pattern, value and expected-text triples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

#include "platform/rtl/Rtl.h"
#include "platform/rtl/RtlFloat.h"

using namespace rtl;

TEST(FloatToStr, GeneralFormWith15Digits) {
  const TFormatSettings& fs = DefaultFormatSettings();
  struct Case {
    double v;
    const char* text;
  } cases[] = {{0, "0"},
               {-0.0, "0"},
               {1, "1"},
               {-2.5, "-2.5"},
               {1.0 / 3, "0.333333333333333"},
               {2.0 / 3, "0.666666666666667"},
               {0.1 + 0.2, "0.3"},
               {1e20, "1E20"},
               {1e15, "1E15"},
               {123456789012345, "123456789012345"},
               {1234567890123456, "1.23456789012346E15"},
               {0.0001, "0.0001"},
               {0.00001, "1E-5"},
               {1.5e-7, "1.5E-7"},
               {-1e-10, "-1E-10"},
               {100, "100"},
               {std::numeric_limits<double>::infinity(), "INF"},
               {-std::numeric_limits<double>::infinity(), "-INF"},
               {std::nan(""), "NAN"}};
  // Scientific form starts once the exponent reaches 15 or falls below -4. So 123456789012345
  // stays plain while 1e15 prints 1E15, and 0.0001 stays plain while 1e-5 does not. 0.1 + 0.2
  // prints 0.3 because only 15 digits are kept.
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.v, fs), c.text) << c.v;
  // Rounding to 7 digits hides the float's binary error.
  EXPECT_EQ(FloatToStrF(1.0f / 3, 7, fs), "0.3333333");
  TFormatSettings comma = fs;
  comma.DecimalSeparator = u',';
  EXPECT_EQ(FloatToStr(-1.25, comma), "-1,25");
  EXPECT_EQ(FloatToStr(1.5e-7, comma), "1,5E-7");
  // 12345 scaled by 10000 is 1.2345, and trailing zeros are dropped, so -25000 is -2.5. INT64_MIN
  // prints in full, without overflowing on negation.
  EXPECT_EQ(CurrToStr(12345, fs), "1.2345");
  EXPECT_EQ(CurrToStr(-25000, fs), "-2.5");
  EXPECT_EQ(CurrToStr(INT64_MIN, fs), "-922337203685477.5808");
}

TEST(StrToFloat, LocaleAndStandardReading) {
  TFormatSettings fs = DefaultFormatSettings();
  double v;
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {{"1.5", true, 1.5},  {" -2 ", true, -2},   {"+3.", true, 3}, {".5", true, 0.5},
               {"1e3", true, 1000}, {"1E-2", true, 0.01}, {"", false, 0},   {"-", false, 0},
               {"1,5", false, 0},   {"1.2.3", false, 0},  {"1e", false, 0}, {"1e999", false, 0},
               {"abc", false, 0},   {". ", false, 0}};
  for (const auto& c : cases) {
    // Apart from surrounding spaces, the whole text must be a number. A lone sign, a dot followed
    // by a space, a bare exponent marker or an exponent beyond the double's range all fail.
    EXPECT_EQ(TryStrToFloat(c.text, v, fs), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  try {
    StrToFloat("x1", fs);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'x1' is not a valid floating point value");
  }
  fs.DecimalSeparator = u',';
  EXPECT_TRUE(TryStrToFloat("1,5", v, fs));
  EXPECT_EQ(v, 1.5);
  // Once the separator is a comma, a dot is no longer accepted.
  EXPECT_FALSE(TryStrToFloat("1.5", v, fs));
  // TryValFloat reads a dot, not a comma, and allows leading but not trailing spaces.
  EXPECT_TRUE(TryValFloat("  -1.5e2", v));
  EXPECT_EQ(v, -150);
  EXPECT_FALSE(TryValFloat("1.5 ", v));
  EXPECT_FALSE(TryValFloat("1,5", v));
}

namespace {

struct PatternCase {
  const char* pattern;
  double v;
  const char* text;
};

void ExpectPatterns(std::initializer_list<PatternCase> cases) {
  for (const auto& c : cases)
    EXPECT_EQ(FormatFloat(c.pattern, c.v, DefaultFormatSettings()), c.text)
        << c.pattern << " " << c.v;
}

}  // namespace

TEST(FormatFloat, Patterns) {
  // 1.005 rounds up to 1.01 even though its double lies just below 1.005. Halves round away from
  // zero here, so 0.5 gives 1, unlike RoundHalfEven. A zero value with only # placeholders prints
  // nothing.
  ExpectPatterns({{"0.00", 1.005, "1.01"},
                  {"0.00", 2.5, "2.50"},
                  {"#.##", 0, ""},
                  {"0", 0.5, "1"},
                  {"0", -0.4, "0"},
                  {"#,##0", 1234567, "1,234,567"},
                  {"#,##0.0", -1234.56, "-1,234.6"},
                  {"000.0", 3.14159, "003.1"},
                  {"#", 12345.6, "12346"},
                  {"0.###", 1.23456, "1.235"},
                  {"0.0##", 1.2, "1.2"},
                  {"$#,##0.00", 9.5, "$9.50"},
                  {"0 'units'", 3, "3 units"},
                  {"\"<\"0\">\"", 7, "<7>"},
                  {"0;-0;'nil'", 0, "nil"},
                  {"0;;'nil'", -3, "-3"},
                  {"0.00;(0.00)", -1.5, "(1.50)"},
                  {"0.00E+00", 0, "0.00E+00"},
                  {"0.00E+00", -12345, "-1.23E+04"},
                  {"0.0e-00", 1.5e-7, "1.5e-07"},
                  {"00.0E+0", 123456, "12.3E+4"},
                  {"0", 1e18, "1E18"},
                  {"", 0.25, "0.25"},
                  {"0.0", 99.96, "100.0"},
                  {".00", 0.5, ".50"},
                  {"#,##0", 999, "999"},
                  {"#,##0", 1000, "1,000"},
                  {"0.00,", 1234.5, "1,234.50"}});  // a "," anywhere turns grouping on
}

TEST(FormatFloat, ManyPlaceholdersStayInBounds) {
  const TFormatSettings& fs = DefaultFormatSettings();
  // More digits than a double holds: the digits beyond are zeros.
  const std::string zeros(80, '0');
  // Digits past a double's precision are zeros. With 80 integer zeros, 2 takes the leading place
  // and the exponent becomes -79 to compensate.
  EXPECT_EQ(FormatFloat("0." + zeros + "E+0", 1.5, fs), "1.5" + zeros.substr(1) + "E+0");
  EXPECT_EQ(FormatFloat(zeros + "E+0", 2, fs), "2" + zeros.substr(1) + "E-79");
  EXPECT_EQ(FormatFloat("0." + zeros, 0.25, fs), "0.25" + zeros.substr(2));
  // A precision of 100 still prints 0.5 with no padding.
  EXPECT_EQ(FloatToStrF(0.5, 100, fs), "0.5");
}

TEST(FormatFloat, TextAfterTheExponentIsLiteral) {
  // Placeholders after the exponent's zeros are no digits: they are copied,
  // and nothing is read beyond the digits formatted.
  ExpectPatterns({{"0E+0####################", 1, "1E+0####################"},
                  {"0000000000000000E+0##", 1, "1000000000000000E-15##"},
                  {"00#0E-#0###0###0###", 0, "0000E0#0###0###0###"},
                  {"0.0E+00.00", 12345, "1.2E+04.00"},
                  {"0E+0,0", 1234, "1E+3,0"},
                  {"0E+0E+0", 5, "5E+0E+0"},
                  {"0E+0'#'0", 5, "5E+0#0"},
                  {"0.00E+00 kg", -0.5, "-5.00E-01 kg"},
                  {"0E-0;(0E-0#)", -27, "(3E1#)"},
                  {"#E+0#", 0, "E+0#"},
                  {"#,##0.0E+0#,#", 1234567, "1,234.6E+3#,#"}});
}

TEST(Rounding, HalfToEven) {
  struct Case {
    double v, r;
  } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2},  {-2.5, -2},    {-3.5, -4},
               {2.4, 2}, {2.6, 3}, {-0.4, 0}, {1e300, 1e300}};
  // Exact halves go to the even neighbour symmetrically for both signs, and an already integral
  // value such as 1e300 is returned unchanged.
  for (const auto& c : cases) EXPECT_EQ(RoundHalfEven(c.v), c.r) << c.v;
  int64_t out;
  // -9.2e18 fits in int64_t but 9.3e18 exceeds its maximum of about 9.22e18, so only the first
  // succeeds, and NaN fails.
  EXPECT_TRUE(TryRoundToInt64(-9.2e18, out));
  EXPECT_FALSE(TryRoundToInt64(9.3e18, out));
  EXPECT_FALSE(TryRoundToInt64(std::nan(""), out));
}
