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
      {"double -2.5", Variant::Double(-2.5)},
      {"double 0.125", Variant::Double(0.125)},
      {"double 3e9", Variant::Double(3e9)},
      {"true", Variant::Boolean(true)},
      {"false", Variant::Boolean(false)},
  };
  const char* expressions[] = {
      "a + b",  "a - b",   "a * b",   "a / b",        "a < b",       "a > b",
      "a <= b", "a >= b",  "a <> b",  "a = b",        "a AND b",     "a OR b",
      "NOT a",  "-a",      "+a",      "-(a * b)",     "a * b * 0.9", "IF(a > b; a; b)",
      "IF(a; b; 1)", "IF(TRUE; 1; a * b)", "IF(a = b; a + b; -b)",
      // integers meeting doubles part-way, Booleans combined, IF of two kinds
      "a * b + a", "(a - b) / (a + b)", "NOT (a < b) OR (a = b)", "(a < b) <> (b < a)",
      "IF(a < b; a; 1.5)", "IF(a >= b; NOT a; -b)", "-(-a) * +b - a",
      // the math functions, and Int64 results kept as Int64
      "ABS(a)", "CEIL(a)", "FLOOR(a) + b", "TRUNC(a)", "ROUND(a)", "ROUNDTO(a; b)",
      "DIV(a; b)", "MOD(a; b)", "NOT TRUNC(a)", "-TRUNC(a)", "IF(a > b; TRUNC(a); TRUNC(b))",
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
  EXPECT_EQ(compared, 39 * 16 * 16);
}

// One compiled expression whose inputs change kind from one evaluation to
// the next (variables, and a literal replaced through SetValue): each
// evaluation gives what the nodes' own evaluation of the list gives.
TEST_F(ExprTest, InputsChangingKindBetweenEvaluationsKeepTheVariantResults) {
  const std::vector<Variant> values = {
      Variant::Double(2.5),      Variant::Int32(7),       Variant::Int32(INT32_MAX),
      Variant::Double(0),        Variant::Boolean(true),  Variant::Int64(INT64_MAX),
      Variant::Int64(3),         Variant::UString("4"),   Variant::Null(),
      Variant::Int32(INT32_MIN), Variant::Double(-1e300), Variant::Boolean(false),
      Variant::Date(45000.5),    Variant::Currency(1.5),  Variant(),
  };
  const Variant literals[] = {Variant::Double(10), Variant::Int32(3), Variant::UString("3"),
                              Variant::Boolean(true)};
  const char* expressions[] = {"IF(a > 10; b * a * 0.9; b * a)", "a + b - 2", "a * b + 1",
                               "(a = b) OR (a < 1)", "NOT a = 1", "-a / b / 1",
                               "MOD(TRUNC(a); b) + 1", "ABS(a) - ROUND(b) * 1"};
  int compared = 0;
  for (const char* text : expressions) {
    TdsRPNExpr e;
    e.SetEnvironment(&env);
    e.Variables().Add() = TRPNVariableItem{"a", Variant::Double(1)};
    e.Variables().Add() = TRPNVariableItem{"b", Variant::Double(1)};
    e.SetExpression(text);
    e.Prepare();
    TRPNObject* literal = nullptr;  // the list's last literal
    for (const auto& node : e.RPNList())
      if (node->ObjectType() == otOperand) literal = node.get();
    ASSERT_NE(literal, nullptr);
    const size_t n = values.size();
    for (size_t i = 0; i < n * n; ++i) {
      const Variant& a = values[i % n];
      const Variant& b = values[(i / n + 3 * i) % n];
      const Variant& l = literals[i % 7 < 4 ? 0 : i % 4];
      e.Variables().Items(0).Value = a;
      e.Variables().Items(1).Value = b;
      literal->SetValue(l);
      const std::string got = Run(e, false);
      EXPECT_EQ(got, RunNodes(e)) << text << " with a = " << a.VarType()
                                  << ", b = " << b.VarType() << ", literal = " << l.VarType();
      ++compared;
    }
  }
  EXPECT_EQ(compared, 8 * 15 * 15);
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

// Every change of any item's name counts, on the numeric path and on the
// nodes' own: an earlier item renamed to match becomes the first match, an
// item assigned in place is looked up again, and after Clear nothing is read
// from the freed items.
TEST_F(ExprTest, EveryNameChangeAndClearIsSeen) {
  TdsRPNExpr e;
  e.SetEnvironment(&env);
  e.Variables().Add() = TRPNVariableItem{"Other", Variant::Int32(1)};
  e.Variables().Add() = TRPNVariableItem{"Qty", Variant::Int32(2)};
  e.SetExpression("Qty * 10");
  e.Prepare();
  auto expect = [&](const char* want, const char* step) {
    EXPECT_EQ(Run(e, false), want) << step;
    EXPECT_EQ(RunNodes(e), want) << step;
  };
  expect("Double:20", "as compiled");
  e.Variables().Items(0).Name = "qty";
  expect("Double:10", "earlier item renamed");
  e.Variables().Items(0) = TRPNVariableItem{"Else", Variant::Int32(5)};
  expect("Double:20", "earlier item assigned");
  TRPNVariableItem copy = e.Variables().Items(1);
  copy.Name = "Gone";  // a copy belongs to no collection
  expect("Double:20", "copy renamed");
  e.Variables().Clear();
  expect("EExpr!Can't find Variable QTY.", "cleared");
}
