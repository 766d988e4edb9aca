// The "Date & Time" and "Convert" functions.

#include <cmath>

#include "lib/dsExprFunctionClass.h"
#include "platform/rtl/RtlDateTime.h"
#include "platform/rtl/RtlFloat.h"

namespace {
// Truncating drops the fractional time of day, leaving midnight of the current date.
double Today() { return std::trunc(rtl::Now()); }

// which picks 0 for year, 1 for month and any other value for day, taken from the double the
// Variant converts to.
int DatePart(const Variant& v, int which) {
  int y, m, d;
  rtl::DecodeDate(v.ToDouble(), y, m, d);
  return which == 0 ? y : which == 1 ? m : d;
}
}  // namespace

// DATE returns midnight of today; TIME and NOW below read the clock separately.
DS_EXPR_CLASS(TDateFunction, "DATE", "", exprgroup::DateTime, "", "Returns current date.")
Variant TDateFunction::Calc() { return Variant::Date(Today()); }

DS_EXPR_CLASS(TTimeFunction, "TIME", "", exprgroup::DateTime, "", "Returns current time.")
Variant TTimeFunction::Calc() {
  double now = rtl::Now();
  // Keeping only the fraction gives the time of day with a zero date part.
  return Variant::Date(now - std::trunc(now));
}

DS_EXPR_CLASS(TNowFunction, "NOW", "", exprgroup::DateTime, "", "Returns current date and time.")
Variant TNowFunction::Calc() { return Variant::Date(rtl::Now()); }

DS_EXPR_CLASS(TDayFunction, "DAY", "D", exprgroup::DateTime, "date",
              "Extracts day from the given date.")
Variant TDayFunction::Calc() {
  return Variant::Word(static_cast<uint16_t>(DatePart(Params[0], 2)));
}

DS_EXPR_CLASS(TWeekFunction, "WEEK", "D", exprgroup::DateTime, "date",
              "Extracts week from the given date.")
Variant TWeekFunction::Calc() {
  return Variant::Word(static_cast<uint16_t>(rtl::WeekOfTheYear(Params[0].ToDouble())));
}

DS_EXPR_CLASS(TMonthFunction, "MONTH", "D", exprgroup::DateTime, "date",
              "Extracts month from the given date.")
Variant TMonthFunction::Calc() {
  return Variant::Word(static_cast<uint16_t>(DatePart(Params[0], 1)));
}

DS_EXPR_CLASS(TYearFunction, "YEAR", "D", exprgroup::DateTime, "date",
              "Extracts year from the given date.")
Variant TYearFunction::Calc() {
  return Variant::Word(static_cast<uint16_t>(DatePart(Params[0], 0)));
}

DS_EXPR_CLASS(TIncMonthFunction, "INCMONTH", "DN", exprgroup::DateTime, "month; number",
              "Return date that is number of months greater then the passed date.")
Variant TIncMonthFunction::Calc() {
  return Variant::Date(rtl::IncMonth(Params[0].ToDouble(), Params[1].ToInt32()));
}

DS_EXPR_CLASS(TEncodeDateFunction, "ENCODEDATE", "NNN", exprgroup::DateTime, "year; month; day",
              "Returns date encoded from the given year, month and day.")
Variant TEncodeDateFunction::Calc() {
  return Variant::Date(
      rtl::EncodeDate(Params[0].ToInt32(), Params[1].ToInt32(), Params[2].ToInt32()));
}

DS_EXPR_CLASS(TEncodeTimeFunction, "ENCODETIME", "NNN", exprgroup::DateTime,
              "hour; minutes; seconds",
              "Returns time encoded from the given hour, minutes and seconds.")
Variant TEncodeTimeFunction::Calc() {
  // Milliseconds are fixed at 0, so only whole seconds can be encoded.
  return Variant::Date(
      rtl::EncodeTime(Params[0].ToInt32(), Params[1].ToInt32(), Params[2].ToInt32(), 0));
}

DS_EXPR_CLASS(TDayOfWeekFunction, "DAYOFWEEK", "D", exprgroup::DateTime, "date",
              "Returs which day of week is given date.")
Variant TDayOfWeekFunction::Calc() {
  return Variant::Word(static_cast<uint16_t>(rtl::DayOfWeek(Params[0].ToDouble())));
}

DS_EXPR_CLASS(TLastWeekDayFunction, "LASTWEEKDAY", "N", exprgroup::DateTime,
              "week day (0-Monday, 1-Tuesday,...6-Sunday",
              "Returns date of the last given week day")
Variant TLastWeekDayFunction::Calc() {
  // Only the day-of-week numbers 1 (Sunday) to 7 (Saturday) match a day.
  bool matches = false;
  // VarCompare is used against each of 1..7 rather than an integer conversion, so a value such as
  // 2.5, or text, is refused here. The loop below would never end for a value that no day number
  // equals.
  for (int d = 1; d <= 7 && !matches; ++d)
    matches = VarCompare(Variant::Word(static_cast<uint16_t>(d)), Params[0]) == TVarCompare::Equal;
  if (!matches)
    throw EExprException("Parameter 1 should be a day of week from 1 to 7. Value of parameter is " +
                         Params[0].ToText() + ".");
  // Today counts, so the result is today or up to six days back; each step subtracts one whole day
  // and keeps midnight. E.g. if today is Wednesday (4) and the parameter is 2, two steps reach
  // Monday.
  double day = Today();
  while (VarCompare(Variant::Word(static_cast<uint16_t>(rtl::DayOfWeek(day))), Params[0]) !=
         TVarCompare::Equal)
    day -= 1;
  return Variant::Date(day);
}

DS_EXPR_CLASS(TDaysInMonthFunction, "DAYSINMONTH", "NN", exprgroup::DateTime, "year; month",
              "Returns number of days in the given year and month.")
Variant TDaysInMonthFunction::Calc() {
  // MonthDayCount raises for a month outside 1..12.
  return Variant::Word(
      static_cast<uint16_t>(MonthDayCount(Params[0].ToInt32(), Params[1].ToInt32())));
}

// --- Convert -------------------------------------------------------------------------

DS_EXPR_CLASS(TStrToNumFunction, "STRTONUM", "V", exprgroup::Convert, "",
              "Converts string to number.")
Variant TStrToNumFunction::Calc() { return Variant::Double(LenientStrToFloat(Params[0].ToText())); }

// The order of day, month and year is chosen by LenientStrToDate from the part sizes before it
// falls back to the locale.
DS_EXPR_CLASS(TStrToDateFunction, "STRTODATE", "S", exprgroup::Convert, "",
              "Converts string to date.")
Variant TStrToDateFunction::Calc() { return Variant::Date(LenientStrToDate(Params[0].ToText())); }

DS_EXPR_CLASS(TStrToTimeFunction, "STRTOTIME", "S", exprgroup::Convert, "",
              "Converts string to time.")
Variant TStrToTimeFunction::Calc() {
  // Unlike STRTODATE, the text goes straight to the locale's rtl::StrToTime with no lenient step.
  return Variant::Date(rtl::StrToTime(Params[0].ToText(), rtl::FormatSettings()));
}

DS_EXPR_CLASS(TNumToStrFunction, "NUMTOSTR", "N", exprgroup::Convert, "number",
              "Converts number to string.")
Variant TNumToStrFunction::Calc() {
  return Variant::UString(rtl::FloatToStr(Params[0].ToDouble()));
}

DS_EXPR_CLASS(TDateToStrFunction, "DATETOSTR", "D", exprgroup::Convert, "date",
              "Converts date to string.")
Variant TDateToStrFunction::Calc() {
  // DATETOSTR and TIMETOSTR both use the current locale settings, so their output follows the
  // locale.
  return Variant::UString(rtl::DateToStr(Params[0].ToDouble(), rtl::FormatSettings()));
}

DS_EXPR_CLASS(TTimeToStrFunction, "TIMETOSTR", "D", exprgroup::Convert, "time",
              "Converts time to string.")
Variant TTimeToStrFunction::Calc() {
  return Variant::UString(rtl::TimeToStr(Params[0].ToDouble(), rtl::FormatSettings()));
}

DS_EXPR_CLASS(TFormatFunction, "FORMAT", "SV", exprgroup::Convert, "format; value",
              "Formats given value with given format.")
Variant TFormatFunction::Calc() {
  const Variant& v = Params[1];
  const std::string pattern = Params[0].ToText();
  // The date test comes first so a date always takes the date-time pattern. A number takes the
  // float pattern, and anything else, such as text, is returned unchanged with the pattern
  // ignored.
  if (v.VarType() == varDate)
    return Variant::UString(rtl::FormatDateTime(pattern, v.AsDoubleRaw(), rtl::FormatSettings()));
  if (v.IsNumberKind())
    return Variant::UString(rtl::FormatFloat(pattern, v.ToDouble(), rtl::FormatSettings()));
  return v;
}
