// Evaluation: operators and their error wrapping, the variant rules the
// engine relies on, variables, data fields and the aggregate pass.

#include <string>

#include "tests/lib/ExprFixture.h"

// Each row pairs an expression with what it shows: the kind and value, or the error class and its
// message after "!". Here "/" answers Double even for two integers, so 2 / 4 is 0.5. Two integer
// function results keep an integer kind: DAY(DATE()) + MONTH(DATE()) is 15 + 3 = Integer:18. A
// numeric literal turns the sum into a Double, so DAY(DATE()) + 1 is Double:16.
TEST_F(ExprTest, Operators) {
  // AND, OR and NOT work bitwise on integers: 6 AND 3 is 110 & 011 = 2, 6 OR 3 is 111 = 7, and NOT
  // 5 is -6. Text joined with "+" stays text, so '1.5' + 1 is '1.51'. A double-quoted literal is a
  // date. DATE() - 1.5 traces as the 15th minus a day and a half, which is noon on the 13th.
  // DATE() - DATE() is zero and shows as 30/12/1899.
  const ExprCase cases[] = {
      {"7 * 6", "Double:42"},
      {"7 / 2", "Double:3.5"},
      {"1 / 3", "Double:0.333333333333333"},
      {"7 - 10", "Double:-3"},
      {"1 < 2", "Boolean:True"},
      {"2 <= 2", "Boolean:True"},
      {"3 > 4", "Boolean:False"},
      {"3 >= 4", "Boolean:False"},
      {"1 = 1", "Boolean:True"},
      {"1 <> 1", "Boolean:False"},
      {"TRUE AND FALSE", "Boolean:False"},
      {"TRUE OR FALSE", "Boolean:True"},
      {"NOT FALSE", "Boolean:True"},
      {"6 AND 3", "Integer:2"},
      {"6 OR 3", "Integer:7"},
      {"NOT 5", "Integer:-6"},
      {"LEN('ab') * LEN('abc')", "Integer:6"},
      {"LEN('ab') / LEN('abcd')", "Double:0.5"},
      {"DAY(DATE()) + 1", "Double:16"},
      {"DAY(DATE()) + MONTH(DATE())", "Integer:18"},
      {"TRUE = TRUE", "Boolean:True"},
      {"FALSE < TRUE", "Boolean:True"},
      // strings
      {"'a' + 1", "UnicodeString:a1"},
      {"1 + 'a'", "UnicodeString:1a"},
      {"'a' + 'b'", "UnicodeString:ab"},
      {"'B' < 'a'", "Boolean:True"},
      {"'a' = 'A'", "Boolean:False"},
      {"'abc' >= 'abd'", "Boolean:False"},
      {"'a' <> 'b'", "Boolean:True"},
      {"'1.5' + 1", "UnicodeString:1.51"},
      {"'\xEF\xBC\xA1' < '\xF0\x9F\x98\x80'",
       "Boolean:False"},  // UTF-16 order: U+FF21 after a surrogate
      {"'a' * 2", "EExpr!Can't calculate a*2.\r\nOperator not applicable.."},
      {"'a' AND TRUE", "EExpr!Can't calculate aANDTrue.\r\nOperator not applicable.."},
      {"-'x'",
       "EExpr!Can't calculate - x.\r\nCould not convert variant of type (UnicodeString) into type "
       "(Double)."},
      {"NOT 'x'",
       "EExpr!Can't calculate NOT x.\r\nCould not convert variant of type (UnicodeString) into "
       "type (Boolean)."},
      {"NOT 'true'", "Boolean:False"},
      // division and the operators without an operation
      {"1 / 0", "EExpr!Can't calculate 1/0.\r\nFloating point division by zero."},
      {"0 / 0", "EExpr!Can't calculate 0/0.\r\nInvalid floating point operation."},
      {"6 /= 2", "EExpr!Can't calculate 6/=2.\r\nOperator not applicable.."},
      {"6 %= 2", "EExpr!Can't calculate 6%=2.\r\nOperator not applicable.."},
      // Null from an empty left operand
      {"* 3", "Null"},
      {"- 3", "Double:-3"},
      {"(* 3) + 1", "Double:1"},  // Null + R is R
      {"(* 3) = (* 4)", "Boolean:True"},
      {"(* 3) < 1", "Boolean:True"},
      {"(* 3) + 'a'", "Error!Could not convert variant of type (Null) into type (UnicodeString)"},
      // dates
      {"DATE() + 1", "Date:16/03/2024"},
      {"DATE() - 1.5", "Date:13/03/2024 12:00:00"},
      {"DATE() - DATE()", "Date:30/12/1899"},
      {"1 + DATE()", "Date:16/03/2024"},
      {"DATE() * 1", "Double:45366"},
      {"DATE() > \"14/03/2024\"", "Boolean:True"},
      {"\"15/03/2024 10:00\"", "Date:15/03/2024 10:00:00"},
      {"\"10:30\"", "Date:10:30:00"},
      // missing operands never read outside the list
      {"LEN()", "EExpr!List index out of bounds (-1)"},
      {"IF(TRUE;;1)", "EExpr!List index out of bounds (-1)"},
  };
  // An empty left operand of "*" yields Null, while "- 3" is read as negation. Null then acts as
  // the neutral side: (* 3) + 1 is 1, a null equals another null and lies below 1, but it cannot
  // join text.
  EXPECT_EXPR_TABLE(cases);
}

// The check names the 1-based parameter position and its value. A Double such as 45000 passes as a
// date for DAY, but the Integer that LEN returns does not. Text '1' and TRUE both fail as numbers
// for ABS. A data field that no environment supplies fails at evaluation, naming the field.
TEST_F(ExprTest, ParameterChecks) {
  const ExprCase cases[] = {
      {"DAY(LEN('abc'))", "EExpr!Parameter 1 should be of type DateTime. Value of parameter is 3."},
      {"DAY(45000)", "Word:15"},
      {"LEN(5)", "EExpr!Parameter 1 should be of type String. Value of parameter is 5."},
      {"IF(1; 2; 3)", "EExpr!Parameter 1 should be of type Boolean. Value of parameter is 1."},
      {"ABS('1')", "EExpr!Parameter 1 should be of type Number. Value of parameter is 1."},
      {"ABS(TRUE)", "EExpr!Parameter 1 should be of type Number. Value of parameter is True."},
      {"COPY('abc'; 1; 'x')",
       "EExpr!Parameter 3 should be of type Number. Value of parameter is x."},
      {"LEN(* 3)", "Integer:0"},  // Null under "S" becomes the empty text
      {"ABS(* 3)", "Error!Could not convert variant of type (Null) into type (UnicodeString)"},
      {"[Price]", "EExpr!Can't find DataField Price."},
      {"LEN([Name])", "EExpr!Can't find DataField Name."},
  };
  EXPECT_EXPR_TABLE(cases);
}

// Only the chosen branch decides the result, and the other branch's error never shows. An error
// from the chosen branch comes back as "Error!" instead of the "EExpr!" it shows at top level. An
// argument that fails part-way, such as 1 + LEN(5), is still skipped in full, so the following
// argument lines up. The last row traces as IF(FALSE; LEN(1); 3) = 3, then IF(TRUE; 3; 4) = 3,
// then 3 + 1 = Double:4.
TEST_F(ExprTest, IfSurfacesOnlyTheChosenArgumentsError) {
  const ExprCase cases[] = {
      {"IF(TRUE; 1; 2)", "Double:1"},
      {"IF(FALSE; 1; 'two')", "UnicodeString:two"},
      {"IF(TRUE; 1; LEN(5))", "Double:1"},
      {"IF(FALSE; 1; LEN(5))",
       "Error!Parameter 1 should be of type String. Value of parameter is 5."},
      {"IF(TRUE; 1 / 0; 2)", "Error!Can't calculate 1/0.\r\nFloating point division by zero."},
      // an argument that fails part-way is still consumed whole
      {"IF(TRUE; 1; 1 + LEN(5))", "Double:1"},
      {"IF(TRUE; 'x'; 2 * (3 + LEN(5)))", "UnicodeString:x"},
      {"IF(FALSE; 1 + LEN(5) * 2; 7)", "Double:7"},
      {"IF(1 < 2; IF(FALSE; LEN(1); 3); 4) + 1", "Double:4"},
  };
  EXPECT_EXPR_TABLE(cases);
}

// Names match without regard to case, and each evaluation reads the item's current value. So 4 * 2
// + 4 gives 12, then 10 * 2 + 10 gives 30 once the value becomes an Int32. After the item is
// deleted, the error names the spelling QTY.
TEST_F(ExprTest, VariablesAreReadAtEachEvaluation) {
  TdsRPNExpr e;
  e.SetEnvironment(&env);
  TRPNVariableItem& qty = e.Variables().Add();
  qty.Name = "Qty";
  qty.Value = Variant::Double(4);
  e.SetExpression("qty * 2 + QTY");
  e.Prepare();
  EXPECT_EQ(Run(e, false), "Double:12");
  e.Variables().Items(0).Value = Variant::Int32(10);
  EXPECT_EQ(Run(e, false), "Double:30");
  e.Variables().Delete(0);
  EXPECT_EQ(Run(e, false), "EExpr!Can't find Variable QTY.");
}

// The handler receives the expression as sender and a null value, and a value it fills in becomes
// a new variable. Rate is added this way, so 0.5 * 4 is 2. Other is left null, which ends in the
// unknown-ident error, while "rate" is found among the variables without a second call.
TEST_F(ExprTest, OnAddVariableSuppliesUnknownNames) {
  TdsRPNExpr e;
  e.SetEnvironment(&env);
  std::string asked;
  e.SetOnAddVariable([&](TdsRPNExpr* sender, const std::string& name, Variant& value) {
    EXPECT_EQ(sender, &e);
    EXPECT_TRUE(value.IsNull());
    asked += name + ";";
    if (name == "Rate") value = Variant::Double(0.5);
  });
  e.SetExpression("Rate * 4");
  EXPECT_EQ(Run(e), "Double:2");
  ASSERT_EQ(e.Variables().Count(), 1);
  EXPECT_EQ(e.Variables().Items(0).Name, "Rate");
  e.SetExpression("rate + Other");
  EXPECT_EQ(Run(e), "EExpr!Unknown ident >Other< in expression >rate + Other<.");
  EXPECT_EQ(asked, "Rate;Other;");  // a known variable is not asked for again
  // A function name wins over a variable of the same name.
  e.Variables().Add().Name = "LEN";
  e.SetExpression("LEN('abc')");
  EXPECT_EQ(Run(e), "Integer:3");
}

// VarByName matches "a" to "A" and throws EExprException naming any missing variable. SetVariables
// gives the expression its own items, so changing vars afterwards leaves e's first value at 1.
// SetItems copies e's item, name included, back into vars.
TEST_F(ExprTest, VariablesCollection) {
  TRPNVariables vars;
  TRPNVariableItem& a = vars.Add();
  a.Name = "A";
  a.Value = Variant::Int32(1);
  EXPECT_EQ(vars.Add().DisplayName(), "TRPNVariableItem");
  EXPECT_EQ(vars.VarByName("a").Value.ToText(), "1");
  try {
    vars.VarByName("b");
    ADD_FAILURE();
  } catch (const EExprException& x) {
    EXPECT_STREQ(x.what(), "Can't find Variable b.");
  }
  TdsRPNExpr e;
  e.SetVariables(vars);
  vars.Items(0).Value = Variant::Int32(2);  // the expression holds copies
  EXPECT_EQ(e.Variables().Count(), 2);
  EXPECT_EQ(e.Variables().Items(0).Value.ToText(), "1");
  vars.SetItems(1, e.Variables().Items(0));
  EXPECT_EQ(vars.Items(1).Name, "A");
  EXPECT_NE(e.FindVariable("A"), nullptr);
  EXPECT_EQ(e.FindVariable("Z"), nullptr);
}

namespace {
// Supplies the Price field itself and hands every other name to the base environment, which the
// tests see as the "Can't find DataField" error.
class FieldEnvironment : public TdsExprEnvironment {
 public:
  void CalcDataField(const std::string& FieldName, Variant& Result) override {
    if (FieldName == "Price")
      Result = Variant::Double(2.5);
    else
      TdsExprEnvironment::CalcDataField(FieldName, Result);
  }
};
}  // namespace

TEST_F(ExprTest, DataFieldsComeFromTheEnvironment) {
  FieldEnvironment fields;
  TdsRPNExpr e;
  e.SetEnvironment(&fields);
  e.SetExpression("[Price] * 2");
  EXPECT_EQ(Run(e), "Double:5");
  e.SetExpression("[Cost]");
  EXPECT_EQ(Run(e), "EExpr!Can't find DataField Cost.");
  // With no environment at all, evaluation fails with the same message as an environment that
  // lacks the field.
  TdsRPNExpr bare;  // no environment at all
  bare.SetExpression("[Price]");
  EXPECT_EQ(Run(bare), "EExpr!Can't find DataField Price.");
}

// Reset clears the folded state, and each DoAggregate folds the current x into every aggregate in
// the expression; evaluation then reads the folded values. For 3, 1 and 2 the sum is 6, the max 3,
// the min 1 and the count 3, so 6 + 300 + 10000 + 3000000 = 3010306.
TEST_F(ExprTest, AggregatePass) {
  TdsRPNExpr e;
  e.SetEnvironment(&env);
  TRPNVariableItem& x = e.Variables().Add();
  x.Name = "x";
  e.SetExpression("SUM(x) + MAX(x) * 100 + MIN(x) * 10000 + COUNT(x) * 1000000");
  e.Prepare();
  EXPECT_TRUE(e.IsAggregate());
  e.Reset();
  for (double v : {3.0, 1.0, 2.0}) {
    x.Value = Variant::Double(v);
    e.DoAggregate();
  }
  EXPECT_EQ(Run(e, false), "Double:3010306");
  e.SetExpression("AVERAGE(x)");
  e.Prepare();
  e.Reset();
  // With nothing folded, AVERAGE divides by a zero count and fails. After 1, 2 and 4 it is 7 / 3.
  EXPECT_EQ(Run(e, false), "Error!Invalid floating point operation");
  for (double v : {1.0, 2.0, 4.0}) {
    x.Value = Variant::Double(v);
    e.DoAggregate();
  }
  EXPECT_EQ(Run(e, false), "Double:2.33333333333333");
  // The pass folds without the parameter check; evaluation checks.
  e.SetExpression("SUM(x)");
  e.Prepare();
  e.Reset();
  x.Value = Variant::UString("5");
  e.DoAggregate();
  // The fold took the text "5" as 5, but evaluation checks x as it stands now. It fails while x
  // holds text, and it shows the folded 5 once x is a number again.
  EXPECT_EQ(Run(e, false), "EExpr!Parameter 1 should be of type Number. Value of parameter is 5.");
  x.Value = Variant::Double(1);
  EXPECT_EQ(Run(e, false), "Double:5");
  e.SetExpression("SUM()");
  e.Prepare();
  // SUM with no argument has nothing to fold, and DoAggregate throws.
  EXPECT_THROW(e.DoAggregate(), EExprException);
}

// A data field never counts as an aggregate, while COUNT counts even inside an IF branch.
TEST_F(ExprTest, IsAggregateAsksFunctionsOnly) {
  TdsRPNExpr e;
  e.SetEnvironment(&env);
  for (auto [text, aggregate] :
       {std::pair{"LEN('a') + 1", false}, {"[Field]", false}, {"IF(TRUE; COUNT(1); 0)", true}}) {
    e.SetExpression(text);
    e.Prepare();
    EXPECT_EQ(e.IsAggregate(), aggregate) << text;
  }
}

// The fixture's environment lists 54 functions. Registering SUM again leaves the size unchanged,
// and class lookup ignores case.
TEST_F(ExprTest, EnvironmentRegistry) {
  EXPECT_EQ(env.FunctionList().size(), 54u);
  size_t before = env.FunctionList().size();
  env.RegisterFunction(TSumFunction::Class());
  EXPECT_EQ(env.FunctionList().size(), before);
  TdsRPNExpr e;
  for (const char* name : {"sum", "Sum", "SUM"})
    EXPECT_EQ(env.FindClass(name), TSumFunction::Class());
  // FindFunction builds a node with one empty slot for each of CSVCOL's three parameters, and it
  // answers nullptr for an unknown name.
  auto node = env.FindFunction(&e, "csvcol");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Params.size(), 3u);
  EXPECT_TRUE(node->Params[0].IsEmpty());
  EXPECT_EQ(node->ObjectType(), otFunction);
  EXPECT_EQ(env.FindFunction(&e, "nosuch"), nullptr);
  // Each name is strictly greater than the one before, so the list stays sorted with no
  // duplicates.
  for (size_t i = 1; i < env.FunctionList().size(); ++i)
    EXPECT_LT(env.FunctionList()[i - 1].first, env.FunctionList()[i].first);

  // Registered with false, the environment gets 49 functions without SUM, so SUM(x) is an unknown
  // ident. A variable named SUM then makes the "(" at 1-based position 4 an unexpected token.
  TdsExprEnvironment scalars;
  RegisterExprFunctions(scalars, false);
  EXPECT_EQ(scalars.FunctionList().size(), 49u);
  TdsRPNExpr s;
  s.SetEnvironment(&scalars);
  s.SetExpression("SUM(x)");
  EXPECT_EQ(Run(s), "EExpr!Unknown ident >SUM< in expression >SUM(x)<.");
  s.Variables().Add().Name = "SUM";
  EXPECT_EQ(Run(s), "EExpr!Unexpected token >(< in expression >SUM(x)< at position 4.");
}

namespace {
int hookCalls = 0;
void CountingHook(TdsExprEnvironment&) { ++hookCalls; }
}  // namespace

TEST_F(ExprTest, RegistrationHook) {
  OnRegisterExprFunctions = &CountingHook;
  TdsExprEnvironment other;
  // RegisterExprFunctions calls the installed hook once with the environment it fills; clearing
  // the hook afterwards keeps later registrations from counting.
  RegisterExprFunctions(other, false);
  OnRegisterExprFunctions = nullptr;
  EXPECT_EQ(hookCalls, 1);
}

TEST_F(ExprTest, EvaluationStartsAfreshAfterAFailure) {
  TdsRPNExpr e;
  e.SetEnvironment(&env);
  TRPNVariableItem& x = e.Variables().Add();
  x.Name = "x";
  x.Value = Variant::Double(0);
  e.SetExpression("10 / x + 1");
  e.Prepare();
  EXPECT_EQ(Run(e, false), "EExpr!Can't calculate 10/0.\r\nFloating point division by zero.");
  x.Value = Variant::Double(4);
  // The failed evaluation leaves nothing behind: with x = 4, the same prepared list gives 10 / 4 +
  // 1 = 3.5.
  EXPECT_EQ(Run(e, false), "Double:3.5");
}
