/*
 * Tests the date/time routines. It covers formatting with pattern letters, separators and AM/PM
 * markers, parsing dates and times under different short-date orders, and calendar helpers for
 * weekday, week number and month stepping. A fixture installs a fixed clock so Now() and defaulted
 * years are predictable, and resets it with nullptr afterwards. The fixture also supplies default
 * format settings and a sample instant of 2024-03-05 07:08:09.012.
 */
#include <gtest/gtest.h>

#include "platform/rtl/RtlDateTime.h"

using namespace rtl;

namespace {
class RtlDateTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed instant, 2024-03-15 13:45:30.250, is checked against Now() at the end of Calendar.
    SetClock([] { return EncodeDate(2024, 3, 15) + EncodeTime(13, 45, 30, 250); });
  }
  void TearDown() override { SetClock(nullptr); }
  // As the expected strings show, the defaults order dates day/month/year and use '/' and ':' as
  // separators.
  TFormatSettings fs = DefaultFormatSettings();
  // Single-digit parts show the gap between short and padded codes: d gives 5 where dd gives 05,
  // and z gives 12 where zzz gives 012.
  TDateTime when = EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 12);
};
}  // namespace

TEST_F(RtlDateTimeTest, FormatPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss", "2024-03-05 07:08:09"},
      {"d/m/yy h:n:s z", "5/3/24 7:8:9 12"},
      {"zzz", "012"},
      {"ddd dddd mmm mmmm", "Tue Tuesday Mar March"},
      {"ddddd", "05/03/2024"},
      {"dddddd", "05 March 2024"},
      {"c", "05/03/2024 07:08:09"},
      {"t tt", "07:08 07:08:09"},
      {"hh:mm", "07:08"},
      {"h:mm am/pm", "7:08 am"},
      {"hh AMPM", "07 AM"},
      {"h a/p", "7 a"},
      {"'yyyy' \"mm\" yyyy", "yyyy mm 2024"},
      {"mm/dd", "03/05"},
      {"x-q", "x-q"},
      {"", "05/03/2024 07:08:09"},
  };
  // An empty pattern gives the same text as c, date then time.
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, when, fs), c.text) << c.pattern;
  // On the 12-hour clock, noon shows as 12 PM and the half hour after midnight as 12 AM, never as
  // 0.
  EXPECT_EQ(FormatDateTime("h:nn AM/PM", EncodeTime(12, 30, 0, 0), fs), "12:30 PM");
  EXPECT_EQ(FormatDateTime("h AM/PM", EncodeTime(0, 30, 0, 0), fs), "12 AM");
  TFormatSettings dots = fs;
  dots.DateSeparator = u'.';
  dots.TimeSeparator = u'.';
  // '/' and ':' in a pattern are replaced by the settings' separators, not copied.
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", when, dots), "05.03.2024 07.08");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 1, 2), fs), "02/01/2024");
  EXPECT_EQ(DateTimeToStr(EncodeTime(1, 2, 3, 0), fs), "01:02:03");
  // -1.25 has integer part -1, the day before the epoch, and its fraction's magnitude 0.25 is a
  // quarter day, so it reads 1899-12-29 06:00.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", -1.25, fs), "1899-12-29 06:00");
  try {
    // 1e10 days lies far past any valid year, so formatting throws with the value in the message.
    FormatDateTime("yyyy", 1e10, fs);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'10000000000' is not a valid date and time");
  }
}

TEST_F(RtlDateTimeTest, ReadingDatesAndTimes) {
  struct Case {
    const char* text;
    bool ok;
    TDateTime value;
  } dates[] = {
      {"5/3/2024", true, EncodeDate(2024, 3, 5)},
      {" 5 / 3 / 2024 ", true, EncodeDate(2024, 3, 5)},
      {"5/3", true, EncodeDate(2024, 3, 5)},
      {"5/3/24", true, EncodeDate(2024, 3, 5)},
      {"5/3/74", true, EncodeDate(1974, 3, 5)},
      {"5/3/73", true, EncodeDate(2073, 3, 5)},
      {"5/3/0024", true, EncodeDate(24, 3, 5)},
      {"31/2/2024", false, 0},
      {"5-3-2024", false, 0},
      {"5/3/2024 x", false, 0},
      {"", false, 0},
  };
  // Two-digit years are placed in a window where 24 and 73 land in the 2000s and 74 in the 1900s.
  // A four-digit 0024 is kept literally, and a missing year matches the fixed clock's 2024.
  for (const auto& c : dates) {
    TDateTime v = -1;
    EXPECT_EQ(TryStrToDate(c.text, v, fs), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  TFormatSettings ymd = fs;
  ymd.ShortDateFormat = "yyyy/mm/dd";
  // The field order comes from ShortDateFormat, so the same numbers read as year/month/day or
  // month/day/year.
  EXPECT_EQ(StrToDate("2024/3/5", ymd), EncodeDate(2024, 3, 5));
  TFormatSettings mdy = fs;
  mdy.ShortDateFormat = "m/d/yyyy";
  EXPECT_EQ(StrToDate("3/5/2024", mdy), EncodeDate(2024, 3, 5));

  EXPECT_EQ(StrToTime("7:08", fs), EncodeTime(7, 8, 0, 0));
  // The part after the seconds is read as whole milliseconds, so .5 is 5 ms, not 500.
  EXPECT_EQ(StrToTime("7:08:09.5", fs), EncodeTime(7, 8, 9, 5));
  // 12 am is hour 0, and the marker may come before or after the time.
  EXPECT_EQ(StrToTime("12:15 am", fs), EncodeTime(0, 15, 0, 0));
  EXPECT_EQ(StrToTime("PM 1:00", fs), EncodeTime(13, 0, 0, 0));
  EXPECT_EQ(StrToTime("9", fs), EncodeTime(9, 0, 0, 0));
  TDateTime t;
  // An hour above 12 with PM, a minute of 60 and a trailing separator are all rejected.
  EXPECT_FALSE(TryStrToTime("13:00 PM", t, fs));
  EXPECT_FALSE(TryStrToTime("7:60", t, fs));
  EXPECT_FALSE(TryStrToTime("7:", t, fs));
  EXPECT_EQ(StrToDateTime("5/3/2024 7:08", fs), EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 0, 0));
  // Text with only a time gives a value whose date part is zero.
  EXPECT_EQ(StrToDateTime("7:08", fs), EncodeTime(7, 8, 0, 0));
  try {
    StrToDate("x", fs);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'x' is not a valid date");
  }
  try {
    StrToDateTime("5/3/2024 99", fs);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'5/3/2024 99' is not a valid date and time");
  }
}

TEST_F(RtlDateTimeTest, Calendar) {
  EXPECT_EQ(DayOfWeek(0), 7);  // 1899-12-30 was a Saturday
  // Sunday counts as 1, so the Saturday epoch is 7 and Sunday 2024-03-17 is 1.
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 17)), 1);
  struct Week {
    int y, m, d, week;
  } weeks[] = {{2021, 1, 1, 53},   {2021, 1, 4, 1},   {2024, 12, 30, 1},
               {2020, 12, 31, 53}, {2024, 3, 15, 11}, {2026, 1, 1, 1}};
  // Days near a year boundary can belong to the neighbouring year's week: 2021-01-01 is week 53
  // and 2024-12-30 is week 1.
  for (const auto& w : weeks)
    EXPECT_EQ(WeekOfTheYear(EncodeDate(w.y, w.m, w.d)), w.week) << w.y << "-" << w.m;
  // Stepping into a shorter month clamps the day to that month's last day, so Jan 31 2024 becomes
  // Feb 29, and the 0.5 time fraction is kept.
  EXPECT_EQ(IncMonth(EncodeDate(2024, 1, 31) + 0.5, 1), EncodeDate(2024, 2, 29) + 0.5);
  EXPECT_EQ(IncMonth(EncodeDate(2024, 3, 31), -13), EncodeDate(2023, 2, 28));
  // -1.25 is 1899-12-29 06:00, and one month on is 1900-01-29 plus 0.25. Stepping back restores
  // -1.25, so the time of day survives crossing the epoch.
  EXPECT_EQ(IncMonth(-1.25, 1), EncodeDate(1900, 1, 29) + 0.25);
  EXPECT_EQ(IncMonth(EncodeDate(1900, 1, 29) + 0.25, -1), -1.25);
  // Results before year 1 or after year 9999 throw instead of wrapping.
  EXPECT_THROW(IncMonth(EncodeDate(9999, 12, 1), 1), EConvertError);
  EXPECT_THROW(IncMonth(EncodeDate(1, 1, 1), -1), EConvertError);
  EXPECT_EQ(Now(), EncodeDate(2024, 3, 15) + EncodeTime(13, 45, 30, 250));
}
