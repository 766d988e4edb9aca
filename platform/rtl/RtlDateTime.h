#pragma once
// TDateTime text and calendar rules of the original platform: the whole
// FormatDateTime pattern language, StrToDate/StrToTime/StrToDateTime with
// the format settings, ISO 8601 weeks, day of week and month shifting.

#include <string>
#include <string_view>

#include "platform/rtl/Rtl.h"
#include "platform/rtl/RtlFormatSettings.h"

namespace rtl {

// Patterns: c, d dd ddd dddd ddddd dddddd, m mm mmm mmmm ("m" after an "h"
// means minutes), yy yyyy, h hh (12-hour when an am/pm specifier follows),
// n nn, s ss, z zzz, t tt, am/pm a/p ampm, "/" date separator, ":" time
// separator, '...' and "..." literal text; any other character is copied.
// Values outside MinDateTime..MaxDateTime raise as DecodeDate does.
std::string FormatDateTime(std::string_view format, TDateTime dt, const TFormatSettings& fs);

std::string DateToStr(TDateTime dt, const TFormatSettings& fs);  // ShortDateFormat
std::string TimeToStr(TDateTime dt, const TFormatSettings& fs);  // LongTimeFormat
// Both, with the time left out at midnight and the date left out on day 0.
std::string DateTimeToStr(TDateTime dt, const TFormatSettings& fs);

// Reading in the order of ShortDateFormat (day, month, year), two numbers
// meaning the current year, two-digit years by TwoDigitYearCenturyWindow.
// Errors: EConvertError "'<s>' is not a valid date", "... valid time",
// "... valid date and time".
bool TryStrToDate(std::string_view s, TDateTime& value, const TFormatSettings& fs);
TDateTime StrToDate(std::string_view s, const TFormatSettings& fs);
bool TryStrToTime(std::string_view s, TDateTime& value, const TFormatSettings& fs);
TDateTime StrToTime(std::string_view s, const TFormatSettings& fs);
bool TryStrToDateTime(std::string_view s, TDateTime& value, const TFormatSettings& fs);
TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs);

// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime dt);
// ISO 8601 week of the year, 1..53.
int WeekOfTheYear(TDateTime dt);
// Moves dt by `months` calendar months, clamping the day to the new month's
// length and keeping the time of day; out of range raises the date-encoding
// error.
TDateTime IncMonth(TDateTime dt, int64_t months);

}  // namespace rtl
