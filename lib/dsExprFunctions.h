#pragma once
// The 54 built-in functions of the expression engine (one class each), the
// routine that registers them, and the workers some of them use.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/dsExpr.h"

// Registers the 49 scalar functions, then (WithAggregates) SUM, MAX, MIN,
// AVERAGE and COUNT, then calls OnRegisterExprFunctions when it is set.
void RegisterExprFunctions(TdsExprEnvironment& Environment, bool WithAggregates);
// Process-wide hook; empty at start.
extern void (*OnRegisterExprFunctions)(TdsExprEnvironment& Environment);

// Workers.
// Reads a date with two equal separators, deciding the order by magnitude,
// else in the locale's order; raises "Cannot find two separators in the string.".
rtl::TDateTime LenientStrToDate(std::string_view S);
// Reads a number whose right-most decimal or thousand separator is the
// decimal one; raises "Invalid number <text>.".
double LenientStrToFloat(std::string_view S);
bool IsUrlSafeChar(unsigned char c);
std::string UrlEncodeUtf8(std::string_view S);  // percent-encoded UTF-8 bytes
std::string IncString(std::string_view S, std::string_view EmptyValue);
int MonthDayCount(int Year, int Month);

// The function classes. Each has a static Class() with its FunctionName,
// ParamTypes, Group, ParamNames and Description.
#define DS_EXPR_FUNCTION(Name)        \
  class Name : public TRPNFunction {  \
   public:                            \
    using TRPNFunction::TRPNFunction; \
    static TRPNFunctionClass Class(); \
    Variant Calc() override;          \
  };

// Logical
class TIfFunction : public TRPNFunction {
 public:
  using TRPNFunction::TRPNFunction;
  static TRPNFunctionClass Class();
  void GetParam(int Index) override;
  Variant Calc() override;
  std::string FError1, FError2;
};

// Date & Time
DS_EXPR_FUNCTION(TDateFunction)
DS_EXPR_FUNCTION(TTimeFunction)
DS_EXPR_FUNCTION(TNowFunction)
DS_EXPR_FUNCTION(TDayFunction)
DS_EXPR_FUNCTION(TWeekFunction)
DS_EXPR_FUNCTION(TMonthFunction)
DS_EXPR_FUNCTION(TYearFunction)
DS_EXPR_FUNCTION(TIncMonthFunction)
DS_EXPR_FUNCTION(TEncodeDateFunction)
DS_EXPR_FUNCTION(TEncodeTimeFunction)
DS_EXPR_FUNCTION(TDayOfWeekFunction)
DS_EXPR_FUNCTION(TLastWeekDayFunction)
DS_EXPR_FUNCTION(TDaysInMonthFunction)

// Convert
DS_EXPR_FUNCTION(TStrToNumFunction)
DS_EXPR_FUNCTION(TStrToDateFunction)
DS_EXPR_FUNCTION(TStrToTimeFunction)
DS_EXPR_FUNCTION(TNumToStrFunction)
DS_EXPR_FUNCTION(TDateToStrFunction)
DS_EXPR_FUNCTION(TTimeToStrFunction)
DS_EXPR_FUNCTION(TFormatFunction)

// String
DS_EXPR_FUNCTION(TNewLineFunction)
DS_EXPR_FUNCTION(TUTF8DecodeFunction)
DS_EXPR_FUNCTION(TChrFunction)
DS_EXPR_FUNCTION(TUpperFunction)
DS_EXPR_FUNCTION(TLowerFunction)
DS_EXPR_FUNCTION(TCopyFunction)
DS_EXPR_FUNCTION(TPosFunction)
DS_EXPR_FUNCTION(TStringOfCharFunction)
DS_EXPR_FUNCTION(TTrimFunction)
DS_EXPR_FUNCTION(TLenFunction)
DS_EXPR_FUNCTION(TIncStringFunction)
DS_EXPR_FUNCTION(TReplaceFunction)
DS_EXPR_FUNCTION(TCsvColFunction)
DS_EXPR_FUNCTION(TUrlEncodeFunction)
DS_EXPR_FUNCTION(TQuoteFunction)
DS_EXPR_FUNCTION(TCapitalizeFunction)
DS_EXPR_FUNCTION(TGuidFunction)

// Math
DS_EXPR_FUNCTION(TAbsFunction)
DS_EXPR_FUNCTION(TDivFunction)
DS_EXPR_FUNCTION(TModFunction)
DS_EXPR_FUNCTION(TRoundFunction)
DS_EXPR_FUNCTION(TCeilFunction)
DS_EXPR_FUNCTION(TFloorFunction)
DS_EXPR_FUNCTION(TTruncFunction)
DS_EXPR_FUNCTION(TRoundToFunction)
DS_EXPR_FUNCTION(TRandomFunction)

// System
DS_EXPR_FUNCTION(TCheckDigitFunction)
DS_EXPR_FUNCTION(TEnvVarFunction)

#undef DS_EXPR_FUNCTION

// Aggregates (Math).
#define DS_EXPR_AGGREGATE(Name)                   \
  class Name : public TAggregateFunction {        \
   public:                                        \
    using TAggregateFunction::TAggregateFunction; \
    static TRPNFunctionClass Class();             \
    void Aggregate() override;                    \
  };
DS_EXPR_AGGREGATE(TSumFunction)
DS_EXPR_AGGREGATE(TCountFunction)
DS_EXPR_AGGREGATE(TMaxFunction)
DS_EXPR_AGGREGATE(TMinFunction)
#undef DS_EXPR_AGGREGATE

class TAverageFunction : public TAggregateFunction {
 public:
  using TAggregateFunction::TAggregateFunction;
  static TRPNFunctionClass Class();
  void Aggregate() override;
  Variant Calc() override;  // Value / Count
};
