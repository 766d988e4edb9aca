#pragma once
// Floating-point text as the original platform writes and reads it: the
// general form with 15 significant digits ("1E20", "0.333333333333333"),
// FormatFloat patterns, locale-aware and locale-independent reading, and
// banker's rounding. Never uses the C locale machinery.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/RtlFormatSettings.h"

namespace rtl {

// General form with `precision` significant digits: fixed notation while the
// decimal exponent lies in -4..precision-1, else "d.dddE[-]x" (no "+", no
// leading exponent zeros); trailing zeros dropped; "NAN", "INF", "-INF".
std::string FloatToStrF(double value, int precision, const TFormatSettings& fs);
// FloatToStrF with precision 15 (a single is written with precision 7).
std::string FloatToStr(double value);
std::string FloatToStr(double value, const TFormatSettings& fs);

// Currency: a 64-bit integer scaled by 10000; up to four decimals, trailing
// zeros dropped.
std::string CurrToStr(int64_t scaled, const TFormatSettings& fs);

// Locale reading: blanks around, optional sign, digits with at most one
// DecimalSeparator, optional exponent (E or e, optional sign, digits).
// StrToFloat raises EConvertError "'<s>' is not a valid floating point value".
bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& fs);
double StrToFloat(std::string_view s, const TFormatSettings& fs);
double StrToFloat(std::string_view s);

// Locale-independent reading ("." as decimal point): leading blanks,
// optional sign, digits, optional fraction and exponent, nothing after.
bool TryValFloat(std::string_view s, double& value);

// FormatFloat pattern language: up to three sections "pos;neg;zero", "0" and
// "#" digit placeholders, the first "." the decimal point, a "," anywhere
// turns on thousand grouping, "E+", "E-", "e+", "e-" with
// zeros for scientific form (whatever follows those zeros is literal text,
// placeholders too), quoted text in ' or ", everything else literal.
// An empty pattern gives FloatToStr; values of 1E18 and above without an
// exponent in the pattern fall back to FloatToStr as well.
std::string FormatFloat(std::string_view pattern, double value, const TFormatSettings& fs);
std::string FormatFloat(std::string_view pattern, double value);

// Round half to even ("banker's rounding"), as a double.
double RoundHalfEven(double value);
// Round half to even into an integer; a value outside the range (or not
// finite) raises `overflow` via the caller-supplied message.
bool TryRoundToInt64(double value, int64_t& out);

}  // namespace rtl
