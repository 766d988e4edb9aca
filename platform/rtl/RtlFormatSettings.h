#pragma once
// The locale settings of the run-time rules (separators, date and time
// formats, names) as one injectable object, and the injectable clock.
// Nothing here reads the process locale: the default is fixed (see below).

#include <array>
#include <functional>
#include <string>

namespace rtl {

// The default, documented and fixed on every machine:
//   DecimalSeparator '.', ThousandSeparator ',', DateSeparator '/',
//   TimeSeparator ':', ShortDateFormat "dd/mm/yyyy", LongDateFormat
//   "dd mmmm yyyy", ShortTimeFormat "hh:nn", LongTimeFormat "hh:nn:ss",
//   TimeAMString "AM", TimePMString "PM", English month and day names,
//   TwoDigitYearCenturyWindow 50.
// Separators are single characters; they are compared as UTF-16 code units,
// so only characters below U+0100 make sense (as on the original platform).
struct TFormatSettings {
  char16_t DecimalSeparator = u'.';
  char16_t ThousandSeparator = u',';
  char16_t DateSeparator = u'/';
  char16_t TimeSeparator = u':';
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string LongDateFormat = "dd mmmm yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames{"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  int TwoDigitYearCenturyWindow = 50;
};

// The process-wide settings every conversion without an explicit settings
// argument uses. Replace them at start-up (or in a test fixture), not while
// other threads convert.
const TFormatSettings& FormatSettings();
void SetFormatSettings(const TFormatSettings& settings);
// The fixed default above.
const TFormatSettings& DefaultFormatSettings();

// The clock behind Now(): the local wall clock unless replaced. Passing an
// empty function restores the wall clock.
using TClock = std::function<double()>;
void SetClock(TClock clock);

// A separator as UTF-8 text.
std::string SeparatorText(char16_t c);

}  // namespace rtl
