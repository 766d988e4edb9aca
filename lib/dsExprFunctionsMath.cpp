// The "Math" and "System" functions and the aggregates.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <random>

#include "lib/dsExprFunctionClass.h"
#include "platform/rtl/RtlFloat.h"

namespace {
// The range test is negated so that NaN, for which every comparison is false, also raises;
// 2147483647.0 passes and 3e9 raises.
int32_t ToInt32Checked(double v) {
  if (!(v >= -2147483648.0 && v <= 2147483647.0))
    throw EVariantOverflowError(
        "Overflow while converting variant of type (Double) into type (Integer)");
  return static_cast<int32_t>(v);
}
}  // namespace

// The result is always a Double, even for an integer argument.
DS_EXPR_CLASS(TAbsFunction, "ABS", "N", exprgroup::Math, "",
              "Returns absolute value for the given number.")
Variant TAbsFunction::Calc() { return Variant::Double(std::fabs(Params[0].ToDouble())); }

DS_EXPR_CLASS(TDivFunction, "DIV", "NN", exprgroup::Math, "dividend; divisor",
              "Returns the whole number result of dividing the dividend by the divisor.")
Variant TDivFunction::Calc() { return VarIntDiv(Params[0], Params[1]); }

DS_EXPR_CLASS(TModFunction, "MOD", "NN", exprgroup::Math, "dividend; divisor",
              "Returns the remainder from dividing the dividend by the divisor.")
Variant TModFunction::Calc() { return VarMod(Params[0], Params[1]); }

DS_EXPR_CLASS(TRoundFunction, "ROUND", "N", exprgroup::Math, "",
              "Round given number to two decimal places.")
Variant TRoundFunction::Calc() {
  // The value is scaled by 100, rounded half to even and scaled back: 0.125 gives 12.5, which
  // rounds to the even 12, so 0.12, while 0.375 gives 0.38.
  const double hundredfold = VarMul(Params[0], Variant::Int32(100)).ToDouble();
  return Variant::Double(rtl::RoundHalfEven(hundredfold) / 100.0);
}

DS_EXPR_CLASS(TCeilFunction, "CEIL", "N", exprgroup::Math, "",
              "Rounds variables up toward positive infinity.")
Variant TCeilFunction::Calc() {
  // Results outside the 32-bit range raise through ToInt32Checked instead of wrapping; FLOOR does
  // the same.
  return Variant::Int32(ToInt32Checked(std::ceil(Params[0].ToDouble())));
}

DS_EXPR_CLASS(TFloorFunction, "FLOOR", "N", exprgroup::Math, "",
              "Rounds variables toward negative infinity.")
Variant TFloorFunction::Calc() {
  return Variant::Int32(ToInt32Checked(std::floor(Params[0].ToDouble())));
}

DS_EXPR_CLASS(TTruncFunction, "TRUNC", "N", exprgroup::Math, "",
              "Return integer part of the number.")
Variant TTruncFunction::Calc() {
  const double t = std::trunc(Params[0].ToDouble());
  // The bounds are -2^63 and 2^63, with the upper one excluded because 2^63 does not fit int64
  // while -2^63 does; NaN fails both tests.
  if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
    throw EVariantOverflowError(
        "Overflow while converting variant of type (Double) into type (Int64)");
  return Variant::Int64(static_cast<int64_t>(t));
}

DS_EXPR_CLASS(TRoundToFunction, "ROUNDTO", "NN", exprgroup::Math, "",
              "Rounds a floating-point value to a specified digit or power of ten using \"Banker's "
              "rounding\".")
Variant TRoundToFunction::Calc() {
  const double value = Params[0].ToDouble();
  const int32_t digit = Params[1].ToInt32();
  // digit is a power of ten. (1234.5, 1) scales to 123.45, rounds to 123 and gives 1230; (2.5, 0)
  // gives 2 and (3.5, 0) gives 4.
  const double factor = std::pow(10.0, digit);
  const double scaled = value / factor;
  // A power of ten (or quotient) a double cannot hold would give NAN.
  if (!std::isfinite(factor) || factor == 0 || !std::isfinite(scaled)) throw rtl::EOverflow();
  return Variant::Double(rtl::RoundHalfEven(scaled) * factor);
}

DS_EXPR_CLASS(TRandomFunction, "RANDOM", "N", exprgroup::Math, "",
              "Returns random number in the range from 0 to the given number.")
Variant TRandomFunction::Calc() {
  // Seeded once per process, not on every call.
  static std::mutex mutex;
  // One generator serves every call and thread; the lock below serialises draws because
  // std::mt19937 has no locking of its own.
  static std::mt19937 generator(static_cast<std::mt19937::result_type>(
      std::random_device{}() ^ std::chrono::steady_clock::now().time_since_epoch().count()));
  const int32_t n = Params[0].ToInt32();
  // Any n below 1 gives 0 without a draw; otherwise the result runs from 0 to n - 1, so n itself
  // never comes up.
  if (n < 1) return Variant::Int32(0);
  std::lock_guard<std::mutex> lock(mutex);
  return Variant::Int32(std::uniform_int_distribution<int32_t>(0, n - 1)(generator));
}

// --- aggregates ------------------------------------------------------------------------

DS_EXPR_CLASS(TSumFunction, "SUM", "N", exprgroup::Math, "", "Returns the sum of all given values")
void TSumFunction::Aggregate() {
  TAggregateFunction::Aggregate();
  // The running total lives in the double Value; each value from EvaluateAtCursor is added through
  // Variant addition and stored back as a double.
  Value = VarAdd(Variant::Double(Value), Owner->EvaluateAtCursor()).ToDouble();
}

DS_EXPR_CLASS(TCountFunction, "COUNT", "N", exprgroup::Math, "", "Counts given values")
void TCountFunction::Aggregate() {
  TAggregateFunction::Aggregate();
  // Counts calls only; no value is evaluated.
  Value += 1;
}

DS_EXPR_CLASS(TMaxFunction, "MAX", "N", exprgroup::Math, "",
              "Returns max value of all the given values.")
void TMaxFunction::Aggregate() {
  // first is read before the base Aggregate runs. When it holds, v replaces Value without a
  // comparison, so a starting Value never takes part in the result.
  const bool first = Count == 0;
  TAggregateFunction::Aggregate();
  const double v = Owner->EvaluateAtCursor().ToDouble();
  if (first || v > Value) Value = v;
}

DS_EXPR_CLASS(TMinFunction, "MIN", "N", exprgroup::Math, "",
              "Returns min value of all the given values.")
void TMinFunction::Aggregate() {
  // Works as MAX does, with the comparison reversed.
  const bool first = Count == 0;
  TAggregateFunction::Aggregate();
  const double v = Owner->EvaluateAtCursor().ToDouble();
  if (first || v < Value) Value = v;
}

DS_EXPR_CLASS(TAverageFunction, "AVERAGE", "N", exprgroup::Math, "",
              "Returns average of all the given values.")
void TAverageFunction::Aggregate() {
  TAggregateFunction::Aggregate();
  // Folds a running sum exactly as SUM does; the division by Count happens only in Calc.
  Value = VarAdd(Variant::Double(Value), Owner->EvaluateAtCursor()).ToDouble();
}

Variant TAverageFunction::Calc() {
  if (Count == 0) throw rtl::EInvalidOp();  // 0 / 0: no value was folded in
  return Variant::Double(Value / Count);
}

// --- System ------------------------------------------------------------------------------

DS_EXPR_CLASS(TCheckDigitFunction, "CHECKDIGIT", "S", exprgroup::System, "",
              "Calculates the check digit.")
Variant TCheckDigitFunction::Calc() {
  const std::u16string s = rtl::Utf8ToUtf16(Params[0].ToText());
  int64_t sum = 0;
  int weight = 3;
  // Weights alternate 3, 1, 3... from the right-most character, and each character is read as an
  // integer by rtl::StrToInt. E.g. "123" gives 3*3 + 2*1 + 1*3 = 14, so the digit is 10 - 4 = 6.
  for (size_t i = s.size(); i-- > 0;) {
    sum +=
        static_cast<int64_t>(rtl::StrToInt(rtl::Utf16ToUtf8(std::u16string_view(s).substr(i, 1)))) *
        weight;
    weight = weight == 3 ? 1 : 3;
  }
  const int64_t r = sum % 10;
  // A remainder of 0 gives "0" rather than "10", which keeps the result one digit.
  return Variant::UString(r == 0 ? "0" : std::to_string(10 - r));
}

DS_EXPR_CLASS(TEnvVarFunction, "ENVVAR", "S", exprgroup::System, "",
              "Returns the value of the given environment variable name.")
Variant TEnvVarFunction::Calc() {
  // An unset variable and one set to empty text both give empty text.
  const char* value = std::getenv(Params[0].ToText().c_str());
  return Variant::UString(value ? value : "");
}
