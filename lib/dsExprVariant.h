#pragma once
// The variant value of the expression engine: Empty, Null, Boolean, the
// integer kinds, single, double, currency, date and the three string kinds,
// with the platform's conversion rules and the variant operators.
// Strings are held as UTF-8 (a byte string holds its bytes and code page).
// A numeric variant never touches the heap.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Rtl.h"

// Variant type codes, numbered as on the original platform.
enum TVarType : uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varBoolean = 0x000B,
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varString = 0x0100,
  varUString = 0x0102,
};

// Conversion and operation failures of variants ("Could not convert variant
// of type (Null) into type (Double)", "Overflow while converting ...").
class EVariantError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};
class EVariantTypeCastError : public EVariantError {
 public:
  using EVariantError::EVariantError;
};
class EVariantOverflowError : public EVariantError {
 public:
  using EVariantError::EVariantError;
};

class Variant {
 public:
  Variant() : vt_(varEmpty), i_(0) {}

  static Variant Null() { return Variant(varNull); }
  static Variant Boolean(bool b) {
    Variant v(varBoolean);
    v.b_ = b;
    return v;
  }
  static Variant Integer(int64_t v, TVarType kind);  // any integer kind; range checked
  static Variant Int32(int32_t v) { return Integer(v, varInteger); }
  static Variant Int64(int64_t v) { return Integer(v, varInt64); }
  static Variant Word(uint16_t v) { return Integer(v, varWord); }
  static Variant Single(float v);
  static Variant Double(double d) {
    Variant v(varDouble);
    v.d_ = d;
    return v;
  }
  static Variant Date(double d) {
    Variant v(varDate);
    v.d_ = d;
    return v;
  }
  static Variant Currency(double v);         // rounded to 4 decimals
  static Variant CurrencyScaled(int64_t v);  // already scaled by 10000
  static Variant UString(std::string utf8);  // Unicode string
  static Variant OleStr(std::string utf8);   // wide string
  static Variant ByteString(std::string bytes, uint16_t codePage);

  TVarType VarType() const { return vt_; }
  bool IsEmpty() const { return vt_ == varEmpty; }
  bool IsNull() const { return vt_ == varNull; }
  bool IsBoolean() const { return vt_ == varBoolean; }
  bool IsStringKind() const { return vt_ == varOleStr || vt_ == varString || vt_ == varUString; }
  bool IsIntegerKind() const;
  bool IsFloatKind() const { return vt_ == varSingle || vt_ == varDouble; }
  // Number kinds: the integer kinds, single, double, currency, date.
  bool IsNumberKind() const;
  // Date-time kinds: double and date.
  bool IsDateTimeKind() const { return vt_ == varDouble || vt_ == varDate; }

  // Raw access for the kind the variant holds.
  bool AsBooleanRaw() const { return b_; }
  int64_t AsIntegerRaw() const { return i_; }
  double AsDoubleRaw() const { return d_; }
  const std::string& StringRaw() const { return s_; }
  uint16_t CodePage() const { return codePage_; }

  // Conversions by the platform's rules (format settings for text).
  std::string ToText() const;
  double ToDouble() const;
  bool ToBoolean() const;
  // "Taken as an integer": floats rounded half to even; out of range raises
  // EVariantOverflowError.
  int32_t ToInt32() const;
  int64_t ToInt64() const;

  // The platform's name of the kind ("Double", "UnicodeString").
  static const char* TypeName(TVarType t);

 private:
  explicit Variant(TVarType vt) : vt_(vt), i_(0) {}
  [[noreturn]] void CannotConvert(TVarType to) const;
  TVarType vt_;
  uint16_t codePage_ = 0;
  union {
    bool b_;
    int64_t i_;  // every integer kind; currency scaled by 10000
    float f_;
    double d_;  // double and date
  };
  std::string s_;
};

// Variant operators. Null propagates through arithmetic; Empty counts as 0;
// Booleans count as -1 (True) and 0; strings are read as numbers.
Variant VarAdd(const Variant& l, const Variant& r);
Variant VarSub(const Variant& l, const Variant& r);
Variant VarMul(const Variant& l, const Variant& r);
Variant VarFDiv(const Variant& l, const Variant& r);    // floating-point division
Variant VarIntDiv(const Variant& l, const Variant& r);  // whole numbers, toward zero
Variant VarMod(const Variant& l, const Variant& r);     // sign of the dividend
Variant VarAnd(const Variant& l, const Variant& r);
Variant VarOr(const Variant& l, const Variant& r);
Variant VarNot(const Variant& v);
Variant VarNeg(const Variant& v);

// Comparison: Null equals Null and is less than every other value.
enum class TVarCompare { Less, Equal, Greater };
TVarCompare VarCompare(const Variant& l, const Variant& r);
// Strings by UTF-16 code units, case-sensitive.
int CompareUtf16(std::string_view a, std::string_view b);
