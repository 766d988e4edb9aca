// Prepared evaluation: numbers and Booleans take a numeric path and must give
// exactly what the variant rules give (kind, value and error), and variable
// nodes keep their item only while the variables stay as they were.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/lib/ExprFixture.h"

namespace {

// The same outcome whether the numeric path or the variant rules computed
// it: an error's message without its class.
std::string Outcome(const std::string& shown) {
  const size_t bang = shown.find('!');
  if (bang != std::string::npos && (shown.rfind("EExpr!", 0) == 0 || shown.rfind("Error!", 0) == 0))
    return "fails: " + shown.substr(bang + 1);
  return shown;
}

struct NamedValue {
  const char* name;
  Variant value;
};

}  // namespace

// Every operator and IF over pairs of values of every kind the numeric path
// takes, at the edges of their ranges. The reference is the same expression
// inside IF(S = S; ...; 0) with S a text variable, which the numeric path
// never takes.
TEST_F(ExprTest, TheNumericPathGivesExactlyTheVariantResults) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<NamedValue> values = {
      {"int 7", Variant::Int32(7)},
      {"int max", Variant::Int32(INT32_MAX)},
      {"int min", Variant::Int32(INT32_MIN)},
      {"int 0", Variant::Int32(0)},
      {"int64 5", Variant::Int64(5)},
      {"int64 max", Variant::Int64(INT64_MAX)},
      {"int64 min", Variant::Int64(INT64_MIN)},
      {"double 2.5", Variant::Double(2.5)},
      {"double -0", Variant::Double(-0.0)},
      {"double NaN", Variant::Double(nan)},
      {"double 1e308", Variant::Double(1e308)},
      {"true", Variant::Boolean(true)},
      {"false", Variant::Boolean(false)},
  };
  const char* expressions[] = {
      "a + b",  "a - b",   "a * b",   "a / b",        "a < b",       "a > b",
      "a <= b", "a >= b",  "a <> b",  "a = b",        "a AND b",     "a OR b",
      "NOT a",  "-a",      "+a",      "-(a * b)",     "a * b * 0.9", "IF(a > b; a; b)",
      "IF(a; b; 1)", "IF(TRUE; 1; a * b)", "IF(a = b; a + b; -b)",
  };
  int compared = 0;
  for (const char* text : expressions) {
    for (const auto& a : values) {
      for (const auto& b : values) {
        TdsRPNExpr fast, reference;
        for (TdsRPNExpr* e : {&fast, &reference}) {
          e->SetEnvironment(&env);
          e->Variables().Add() = TRPNVariableItem{"a", a.value};
          e->Variables().Add() = TRPNVariableItem{"b", b.value};
          TRPNVariableItem& s = e->Variables().Add();
          s.Name = "S";
          s.Value = Variant::UString("x");
        }
        fast.SetExpression(text);
        reference.SetExpression(std::string("IF(S = S; ") + text + "; 0)");
        const std::string want = Outcome(Run(reference));
        EXPECT_EQ(Outcome(Run(fast)), want) << text << " with a = " << a.name << ", b = " << b.name;
        // Evaluated again from the kept list, the result is the same.
        EXPECT_EQ(Outcome(Run(fast, false)), want) << text << " again";
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 21 * 13 * 13);
}

// A few results spelled out, so that a fault shared by both ways of
// evaluating would show as well.
TEST_F(ExprTest, NumericResultsKeepTheVariantKinds) {
  TdsRPNExpr e;
  e.SetEnvironment(&env);
  TRPNVariableItem& a = e.Variables().Add();
  a.Name = "a";
  struct Case {
    Variant value;
    const char* text;
    const char* shown;
  } cases[] = {
      {Variant::Int32(INT32_MAX), "a * 2", "Double:4294967294"},  // literals are doubles
      {Variant::Int32(INT32_MAX), "a + a", "Int64:4294967294"},
      {Variant::Int32(INT32_MIN), "-a", "Int64:2147483648"},
      {Variant::Int64(5), "-a", "Integer:-5"},
      {Variant::Int64(5), "+a", "Int64:5"},
      {Variant::Int64(5), "NOT a", "Int64:-6"},
      {Variant::Int64(INT64_MAX), "a + a", "EExpr!Can't calculate 9223372036854775807+9223372036854775807.\r\nInteger overflow."},
      {Variant::Int64(INT64_MAX), "IF(a > 0; 1; a + a)", "Double:1"},
      {Variant::Int32(0), "1 / a", "EExpr!Can't calculate 1/0.\r\nFloating point division by zero."},
      {Variant::Boolean(true), "a > FALSE", "Boolean:True"},
      {Variant::Boolean(true), "a > 0", "Boolean:False"},  // True counts as -1 beside numbers
  };
  for (const auto& c : cases) {
    a.Value = c.value;
    e.SetExpression(c.text);
    EXPECT_EQ(Run(e), c.shown) << c.text;
  }
}

// Variables added, removed, renamed or replaced between evaluations of one
// compiled expression: each evaluation reads the first item that matches the
// name at that moment.
TEST_F(ExprTest, VariablesChangedBetweenEvaluationsAreFoundAgain) {
  TdsRPNExpr e;
  e.SetEnvironment(&env);
  TRPNVariableItem& first = e.Variables().Add();
  first.Name = "Qty";
  first.Value = Variant::Int32(2);
  e.SetExpression("Qty * 10");
  EXPECT_EQ(Run(e), "Double:20");

  TRPNVariableItem& second = e.Variables().Add();  // a second match, after the first
  second.Name = "QTY";
  second.Value = Variant::Int32(3);
  EXPECT_EQ(Run(e, false), "Double:20");
  e.Variables().Delete(0);
  EXPECT_EQ(Run(e, false), "Double:30");

  e.Variables().Items(0).Name = "Other";  // renamed through its reference
  EXPECT_EQ(Run(e, false), "EExpr!Can't find Variable QTY.");
  e.Variables().Items(0).Name = "qty";
  EXPECT_EQ(Run(e, false), "Double:30");

  TRPNVariables replacement;
  TRPNVariableItem& r = replacement.Add();
  r.Name = "Qty";
  r.Value = Variant::Double(0.5);
  e.SetVariables(replacement);
  EXPECT_EQ(Run(e, false), "Double:5");
  e.Variables().SetItems(0, TRPNVariableItem{"Else", Variant::Int32(1)});
  EXPECT_EQ(Run(e, false), "EExpr!Can't find Variable QTY.");
  e.Variables().Clear();
  e.Variables().Add() = TRPNVariableItem{"Qty", Variant::UString("4")};  // text: variant rules
  EXPECT_EQ(Run(e, false), "EExpr!Can't calculate 4*10.\r\nOperator not applicable..");
  e.Variables().Items(0).Value = Variant::Int64(4);
  EXPECT_EQ(Run(e, false), "Double:40");
}
