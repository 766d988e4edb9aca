/*
 * Implements the Variant value: factory functions that set the type tag and one union member
 * (strings in a separate field), conversions to text, double, Boolean and integers, and the
 * variant operators. Conversions switch on the tag. They raise EVariantTypeCastError for Null or
 * unparsable text, and EVariantOverflowError when a value does not fit the target kind. Arithmetic
 * first sorts each operand into a Kind: integer pairs stay exact with overflow checks, currency
 * pairs stay in scaled integers, and everything else goes through double. Integer results are
 * narrowed by IntResult to Integer when they fit, else Int64.
 */
#include "lib/dsExprVariant.h"

#include <cmath>
#include <limits>

#include "platform/rtl/RtlDateTime.h"
#include "platform/rtl/RtlFloat.h"

namespace {

// Gives the inclusive range of an integer kind. For any other kind it returns false and leaves lo
// and hi unset, so callers must check the result or pass only integer kinds.
bool IntegerKindRange(TVarType t, int64_t& lo, int64_t& hi) {
  switch (t) {
    case varShortInt:
      lo = INT8_MIN;
      hi = INT8_MAX;
      return true;
    case varByte:
      lo = 0;
      hi = UINT8_MAX;
      return true;
    case varSmallint:
      lo = INT16_MIN;
      hi = INT16_MAX;
      return true;
    case varWord:
      lo = 0;
      hi = UINT16_MAX;
      return true;
    case varInteger:
      lo = INT32_MIN;
      hi = INT32_MAX;
      return true;
    case varLongWord:
      lo = 0;
      hi = UINT32_MAX;
      return true;
    case varInt64:
      lo = INT64_MIN;
      hi = INT64_MAX;
      return true;
    default:
      return false;
  }
}

// Never returns; the message names both kinds through TypeName, so unnamed codes read "Unknown".
[[noreturn]] void Overflow(TVarType from, TVarType to) {
  throw EVariantOverflowError(std::string("Overflow while converting variant of type (") +
                              Variant::TypeName(from) + ") into type (" + Variant::TypeName(to) +
                              ")");
}

// The smallest of Integer and Int64 that holds v.
Variant IntResult(int64_t v) {
  // 2147483647 stays Integer, while 2147483648 becomes Int64.
  return Variant::Integer(v, v >= INT32_MIN && v <= INT32_MAX ? varInteger : varInt64);
}

// Only the two words count, matched through rtl::SameText; any other text is left to the caller's
// numeric parse.
bool ParseBooleanText(const std::string& s, bool& b) {
  if (rtl::SameText(s, "TRUE")) {
    b = true;
    return true;
  }
  if (rtl::SameText(s, "FALSE")) {
    b = false;
    return true;
  }
  return false;
}

}  // namespace

// A kind that is not an integer kind is stored as Int64. The range check then reports the overflow
// as from Int64, whatever the caller's source was.
Variant Variant::Integer(int64_t value, TVarType kind) {
  int64_t lo, hi;
  if (!IntegerKindRange(kind, lo, hi)) {
    kind = varInt64;
    lo = INT64_MIN;
    hi = INT64_MAX;
  }
  if (value < lo || value > hi) Overflow(varInt64, kind);
  Variant v;
  v.vt_ = kind;
  v.i_ = value;
  return v;
}

Variant Variant::Single(float f) {
  Variant v;
  v.vt_ = varSingle;
  // Zeroes all 8 bytes of the union before the 4-byte float goes in, so the rest holds no leftover
  // bits.
  v.i_ = 0;
  v.f_ = f;
  return v;
}

Variant Variant::Currency(double d) {
  // Scales to ten-thousandths before rounding, so 1.23456 becomes 12346, which reads back as
  // 1.2346.
  double scaled = rtl::RoundHalfEven(d * 10000.0);
  // Written as a negated range test so that NaN, which fails every comparison, also reports
  // overflow.
  if (!(scaled >= -9.2233720368547758e18 && scaled < 9.2233720368547758e18))
    Overflow(varDouble, varCurrency);
  return CurrencyScaled(static_cast<int64_t>(scaled));
}

Variant Variant::CurrencyScaled(int64_t s) {
  Variant v;
  v.vt_ = varCurrency;
  v.i_ = s;
  return v;
}

Variant Variant::UString(std::string utf8) {
  Variant v;
  v.vt_ = varUString;
  v.s_ = std::move(utf8);
  return v;
}

Variant Variant::OleStr(std::string utf8) {
  Variant v;
  v.vt_ = varOleStr;
  v.s_ = std::move(utf8);
  return v;
}

// Only byte strings record a code page; the other factories leave it 0.
Variant Variant::ByteString(std::string bytes, uint16_t codePage) {
  Variant v;
  v.vt_ = varString;
  v.s_ = std::move(bytes);
  v.codePage_ = codePage;
  return v;
}

bool Variant::IsIntegerKind() const {
  switch (vt_) {
    case varShortInt:
    case varByte:
    case varSmallint:
    case varWord:
    case varInteger:
    case varLongWord:
    case varInt64:
      return true;
    default:
      return false;
  }
}

// Date counts as a number, but strings and Boolean do not.
bool Variant::IsNumberKind() const {
  return IsIntegerKind() || vt_ == varSingle || vt_ == varDouble || vt_ == varCurrency ||
         vt_ == varDate;
}

// Covers every TVarType value; a code outside the enum gives "Unknown".
const char* Variant::TypeName(TVarType t) {
  switch (t) {
    case varEmpty:
      return "Empty";
    case varNull:
      return "Null";
    case varSmallint:
      return "Smallint";
    case varInteger:
      return "Integer";
    case varSingle:
      return "Single";
    case varDouble:
      return "Double";
    case varCurrency:
      return "Currency";
    case varDate:
      return "Date";
    case varOleStr:
      return "OleStr";
    case varBoolean:
      return "Boolean";
    case varShortInt:
      return "ShortInt";
    case varByte:
      return "Byte";
    case varWord:
      return "Word";
    case varLongWord:
      return "LongWord";
    case varInt64:
      return "Int64";
    case varString:
      return "String";
    case varUString:
      return "UnicodeString";
  }
  return "Unknown";
}

void Variant::CannotConvert(TVarType to) const {
  throw EVariantTypeCastError(std::string("Could not convert variant of type (") + TypeName(vt_) +
                              ") into type (" + TypeName(to) + ")");
}

// Uses the current format settings for floats, currency and dates. The default branch covers the
// integer kinds, whose value is in i_.
std::string Variant::ToText() const {
  const rtl::TFormatSettings& fs = rtl::FormatSettings();
  switch (vt_) {
    case varEmpty:
      return std::string();
    case varNull:
      // CannotConvert does not return, so there is no fall-through into the Boolean case.
      CannotConvert(varUString);
    case varBoolean:
      return b_ ? "True" : "False";
    case varSingle:
      return rtl::FloatToStrF(f_, 7, fs);
    case varDouble:
      return rtl::FloatToStr(d_, fs);
    case varCurrency:
      return rtl::CurrToStr(i_, fs);
    case varDate:
      return rtl::DateTimeToStr(d_, fs);
    case varOleStr:
    case varString:
    case varUString:
      return s_;
    default:
      return std::to_string(i_);
  }
}

double Variant::ToDouble() const {
  switch (vt_) {
    case varEmpty:
      return 0.0;
    case varNull:
      CannotConvert(varDouble);
    case varBoolean:
      // True is -1, as in the platform's Boolean-to-number rule.
      return b_ ? -1.0 : 0.0;
    case varSingle:
      return f_;
    case varDouble:
    case varDate:
      return d_;
    case varCurrency:
      // The stored value is scaled by 10000: 15000 gives 1.5.
      return static_cast<double>(i_) / 10000.0;
    case varOleStr:
    case varString:
    case varUString: {
      double d;
      // Parsing follows the current format settings, so the decimal separator depends on them.
      if (!rtl::TryStrToFloat(s_, d, rtl::FormatSettings())) CannotConvert(varDouble);
      return d;
    }
    default:
      return static_cast<double>(i_);
  }
}

bool Variant::ToBoolean() const {
  switch (vt_) {
    case varEmpty:
      return false;
    case varNull:
      CannotConvert(varBoolean);
    case varBoolean:
      return b_;
    case varOleStr:
    case varString:
    case varUString: {
      bool b;
      if (ParseBooleanText(s_, b)) return b;
      double d;
      if (!rtl::TryStrToFloat(s_, d, rtl::FormatSettings())) CannotConvert(varBoolean);
      // Text that is neither TRUE nor FALSE but parses as a number is true unless it is zero:
      // "0.5" gives true.
      return d != 0;
    }
    default:
      return IsIntegerKind() || vt_ == varCurrency ? i_ != 0 : ToDouble() != 0;
  }
}

int64_t Variant::ToInt64() const {
  switch (vt_) {
    case varEmpty:
      return 0;
    case varNull:
      CannotConvert(varInt64);
    case varBoolean:
      return b_ ? -1 : 0;
    case varCurrency: {
      int64_t r;
      // Currency is unscaled and then rounded, so 25000 (2.5) becomes 2 under the half-to-even
      // rule stated in the header.
      if (!rtl::TryRoundToInt64(static_cast<double>(i_) / 10000.0, r)) Overflow(vt_, varInt64);
      return r;
    }
    case varSingle:
    case varDouble:
    case varDate:
    case varOleStr:
    case varString:
    case varUString: {
      double d = IsStringKind() ? ToDouble() : (vt_ == varSingle ? f_ : d_);
      int64_t r;
      if (!rtl::TryRoundToInt64(d, r)) Overflow(vt_, varInt64);
      return r;
    }
    default:
      return i_;
  }
}

int32_t Variant::ToInt32() const {
  // Checked first so the cast error names Integer instead of the Int64 that ToInt64 would report.
  if (vt_ == varNull) CannotConvert(varInteger);
  int64_t v;
  try {
    v = ToInt64();
  } catch (const EVariantOverflowError&) {
    Overflow(vt_, varInteger);
  }
  if (v < INT32_MIN || v > INT32_MAX) Overflow(vt_, varInteger);
  return static_cast<int32_t>(v);
}

// --- operators --------------------------------------------------------------

namespace {

enum class Kind { Null, Int, Float, Currency, Date };

// How a value takes part in arithmetic; strings and Booleans are read as
// numbers here (the expression engine treats strings before it gets here).
Kind Classify(const Variant& v) {
  switch (v.VarType()) {
    case varNull:
      return Kind::Null;
    case varEmpty:
    case varBoolean:
      // Booleans and Empty count as integers: True + 1 is -1 + 1 = 0, an Integer.
      return Kind::Int;
    case varSingle:
    case varDouble:
    case varOleStr:
    case varString:
    case varUString:
      return Kind::Float;
    case varCurrency:
      return Kind::Currency;
    case varDate:
      return Kind::Date;
    default:
      return Kind::Int;
  }
}

enum class Op { Add, Sub, Mul };

// Any Null operand gives Null before any conversion, so text is not parsed in that case.
Variant Arith(const Variant& l, const Variant& r, Op op) {
  Kind a = Classify(l), b = Classify(r);
  if (a == Kind::Null || b == Kind::Null) return Variant::Null();
  // Builtin overflow checks keep integer results exact; an overflow raises EIntOverflow instead of
  // wrapping.
  if (a == Kind::Int && b == Kind::Int) {
    int64_t x = l.ToInt64(), y = r.ToInt64(), z;
    bool ovf = op == Op::Add   ? __builtin_add_overflow(x, y, &z)
               : op == Op::Sub ? __builtin_sub_overflow(x, y, &z)
                               : __builtin_mul_overflow(x, y, &z);
    if (ovf) throw rtl::EIntOverflow();
    return IntResult(z);
  }
  // Currency combines exactly only with integer, Boolean or Empty operands. A string, float or
  // date operand sends the pair down the double path.
  if ((a == Kind::Currency || b == Kind::Currency) && a != Kind::Float && b != Kind::Float &&
      a != Kind::Date && b != Kind::Date) {
    if (op != Op::Mul) {
      // An integer operand is scaled to currency units: Currency 1.5 (15000) + Integer 2 (20000)
      // gives 35000, that is 3.5.
      auto scaled = [](const Variant& v, Kind k) -> int64_t {
        if (k == Kind::Currency) return v.AsIntegerRaw();
        int64_t s;
        if (__builtin_mul_overflow(v.ToInt64(), int64_t{10000}, &s)) throw rtl::EIntOverflow();
        return s;
      };
      int64_t z;
      bool ovf = op == Op::Add ? __builtin_add_overflow(scaled(l, a), scaled(r, b), &z)
                               : __builtin_sub_overflow(scaled(l, a), scaled(r, b), &z);
      if (ovf) throw rtl::EIntOverflow();
      return Variant::CurrencyScaled(z);
    }
    // Multiplication goes through double and is rounded back to four decimals by Currency.
    return Variant::Currency(l.ToDouble() * r.ToDouble());
  }
  double x = l.ToDouble(), y = r.ToDouble();
  double z = op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y;
  // Adding or subtracting with a date keeps Date; a product is always Double.
  if (op != Op::Mul && (a == Kind::Date || b == Kind::Date)) return Variant::Date(z);
  return Variant::Double(z);
}

bool IsEmptyOrBool(const Variant& v) { return v.IsEmpty() || v.IsBoolean(); }

}  // namespace

Variant VarAdd(const Variant& l, const Variant& r) { return Arith(l, r, Op::Add); }
Variant VarSub(const Variant& l, const Variant& r) { return Arith(l, r, Op::Sub); }
Variant VarMul(const Variant& l, const Variant& r) { return Arith(l, r, Op::Mul); }

Variant VarFDiv(const Variant& l, const Variant& r) {
  if (l.IsNull() || r.IsNull()) return Variant::Null();
  double x = l.ToDouble(), y = r.ToDouble();
  // The test matches -0 as well as 0.
  if (y == 0) {
    // 0/0 or NaN/0 is an invalid operation; any other division by zero raises EZeroDivide.
    if (x == 0 || std::isnan(x)) throw rtl::EInvalidOp();
    throw rtl::EZeroDivide();
  }
  return Variant::Double(x / y);
}

Variant VarIntDiv(const Variant& l, const Variant& r) {
  if (l.IsNull() || r.IsNull()) return Variant::Null();
  int64_t x = l.ToInt64(), y = r.ToInt64();
  if (y == 0) throw rtl::EDivByZero();
  // The single quotient that does not fit in int64.
  if (x == INT64_MIN && y == -1) throw rtl::EIntOverflow();
  return IntResult(x / y);
}

Variant VarMod(const Variant& l, const Variant& r) {
  if (l.IsNull() || r.IsNull()) return Variant::Null();
  int64_t x = l.ToInt64(), y = r.ToInt64();
  if (y == 0) throw rtl::EDivByZero();
  // Any value mod -1 is 0; answering directly avoids INT64_MIN % -1, which C++ does not define.
  if (y == -1) return IntResult(0);
  return IntResult(x % y);
}

namespace {
Variant Logic(const Variant& l, const Variant& r, bool isAnd) {
  if (l.IsNull() || r.IsNull()) return Variant::Null();
  // The result is Boolean only when both sides are Empty or Boolean and at least one is Boolean;
  // Empty and Empty falls through to 0.
  if (IsEmptyOrBool(l) && IsEmptyOrBool(r) && (l.IsBoolean() || r.IsBoolean())) {
    bool x = l.ToBoolean(), y = r.ToBoolean();
    return Variant::Boolean(isAnd ? (x && y) : (x || y));
  }
  // Otherwise the operation is bitwise on Int64 values: True and 3 is -1 & 3 = 3, an Integer.
  int64_t x = l.ToInt64(), y = r.ToInt64();
  return IntResult(isAnd ? (x & y) : (x | y));
}
}  // namespace

Variant VarAnd(const Variant& l, const Variant& r) { return Logic(l, r, true); }
Variant VarOr(const Variant& l, const Variant& r) { return Logic(l, r, false); }

// Empty gives -1 (bitwise not of 0). Unsigned kinds are masked to their width, so Byte 5 gives
// Byte 250. Signed kinds keep their kind.
Variant VarNot(const Variant& v) {
  switch (v.VarType()) {
    case varNull:
      return Variant::Null();
    case varBoolean:
      return Variant::Boolean(!v.AsBooleanRaw());
    case varEmpty:
      return Variant::Int32(-1);
    case varByte:
      return Variant::Integer(~v.AsIntegerRaw() & 0xFF, varByte);
    case varWord:
      return Variant::Integer(~v.AsIntegerRaw() & 0xFFFF, varWord);
    case varLongWord:
      return Variant::Integer(~v.AsIntegerRaw() & 0xFFFFFFFF, varLongWord);
    case varShortInt:
    case varSmallint:
    case varInteger:
    case varInt64:
      return Variant::Integer(~v.AsIntegerRaw(), v.VarType());
    case varOleStr:
    case varString:
    case varUString: {
      bool b;
      // Text TRUE or FALSE negates logically; numeric text negates bitwise: "5" gives -6.
      if (ParseBooleanText(v.StringRaw(), b)) return Variant::Boolean(!b);
      double d;
      if (!rtl::TryStrToFloat(v.StringRaw(), d, rtl::FormatSettings()))
        throw EVariantTypeCastError(std::string("Could not convert variant of type (") +
                                    Variant::TypeName(v.VarType()) + ") into type (Boolean)");
      // Going through a Double variant rounds the parsed number, so "2.5" becomes 2 and then -3.
      return IntResult(~Variant::Double(d).ToInt64());
    }
    default:
      return IntResult(~v.ToInt64());
  }
}

Variant VarNeg(const Variant& v) {
  switch (v.VarType()) {
    case varNull:
      return Variant::Null();
    case varEmpty:
      return Variant();
    case varSingle:
      // Converted through double and back to float, so the result stays Single.
      return Variant::Single(-static_cast<float>(v.ToDouble()));
    case varDouble:
      return Variant::Double(-v.AsDoubleRaw());
    case varDate:
      return Variant::Date(-v.AsDoubleRaw());
    case varCurrency:
      if (v.AsIntegerRaw() == INT64_MIN) throw rtl::EIntOverflow();
      // The scaled negation needs no rescaling; only INT64_MIN has no positive counterpart.
      return Variant::CurrencyScaled(-v.AsIntegerRaw());
    case varOleStr:
    case varString:
    case varUString:
      return Variant::Double(-v.ToDouble());
    case varShortInt:
    case varSmallint:
    case varInteger: {
      int64_t lo, hi;
      IntegerKindRange(v.VarType(), lo, hi);
      int64_t n = -v.AsIntegerRaw();
      // Negating the smallest value moves up a kind: ShortInt -128 gives 128, above 127, so
      // IntResult returns Integer 128.
      return n <= hi ? Variant::Integer(n, v.VarType()) : IntResult(n);
    }
    default: {
      int64_t x = v.ToInt64();
      if (x == INT64_MIN) throw rtl::EIntOverflow();
      return IntResult(-x);
    }
  }
}

// Finds the first differing byte, then compares the first UTF-16 unit of the code point there.
// Code points above U+FFFF become surrogates (0xD800-0xDBFF), which sort below U+E000-U+FFFF,
// unlike in UTF-8 byte order.
int CompareUtf16(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size()), i = 0;
  while (i < n && a[i] == b[i]) ++i;
  // One string is a prefix of the other, so the shorter one is less.
  if (i == n) return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  // Back up to the first byte of the differing code point.
  while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;
  auto key = [](std::string_view s, size_t i) -> uint32_t {
    // At most 4 bytes cover one UTF-8 code point.
    std::u16string w = rtl::Utf8ToUtf16(s.substr(i, 4));
    return w.empty() ? 0 : w[0];
  };
  uint32_t x = key(a, i), y = key(b, i);
  if (x != y) return x < y ? -1 : 1;
  return a.substr(i) < b.substr(i) ? -1 : 1;  // same first unit: byte order agrees
}

TVarCompare VarCompare(const Variant& l, const Variant& r) {
  auto from = [](int c) {
    return c < 0 ? TVarCompare::Less : c > 0 ? TVarCompare::Greater : TVarCompare::Equal;
  };
  if (l.IsNull() || r.IsNull()) {
    if (l.IsNull() && r.IsNull()) return TVarCompare::Equal;
    return l.IsNull() ? TVarCompare::Less : TVarCompare::Greater;
  }
  if (l.IsStringKind() && r.IsStringKind()) return from(CompareUtf16(l.StringRaw(), r.StringRaw()));
  // Empty equals the empty string and is less than any other string.
  if (l.IsStringKind() && r.IsEmpty()) return from(l.StringRaw().empty() ? 0 : 1);
  if (r.IsStringKind() && l.IsEmpty()) return from(r.StringRaw().empty() ? 0 : -1);
  // True is greater than False here, although True converts to -1.
  if (l.IsBoolean() && r.IsBoolean()) return from(int(l.AsBooleanRaw()) - int(r.AsBooleanRaw()));
  bool li = l.IsIntegerKind() || l.IsEmpty() || l.IsBoolean();
  bool ri = r.IsIntegerKind() || r.IsEmpty() || r.IsBoolean();
  // Integer-like pairs compare as int64 so values beyond 2^53 keep their exact order.
  if (li && ri) {
    int64_t x = l.ToInt64(), y = r.ToInt64();
    return from(x < y ? -1 : x > y ? 1 : 0);
  }
  double x = l.ToDouble(), y = r.ToDouble();
  // A NaN operand makes both tests false and so compares Equal.
  return from(x < y ? -1 : x > y ? 1 : 0);
}
