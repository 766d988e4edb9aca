#pragma once
// The run-time rules of the original platform, in one place: exceptions with
// the platform's messages, integer text, case mapping, UTF-16 counting and
// TDateTime (days since 1899-12-30 as a double). Locale-independent.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

// Base of every exception the system raises; what() is the message text.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message), message_(message) {}
  // The whole message: what() stops at a NUL inside it.
  const std::string& Message() const { return message_; }

 private:
  std::string message_;
};

// The whole message of any exception.
inline std::string MessageOf(const std::exception& e) {
  const auto* own = dynamic_cast<const Exception*>(&e);
  return own ? own->Message() : std::string(e.what());
}

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// Arithmetic errors, with the platform's messages.
class EDivByZero : public Exception {  // "Division by zero"
 public:
  EDivByZero() : Exception("Division by zero") {}
};
class EZeroDivide : public Exception {  // "Floating point division by zero"
 public:
  EZeroDivide() : Exception("Floating point division by zero") {}
};
class EInvalidOp : public Exception {  // "Invalid floating point operation"
 public:
  EInvalidOp() : Exception("Invalid floating point operation") {}
};
class EIntOverflow : public Exception {  // "Integer overflow"
 public:
  EIntOverflow() : Exception("Integer overflow") {}
};
class EOverflow : public Exception {  // "Floating point overflow"
 public:
  EOverflow() : Exception("Floating point overflow") {}
};
class EOutOfMemory : public Exception {  // "Out of memory"
 public:
  EOutOfMemory() : Exception("Out of memory") {}
};

// --- integer text -------------------------------------------------------
// StrToInt: leading blanks (none after the number), optional sign, decimal or "$"/"0x"/"0X"
// hex, 32-bit range; else EConvertError "'%s' is not a valid integer value".
int32_t StrToInt(std::string_view s);
int64_t StrToInt64(std::string_view s);
bool TryStrToInt(std::string_view s, int32_t& value);
bool TryStrToInt64(std::string_view s, int64_t& value);
int32_t StrToIntDef(std::string_view s, int32_t def);
std::string IntToStr(int64_t v);

// --- case and blanks ----------------------------------------------------
// ASCII-only, as UpperCase/LowerCase/SameText/CompareText.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
// Simple per-code-point Unicode mapping, as AnsiUpperCase/AnsiLowerCase.
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
bool AnsiSameText(std::string_view a, std::string_view b);
// The same mapping for one code point.
char32_t AnsiUpperChar(char32_t c);
char32_t AnsiLowerChar(char32_t c);
int AnsiCompareText(std::string_view a, std::string_view b);
// Trim removes every char <= ' ' at both ends.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// --- lines ----------------------------------------------------------------
// A string list is a std::vector<std::string>. SplitLines breaks at CR LF, CR
// or LF; a final line break adds no empty line. JoinLines ends every line
// with `eol` (CR LF by default), as a string list's Text does.
std::vector<std::string> SplitLines(std::string_view text);
std::string JoinLines(const std::vector<std::string>& lines, std::string_view eol = "\r\n");

// --- UTF-8 / UTF-16 -----------------------------------------------------
// Invalid UTF-8 bytes become U+FFFD; lone surrogates are written as U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
std::string CodePointToUtf8(char32_t cp);
// Number of UTF-16 code units the UTF-8 text takes.
size_t Utf16Length(std::string_view s);
// Number of code points (characters) in UTF-8 text.
size_t Utf8Length(std::string_view s);

// --- TDateTime ----------------------------------------------------------
using TDateTime = double;
constexpr double MSecsPerDay = 86400000.0;

// The current local date and time, from the clock SetClock (RtlFormatSettings.h)
// installs, else from the wall clock.
TDateTime Now();
// The range a TDateTime can be decoded in: 0001-01-01 to 9999-12-31 23:59:59.999.
constexpr double MinDateTime = -693593.0;
constexpr double MaxDateTime = 2958466.0;
bool IsValidDateTime(TDateTime dt);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);  // EConvertError "Invalid argument to date encode"
TDateTime EncodeTime(int hour, int min, int sec, int msec);  // "Invalid argument to time encode"
// Decoding a value outside MinDateTime..MaxDateTime (or not finite) raises
// EConvertError "'<value>' is not a valid date and time".
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);

// FormatDateTime with the process-wide format settings; the whole pattern
// language is in RtlDateTime.h.
std::string FormatDateTime(std::string_view format, TDateTime dt);

}  // namespace rtl
