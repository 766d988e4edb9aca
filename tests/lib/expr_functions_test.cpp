// The 54 built-in functions and their workers.

#include <cstdlib>
#include <string>

#include "tests/lib/ExprFixture.h"

// The fixture's clock stands at 15/03/2024 13:45:30.250, as DATE, NOW and FORMAT('zzz') show, and
// every row relative to today rests on it. Weeks follow ISO 8601: 1 January 2021 falls in week 53
// of the year before, and 30 December 2024 falls in week 1 of the next. DAYOFWEEK counts Sunday as
// 1, so 17 March 2024 gives 1 and the clock's Friday gives 6.
TEST_F(ExprTest, DateAndTimeFunctions) {
  // INCMONTH keeps the day where it can and otherwise takes the month's last day: 31 January plus
  // one month is 29 February in a leap year, and minus two months is 30 November. ENCODEDATE
  // rounds half to even, so 2.5 becomes 2 and 1.5 becomes 2. LASTWEEKDAY uses the DAYOFWEEK
  // numbering and counts today, so 6 is the clock's Friday, 1 the Sunday before and 7 the Saturday
  // before that. DAYSINMONTH keeps the century rule: 1900 gives 28, 2000 gives 29.
  const ExprCase cases[] = {
      {"DATE()", "Date:15/03/2024"},
      {"TIME()", "Date:13:45:30"},
      {"NOW()", "Date:15/03/2024 13:45:30"},
      {"FORMAT('zzz'; NOW())", "UnicodeString:250"},
      {"DAY(NOW())", "Word:15"},
      {"MONTH(NOW())", "Word:3"},
      {"YEAR(NOW())", "Word:2024"},
      {"WEEK(ENCODEDATE(2021; 1; 1))", "Word:53"},
      {"WEEK(ENCODEDATE(2024; 12; 30))", "Word:1"},
      {"WEEK(DATE())", "Word:11"},
      {"DAYOFWEEK(ENCODEDATE(2024; 3; 17))", "Word:1"},
      {"DAYOFWEEK(DATE())", "Word:6"},
      {"INCMONTH(ENCODEDATE(2024; 1; 31); 1)", "Date:29/02/2024"},
      {"INCMONTH(ENCODEDATE(2024; 1; 31); -2)", "Date:30/11/2023"},
      {"INCMONTH(NOW(); 12)", "Date:15/03/2025 13:45:30"},
      {"INCMONTH(DATE(); 100000)", "Error!Invalid argument to date encode"},
      {"ENCODEDATE(2024; 2; 29)", "Date:29/02/2024"},
      {"ENCODEDATE(2023; 2; 29)", "Error!Invalid argument to date encode"},
      {"ENCODEDATE(2024.4; 2.5; 1.5)", "Date:02/02/2024"},  // banker's rounding
      {"ENCODETIME(13; 5; 0)", "Date:13:05:00"},
      {"ENCODETIME(24; 0; 0)", "Error!Invalid argument to time encode"},
      {"LASTWEEKDAY(6)", "Date:15/03/2024"},
      {"LASTWEEKDAY(1)", "Date:10/03/2024"},
      {"LASTWEEKDAY(7)", "Date:09/03/2024"},
      {"LASTWEEKDAY(0)",
       "EExpr!Parameter 1 should be a day of week from 1 to 7. Value of parameter is 0."},
      {"LASTWEEKDAY(2.5)",
       "EExpr!Parameter 1 should be a day of week from 1 to 7. Value of parameter is 2.5."},
      {"DAYSINMONTH(2024; 2)", "Word:29"},
      {"DAYSINMONTH(1900; 2)", "Word:28"},
      {"DAYSINMONTH(2000; 2)", "Word:29"},
      {"DAYSINMONTH(2023; 4)", "Word:30"},
      {"DAYSINMONTH(2024; 13)", "Error!Invalid argument to date encode"},
      {"DAYSINMONTH(2024; 0)", "Error!Invalid argument to date encode"},
      {"DAY(100000000)", "Error!'100000000' is not a valid date and time"},
      {"DAY(-1.25)", "Word:29"},
  };
  // A serial too large for a date fails in the conversion, and the message quotes the number.
  EXPECT_EXPR_TABLE(cases);
}

// With the default settings, STRTONUM reads "," as a thousand separator and trims spaces. In these
// rows STRTODATE needs two separators of any non-digit kind. It reads a four-digit first part as
// the year and otherwise takes day, month, year, swapping day and month when the month would
// exceed 12: '12/25/2023' and '2023/25/12' both give 25 December. Dotted dates are respelled with
// slashes before the final check, as the '31/31/99' message shows.
TEST_F(ExprTest, ConvertFunctions) {
  // NUMTOSTR keeps 15 significant digits. So 1/3 shows fifteen threes, 0.1 + 0.2 shows 0.3, and
  // 1234567890123456 becomes 1.23456789012346E15. It switches to an exponent for 1E20 and for
  // 0.00001, but not for 0.0001.
  const ExprCase cases[] = {
      {"STRTONUM('12.5')", "Double:12.5"},
      {"STRTONUM('1,234.5')", "Double:1234.5"},
      {"STRTONUM(' 7 ')", "Double:7"},
      {"STRTONUM(5)", "Double:5"},
      {"STRTONUM('1e3')", "Double:1000"},
      {"STRTONUM('abc')", "Error!Invalid number abc."},
      {"STRTODATE('2023-05-07')", "Date:07/05/2023"},
      {"STRTODATE('2023/25/12')", "Date:25/12/2023"},
      {"STRTODATE('25/12/2023')", "Date:25/12/2023"},
      {"STRTODATE('12/25/2023')", "Date:25/12/2023"},
      {"STRTODATE('07.05.2023')", "Date:07/05/2023"},
      {"STRTODATE('1a2a3')", "Date:01/02/2003"},
      {"STRTODATE('7-5')", "Error!Cannot find two separators in the string."},
      {"STRTODATE('1.2')", "Error!Cannot find two separators in the string."},
      {"STRTODATE('2023-13-45')", "Error!Invalid argument to date encode"},
      {"STRTODATE('2023-x5-07')", "Error!'x5' is not a valid integer value"},
      {"STRTODATE('31.31.99')", "Error!'31/31/99' is not a valid date"},
      {"STRTOTIME('10:30')", "Date:10:30:00"},
      {"STRTOTIME('1:02:03 PM')", "Date:13:02:03"},
      {"STRTOTIME('25:00')", "Error!'25:00' is not a valid time"},
      {"NUMTOSTR(1 / 3)", "UnicodeString:0.333333333333333"},
      {"NUMTOSTR(100000000000000000000)", "UnicodeString:1E20"},
      {"NUMTOSTR(0.0001)", "UnicodeString:0.0001"},
      {"NUMTOSTR(0.00001)", "UnicodeString:1E-5"},
      {"NUMTOSTR(123456789012345)", "UnicodeString:123456789012345"},
      {"NUMTOSTR(1234567890123456)", "UnicodeString:1.23456789012346E15"},
      {"NUMTOSTR(0.1 + 0.2)", "UnicodeString:0.3"},
      {"NUMTOSTR(-2.5)", "UnicodeString:-2.5"},
      {"DATETOSTR(NOW())", "UnicodeString:15/03/2024"},
      {"TIMETOSTR(NOW())", "UnicodeString:13:45:30"},
      {"FORMAT('yyyy-mm-dd hh:nn:ss.zzz'; NOW())", "UnicodeString:2024-03-15 13:45:30.250"},
      {"FORMAT('dddd d mmmm yy, h:mm am/pm'; NOW())", "UnicodeString:Friday 15 March 24, 1:45 pm"},
      {"FORMAT('ddd mmm \"d\"'; NOW())", "UnicodeString:Fri Mar d"},
      {"FORMAT('c'; DATE())", "UnicodeString:15/03/2024"},
      {"FORMAT('#,##0.00'; 1234567.891)", "UnicodeString:1,234,567.89"},
      {"FORMAT('0.00'; -0.001)", "UnicodeString:0.00"},
      {"FORMAT('0.00'; 2.675)", "UnicodeString:2.68"},
      {"FORMAT('0.000'; 2.5)", "UnicodeString:2.500"},
      {"FORMAT('0.##'; 1.5)", "UnicodeString:1.5"},
      {"FORMAT('#.##'; 0.5)", "UnicodeString:.5"},
      {"FORMAT('00000'; 42)", "UnicodeString:00042"},
      {"FORMAT('0'; -7.5)", "UnicodeString:-8"},
      {"FORMAT('0.0;(0.0);zero'; -2.25)", "UnicodeString:(2.3)"},
      {"FORMAT('0.0;(0.0);zero'; 0)", "UnicodeString:zero"},
      {"FORMAT('0.00E+00'; 12345)", "UnicodeString:1.23E+04"},
      {"FORMAT('0.0E-0'; 0.00012)", "UnicodeString:1.2E-4"},
      {"FORMAT('''#''0'; 5)", "UnicodeString:#5"},
      {"FORMAT(''; 2.5)", "UnicodeString:2.5"},
      {"LEN(FORMAT('0.' + STRINGOFCHAR('0'; 80) + 'E+0'; 1))", "Integer:85"},
      {"FORMAT('0'; LEN('abc'))", "UnicodeString:3"},
      {"FORMAT('0'; 'abc')", "UnicodeString:abc"},
      {"FORMAT('0'; TRUE)", "Boolean:True"},
  };
  // FORMAT rounds half away from zero on the decimal value, so 2.675 gives 2.68 and -7.5 gives -8.
  // It drops the sign when the rounded value is zero, as -0.001 shows. With three sections, the
  // second serves negatives and the third serves zero, so -2.25 becomes (2.3). The long row is
  // "1." plus 80 zeros plus "E+0", that is 2 + 80 + 3 = 85 characters. Text and Boolean values
  // come back unchanged, kind included.
  EXPECT_EXPR_TABLE(cases);
}

// The settings set here are what the conversions below read: "," is the decimal separator and "."
// is both the thousand and the date separator. STRTONUM takes the right-most of "." and "," as the
// decimal point, so both spellings of 1234.56 parse. A lone "." in '12.5' still counts as decimal,
// while two dots with no comma fail.
TEST_F(ExprTest, LocaleSeparators) {
  rtl::TFormatSettings fs = rtl::DefaultFormatSettings();
  fs.DecimalSeparator = u',';
  fs.ThousandSeparator = u'.';
  fs.DateSeparator = u'.';
  fs.ShortDateFormat = "d.m.yyyy";
  rtl::SetFormatSettings(fs);
  // Dates now read and show day first with "." between parts. A two-part literal takes the clock's
  // year. Two-digit years 49 and 73 land in the 2000s, and 74 lands in the 1900s.
  const ExprCase cases[] = {
      {"STRTONUM('1.234,56')", "Double:1234,56"},
      {"STRTONUM('1,234.56')", "Double:1234,56"},
      {"STRTONUM('12.5')", "Double:12,5"},
      {"STRTONUM('1.234.567')", "Error!Invalid number 1,234.567."},
      {"NUMTOSTR(1.5)", "UnicodeString:1,5"},
      {"FORMAT('#,##0.00'; 1234.5)", "UnicodeString:1.234,50"},
      {"STRTODATE('7/5/2023')", "Date:7.5.2023"},
      {"\"7.5.2023\" + 1", "Date:8.5.2023"},
      {"\"7.5\"", "Date:7.5.2024"},  // two parts: the current year
      {"\"7.5.49\"", "Date:7.5.2049"},
      {"\"7.5.74\"", "Date:7.5.1974"},
      {"\"7.5.73\"", "Date:7.5.2073"},
  };
  EXPECT_EXPR_TABLE(cases);
}

// CHR(321) gives the same letter as CHR(65), 321 - 256 = 65. COPY counts from 1, treats 0 as 1 and
// stops at the end, so ('abc'; 2; 10) is 'bc'. POS is case-sensitive and gives 0 for an empty
// needle, and it finds matches that start inside a partial one, such as 'abab' at 4 in 'abaabab'.
// STRINGOFCHAR repeats the text's first character, and a length too large to allocate fails with
// the out-of-memory error.
TEST_F(ExprTest, StringFunctions) {
  // INCSTRING adds one at the right-most digit or letter and carries leftwards, so 'A9' becomes
  // 'B0' and 'AZ' becomes 'BA'. Other characters are skipped, so 'x-9' becomes 'y-0'. When the
  // carry leaves the front, digits grow a leading 1 ('99' to '100'), while letters grow at the end
  // ('Z' to 'ZA', 'zz' to 'zaa'). A text without digits or letters gets 'A' in front, and an empty
  // text gives '00001'.
  const ExprCase cases[] = {
      {"NEWLINE()", "UnicodeString:\r\n"},
      {"UTF8DECODE('\xC3\x84\xC5\xA4')",
       "OleStr:\xC4\x8D"},  // CP1250 bytes C4 8D are UTF-8 for U+010D
      {"UTF8DECODE('abc')", "OleStr:abc"},
      {"CHR(65)", "UnicodeString:A"},
      {"CHR(321)", "UnicodeString:A"},
      {"CHR(233)", "UnicodeString:\xC3\xA9"},
      {"UPPER('\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88')",
       "UnicodeString:\xC5\xBDLU\xC5\xA4OU\xC4\x8CK\xC3\x9D K\xC5\xAE\xC5\x87"},
      {"LOWER('ABC \xC3\x89')", "UnicodeString:abc \xC3\xA9"},
      {"COPY('abcdef'; 2; 3)", "UnicodeString:bcd"},
      {"COPY('abc'; 0; 2)", "UnicodeString:ab"},
      {"COPY('abc'; 2; 10)", "UnicodeString:bc"},
      {"COPY('abc'; 4; 1)", "UnicodeString:"},
      {"COPY('abc'; 1; 0)", "UnicodeString:"},
      {"COPY('a\xF0\x9F\x98\x80z'; 4; 1)", "UnicodeString:z"},  // UTF-16 units
      {"POS('b'; 'abc')", "Integer:2"},
      {"POS(''; 'abc')", "Integer:0"},
      {"POS('B'; 'abc')", "Integer:0"},
      {"POS('z'; '\xF0\x9F\x98\x80z')", "Integer:3"},
      {"POS('aab'; 'aaab')", "Integer:2"},
      {"POS('abab'; 'abaabab')", "Integer:4"},
      {"POS('abc'; 'ab')", "Integer:0"},
      {"STRINGOFCHAR('xy'; 3)", "UnicodeString:xxx"},
      {"STRINGOFCHAR(''; 3)", "UnicodeString:"},
      {"STRINGOFCHAR('a'; 0)", "UnicodeString:"},
      {"STRINGOFCHAR('a'; 2000000000)", "Error!Out of memory"},
      {"REPLACE(STRINGOFCHAR('a'; 1000000); 'A'; STRINGOFCHAR('b'; 100))", "Error!Out of memory"},
      {"TRIM('  a b \t')", "UnicodeString:a b"},
      {"LEN('abc')", "Integer:3"},
      {"LEN('\xF0\x9F\x98\x80')", "Integer:2"},
      {"LEN('')", "Integer:0"},
      {"INCSTRING('A9')", "UnicodeString:B0"},
      {"INCSTRING('99')", "UnicodeString:100"},
      {"INCSTRING('AZ')", "UnicodeString:BA"},
      {"INCSTRING('Z')", "UnicodeString:ZA"},
      {"INCSTRING('zz')", "UnicodeString:zaa"},
      {"INCSTRING('x-9')", "UnicodeString:y-0"},
      {"INCSTRING('-')", "UnicodeString:A-"},
      {"INCSTRING('')", "UnicodeString:00001"},
      {"REPLACE('Hello hello'; 'HELLO'; 'bye')", "UnicodeString:bye bye"},
      {"REPLACE('abc'; ''; 'x')", "UnicodeString:abc"},
      {"REPLACE('aaa'; 'aa'; 'b')", "UnicodeString:ba"},
      {"REPLACE('ababab'; 'abab'; 'x')", "UnicodeString:xab"},
      {"REPLACE('aaAabAAB'; 'aab'; '.')", "UnicodeString:aa.."},
      {"REPLACE('xyz'; 'xyz!'; '-')", "UnicodeString:xyz"},
      // long repetitive texts are searched in one pass
      {"LEN(REPLACE(STRINGOFCHAR('a'; 2000000); STRINGOFCHAR('a'; 1000000) + 'b'; 'x'))",
       "Integer:2000000"},
      {"POS(STRINGOFCHAR('a'; 1000000) + 'b'; STRINGOFCHAR('a'; 2000000) + 'b')",
       "Integer:1000001"},
      {"REPLACE('\xC4\x8D\x61\xC4\x8C'; '\xC4\x8C'; '-')", "UnicodeString:-a-"},
      {"CSVCOL('a;b;;c'; 2; ';')", "UnicodeString:"},
      {"CSVCOL('a;b;;c'; 3; ';')", "UnicodeString:c"},
      {"CSVCOL('a;b'; 5; ';')", "UnicodeString:"},
      {"CSVCOL('a;b'; 0; ';;')", "UnicodeString:a;b"},
      {"CSVCOL('a;b'; -1; ';')", "UnicodeString:"},
      {"CSVCOL('a,\"b,c\"'; 1; ',')", "UnicodeString:\"b"},
      {"URLENCODE('a b&\xC3\xBC')", "String:a%20b%26%C3%BC"},
      {"URLENCODE('-_.!~*''()')", "String:-_.!~*'()"},
      {"QUOTE('a;b')", "UnicodeString:a\\;b"},
      {"QUOTE('it''s 50%')", "UnicodeString:it\\'s 50\\%"},
      {"QUOTE('\"x\\\\ y')", "UnicodeString:\\\"x\\\\\\\\ y"},
      {"CAPITALIZE('\xC3\xA9lan vital')", "UnicodeString:\xC3\xA9lan Vital"},
      {"CAPITALIZE('HELLO wORLD')", "UnicodeString:Hello World"},
      {"CAPITALIZE('a  \xC5\xBEluty')", "UnicodeString:A  \xC5\xBDluty"},
      {"CAPITALIZE('')", "UnicodeString:"},
  };
  // REPLACE ignores case and scans left to right without overlap. So 'aaa' with 'aa' gives 'ba',
  // and in 'aaAabAAB' the pattern 'aab' matches 'Aab' at the third character and 'AAB' at the end,
  // giving 'aa..'. CSVCOL counts columns from 0, so in 'a;b;;c' column 2 is empty and column 3 is
  // 'c'. Quotes get no special treatment, and a text without the delimiter is column 0 whole.
  // URLENCODE answers the String kind, and QUOTE puts a backslash before each special character.
  EXPECT_EXPR_TABLE(cases);
}

TEST_F(ExprTest, GuidIsFreshAndWellFormed) {
  const std::string a = Show("GUID()"), b = Show("GUID()");
  const std::string prefix = "UnicodeString:";
  // 38 characters are 32 hex digits, 4 hyphens and 2 braces.
  ASSERT_EQ(a.size(), prefix.size() + 38) << a;
  const std::string g = a.substr(prefix.size());
  for (size_t i = 0; i < g.size(); ++i) {
    const char c = g[i];
    if (i == 0)
      EXPECT_EQ(c, '{');
    else if (i == 37)
      EXPECT_EQ(c, '}');
    else if (i == 9 || i == 14 || i == 19 || i == 24)
      EXPECT_EQ(c, '-');
    else
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << g;
  }
  EXPECT_EQ(g[15], '4');  // version 4
  // Two calls in a row must differ, so each evaluation draws a fresh value.
  EXPECT_NE(a, b);
}

// ABS answers Double even for an integer. DIV and MOD round their operands to whole numbers first
// and then truncate toward zero. So DIV(7.6; 2) is DIV(8; 2) = 4, MOD takes the dividend's sign,
// and MOD(1; 0.4) fails because 0.4 rounds to 0.
TEST_F(ExprTest, MathFunctions) {
  // ROUND keeps two decimals with ties to even, so 0.125 gives 0.12 and 0.375 gives 0.38. -1.005
  // gives -1 because the nearest double lies just short of 1.005 in magnitude. CEIL and FLOOR
  // answer Integer and overflow beyond its range, while TRUNC answers Int64. ROUNDTO rounds half
  // to even at the given power of ten: 1234567 at 3 gives 1235000, and 1.25 at -1 gives 1.2.
  const ExprCase cases[] = {
      {"ABS(-2)", "Double:2"},
      {"ABS(LEN('ab'))", "Double:2"},
      {"DIV(7; 2)", "Integer:3"},
      {"DIV(-7; 2)", "Integer:-3"},
      {"DIV(7.6; 2)", "Integer:4"},
      {"MOD(-7; 2)", "Integer:-1"},
      {"MOD(7; -2)", "Integer:1"},
      {"DIV(1; 0)", "Error!Division by zero"},
      {"MOD(1; 0.4)", "Error!Division by zero"},
      {"DIV(100000000000000000000; 1)",
       "Error!Overflow while converting variant of type (Double) into type (Int64)"},
      {"ROUND(0.125)", "Double:0.12"},
      {"ROUND(0.375)", "Double:0.38"},
      {"ROUND(-1.005)", "Double:-1"},
      {"ROUND(2)", "Double:2"},
      {"CEIL(1.2)", "Integer:2"},
      {"CEIL(-1.2)", "Integer:-1"},
      {"FLOOR(-1.2)", "Integer:-2"},
      {"FLOOR(10000000000)",
       "Error!Overflow while converting variant of type (Double) into type (Integer)"},
      {"TRUNC(-2.7)", "Int64:-2"},
      {"TRUNC(10000000000.9)", "Int64:10000000000"},
      {"ROUNDTO(1234567; 3)", "Double:1235000"},
      {"ROUNDTO(2.5; 0)", "Double:2"},
      {"ROUNDTO(3.5; 0)", "Double:4"},
      {"ROUNDTO(1.25; -1)", "Double:1.2"},
      {"ROUNDTO(5; 40)", "Double:0"},
      // a power of ten beyond the double range: no "NAN" result
      {"ROUNDTO(5; 400)", "Error!Floating point overflow"},
      {"ROUNDTO(12345; -400)", "Error!Floating point overflow"},
      {"RANDOM(1)", "Integer:0"},
      {"RANDOM(0)", "Integer:0"},
      {"RANDOM(10000000000)",
       "Error!Overflow while converting variant of type (Double) into type (Integer)"},
  };
  EXPECT_EXPR_TABLE(cases);
}

TEST_F(ExprTest, RandomStaysInRange) {
  TdsRPNExpr e;
  e.SetEnvironment(&env);
  e.SetExpression("RANDOM(6)");
  e.Prepare();
  bool seen[6] = {};
  // Each of the 600 draws from RANDOM(6) must lie from 0 to 5, and every one of the six values
  // must turn up at least once.
  for (int i = 0; i < 600; ++i) {
    int32_t r = e.GetValue().ToInt32();
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 6);
    seen[r] = true;
  }
  for (bool s : seen) EXPECT_TRUE(s);
}

TEST_F(ExprTest, SystemFunctions) {
  // The process environment is set before ENVVAR reads it, and a name that is not set yields empty
  // text rather than an error.
  setenv("STENDAR_EXPR_TEST", "value", 1);
  unsetenv("STENDAR_EXPR_UNSET");
  // CHECKDIGIT gives '0' for empty text and fails on a non-digit, quoting that character.
  const ExprCase cases[] = {
      {"CHECKDIGIT('400638133393')", "UnicodeString:1"},
      {"CHECKDIGIT('')", "UnicodeString:0"},
      {"CHECKDIGIT('9')", "UnicodeString:3"},
      {"CHECKDIGIT('12a')", "Error!'a' is not a valid integer value"},
      {"ENVVAR('STENDAR_EXPR_TEST')", "UnicodeString:value"},
      {"ENVVAR('STENDAR_EXPR_UNSET')", "UnicodeString:"},
  };
  EXPECT_EXPR_TABLE(cases);
}

// Each row fixes the metadata that a function class reports, and it checks that FindClass returns
// that very class for the name. In the type strings, D, N, S and B are the DateTime, Number,
// String and Boolean checks whose messages ParameterChecks shows. One letter stands for each
// parameter, matching CSVCOL's three slots in EnvironmentRegistry.
TEST_F(ExprTest, ClassFunctionsDescribeEachFunction) {
  struct Row {
    TRPNFunctionClass cls;
    const char *name, *types, *group, *paramNames, *description;
  };
  const Row rows[] = {
      {TIfFunction::Class(), "IF", "BAA", "Logical", "logicaltest; value if true; value if false",
       "Returns one value if a condition you specify evaluates to TRUE and another value if it "
       "evaluates to FALSE."},
      {TDateFunction::Class(), "DATE", "", "Date & Time", "", "Returns current date."},
      {TTimeFunction::Class(), "TIME", "", "Date & Time", "", "Returns current time."},
      {TNowFunction::Class(), "NOW", "", "Date & Time", "", "Returns current date and time."},
      {TDayFunction::Class(), "DAY", "D", "Date & Time", "date",
       "Extracts day from the given date."},
      {TWeekFunction::Class(), "WEEK", "D", "Date & Time", "date",
       "Extracts week from the given date."},
      {TMonthFunction::Class(), "MONTH", "D", "Date & Time", "date",
       "Extracts month from the given date."},
      {TYearFunction::Class(), "YEAR", "D", "Date & Time", "date",
       "Extracts year from the given date."},
      {TIncMonthFunction::Class(), "INCMONTH", "DN", "Date & Time", "month; number",
       "Return date that is number of months greater then the passed date."},
      {TEncodeDateFunction::Class(), "ENCODEDATE", "NNN", "Date & Time", "year; month; day",
       "Returns date encoded from the given year, month and day."},
      {TEncodeTimeFunction::Class(), "ENCODETIME", "NNN", "Date & Time", "hour; minutes; seconds",
       "Returns time encoded from the given hour, minutes and seconds."},
      {TDayOfWeekFunction::Class(), "DAYOFWEEK", "D", "Date & Time", "date",
       "Returs which day of week is given date."},
      {TLastWeekDayFunction::Class(), "LASTWEEKDAY", "N", "Date & Time",
       "week day (0-Monday, 1-Tuesday,...6-Sunday", "Returns date of the last given week day"},
      {TDaysInMonthFunction::Class(), "DAYSINMONTH", "NN", "Date & Time", "year; month",
       "Returns number of days in the given year and month."},
      {TStrToNumFunction::Class(), "STRTONUM", "V", "Convert", "", "Converts string to number."},
      {TStrToDateFunction::Class(), "STRTODATE", "S", "Convert", "", "Converts string to date."},
      {TStrToTimeFunction::Class(), "STRTOTIME", "S", "Convert", "", "Converts string to time."},
      {TNumToStrFunction::Class(), "NUMTOSTR", "N", "Convert", "number",
       "Converts number to string."},
      {TDateToStrFunction::Class(), "DATETOSTR", "D", "Convert", "date",
       "Converts date to string."},
      {TTimeToStrFunction::Class(), "TIMETOSTR", "D", "Convert", "time",
       "Converts time to string."},
      {TFormatFunction::Class(), "FORMAT", "SV", "Convert", "format; value",
       "Formats given value with given format."},
      {TNewLineFunction::Class(), "NEWLINE", "", "String", "", "Inserts new line."},
      {TUTF8DecodeFunction::Class(), "UTF8DECODE", "S", "String", "utf-8 string",
       "Decodes utf-8 string."},
      {TChrFunction::Class(), "CHR", "N", "String", "ascii code",
       "Returns charecter with given ascii code."},
      {TUpperFunction::Class(), "UPPER", "S", "String", "", "Converts given string to upper case."},
      {TLowerFunction::Class(), "LOWER", "S", "String", "", "Converts given string to lower case."},
      {TCopyFunction::Class(), "COPY", "SNN", "String", "string; index; length",
       "Returns substring of the given string, starting at index and with given length."},
      {TPosFunction::Class(), "POS", "SS", "String", "substring; string",
       "Returns the position of the given substring in the given string. If not found function "
       "retuns 0."},
      {TStringOfCharFunction::Class(), "STRINGOFCHAR", "SN", "String", "character; length",
       "Returns string of the given length with given characters."},
      {TTrimFunction::Class(), "TRIM", "S", "String", "", "Trims the given string."},
      {TLenFunction::Class(), "LEN", "S", "String", "", "Returns the length of the given string."},
      {TIncStringFunction::Class(), "INCSTRING", "S", "String", "", "Increments given string."},
      {TReplaceFunction::Class(), "REPLACE", "SSS", "String", "string; old string; new string",
       "Replaces all occurences of the old string with new string in the given string."},
      {TCsvColFunction::Class(), "CSVCOL", "SNS", "String", "string; col; delimiter",
       "Gets the value of the csv column."},
      {TUrlEncodeFunction::Class(), "URLENCODE", "S", "String", "string",
       "Encode string for the url."},
      {TQuoteFunction::Class(), "QUOTE", "S", "String", "string", "Quote string."},
      {TCapitalizeFunction::Class(), "CAPITALIZE", "S", "String", "string",
       "Capitalize every word."},
      {TGuidFunction::Class(), "GUID", "", "String", "", "Returns globally unique identifier."},
      {TAbsFunction::Class(), "ABS", "N", "Math", "",
       "Returns absolute value for the given number."},
      {TDivFunction::Class(), "DIV", "NN", "Math", "dividend; divisor",
       "Returns the whole number result of dividing the dividend by the divisor."},
      {TModFunction::Class(), "MOD", "NN", "Math", "dividend; divisor",
       "Returns the remainder from dividing the dividend by the divisor."},
      {TRoundFunction::Class(), "ROUND", "N", "Math", "",
       "Round given number to two decimal places."},
      {TCeilFunction::Class(), "CEIL", "N", "Math", "",
       "Rounds variables up toward positive infinity."},
      {TFloorFunction::Class(), "FLOOR", "N", "Math", "",
       "Rounds variables toward negative infinity."},
      {TTruncFunction::Class(), "TRUNC", "N", "Math", "", "Return integer part of the number."},
      {TRoundToFunction::Class(), "ROUNDTO", "NN", "Math", "",
       "Rounds a floating-point value to a specified digit or power of ten using \"Banker's "
       "rounding\"."},
      {TRandomFunction::Class(), "RANDOM", "N", "Math", "",
       "Returns random number in the range from 0 to the given number."},
      {TSumFunction::Class(), "SUM", "N", "Math", "", "Returns the sum of all given values"},
      {TCountFunction::Class(), "COUNT", "N", "Math", "", "Counts given values"},
      {TMaxFunction::Class(), "MAX", "N", "Math", "", "Returns max value of all the given values."},
      {TMinFunction::Class(), "MIN", "N", "Math", "", "Returns min value of all the given values."},
      {TAverageFunction::Class(), "AVERAGE", "N", "Math", "",
       "Returns average of all the given values."},
      {TCheckDigitFunction::Class(), "CHECKDIGIT", "S", "System", "",
       "Calculates the check digit."},
      {TEnvVarFunction::Class(), "ENVVAR", "S", "System", "",
       "Returns the value of the given environment variable name."},
  };
  // One row for each of the 54 functions that the fixture's environment lists.
  EXPECT_EQ(std::size(rows), 54u);
  for (const Row& r : rows) {
    EXPECT_EQ(r.cls->FunctionName(), r.name);
    EXPECT_EQ(r.cls->ParamTypes(), r.types) << r.name;
    EXPECT_EQ(r.cls->Group(), r.group) << r.name;
    EXPECT_EQ(r.cls->ParamNames(), r.paramNames) << r.name;
    EXPECT_EQ(r.cls->Description(), r.description) << r.name;
    EXPECT_EQ(env.FindClass(r.name), r.cls) << r.name;
  }
  // Texts as the function list shows them, their spelling included.
  EXPECT_EQ(TDayOfWeekFunction::Class()->Description(), "Returs which day of week is given date.");
  EXPECT_EQ(TChrFunction::Class()->Description(), "Returns charecter with given ascii code.");
  EXPECT_EQ(TIncMonthFunction::Class()->Description(),
            "Return date that is number of months greater then the passed date.");
  EXPECT_EQ(TPosFunction::Class()->Description(),
            "Returns the position of the given substring in the given string. If not found "
            "function retuns 0.");
  EXPECT_EQ(TReplaceFunction::Class()->Description(),
            "Replaces all occurences of the old string with new string in the given string.");
  EXPECT_EQ(TLastWeekDayFunction::Class()->ParamNames(),
            "week day (0-Monday, 1-Tuesday,...6-Sunday");
  EXPECT_EQ(TLastWeekDayFunction::Class()->Description(),
            "Returns date of the last given week day");
  EXPECT_EQ(TRoundToFunction::Class()->Description(),
            "Rounds a floating-point value to a specified digit or power of ten using \"Banker's "
            "rounding\".");
  EXPECT_EQ(TIfFunction::Class()->ParamNames(), "logicaltest; value if true; value if false");
  EXPECT_EQ(TSumFunction::Class()->Description(), "Returns the sum of all given values");
  EXPECT_EQ(TCountFunction::Class()->Description(), "Counts given values");
  EXPECT_EQ(TCsvColFunction::Class()->ParamNames(), "string; col; delimiter");
  EXPECT_EQ(TEncodeTimeFunction::Class()->ParamNames(), "hour; minutes; seconds");
  EXPECT_EQ(TUTF8DecodeFunction::Class()->ParamNames(), "utf-8 string");
  EXPECT_EQ(TStrToNumFunction::Class()->ParamNames(), "");
}

TEST_F(ExprTest, Workers) {
  // 2100 is a century year not divisible by 400, so its February has 28 days.
  EXPECT_EQ(MonthDayCount(2024, 2), 29);
  EXPECT_EQ(MonthDayCount(2100, 2), 28);
  EXPECT_TRUE(IsUrlSafeChar('~'));
  EXPECT_FALSE(IsUrlSafeChar(' '));
  EXPECT_EQ(UrlEncodeUtf8("a b"), "a%20b");
  // An empty first argument yields the second one.
  EXPECT_EQ(IncString("", "X"), "X");
  // A year-first text gives the same serial that EncodeDate builds from its parts.
  EXPECT_EQ(LenientStrToDate("2023-05-07"), rtl::EncodeDate(2023, 5, 7));
  EXPECT_EQ(LenientStrToFloat("1,5"), 1.5);  // "," is the thousand separator and the right-most
}
