// The text form of expressions: tokens, grammar, compile errors, and the
// faults of the text form that are mended (a sign after an operator, text
// after a complete expression, a missing operand).

#include <string>

#include "tests/lib/ExprFixture.h"

// Each row pairs an expression with its printed result, as type and value or as error class and
// message. The rows show that * binds tighter than +, minus groups from the left, unary signs are
// allowed even after an operator, NOT binds tighter than AND, and a comparison's result can be
// compared again.
TEST_F(ExprTest, GrammarAndPrecedence) {
  const ExprCase cases[] = {
      {"1+2*3", "Double:7"},
      {"1-2-3", "Double:-4"},
      {"2*3/4", "Double:1.5"},
      {"(1+2)*3", "Double:9"},
      {"-2*3", "Double:-6"},
      {"(-3)", "Double:-3"},
      {"+3", "Double:3"},
      {"ABS(1;)", "EExpr!Token >)< expected but >;< found in expression >ABS(1;)< at position 6."},
      {"COPY('abcdef';-3;2)", "UnicodeString:ab"},
      {"2*-3", "Double:-6"},
      {"1 - -3", "Double:4"},
      {"2 * +3", "Double:6"},
      {"--3", "Double:3"},
      {"1 = -1", "Boolean:False"},
      {"NOT -1", "Integer:0"},
      {"NOT TRUE AND FALSE", "Boolean:False"},
      {"NOT (TRUE AND FALSE)", "Boolean:True"},
      {"1 < 2 = TRUE", "Boolean:True"},
      {"TRUE or false", "Boolean:True"},
      {"'It''s'", "UnicodeString:It's"},
      {"''''", "UnicodeString:'"},
      {"1.5", "Double:1.5"},
      {"\xD0\xB6 1", "Double:1"},  // characters above 255 are blanks between tokens
      {"* 3", "Null"},             // an empty left operand is Null
      {"()", "Error!Expression missing."},
      {"", "Error!Expression missing."},
  };
  EXPECT_EXPR_TABLE(cases);
}

// Positions are one-based and point at the start of the offending token, or at the text's length
// for EOF: "1 +" reports EOF at 3. A lone "%" is rejected while parsing, but "%=" is read as an
// operator and fails only at evaluation.
TEST_F(ExprTest, CompileErrors) {
  const ExprCase cases[] = {
      {"'abc", "EExpr!String not terminated in expression >'abc<."},
      {"\"2024", "EExpr!Date not terminated in expression >\"2024<."},
      {"[abc", "EExpr!Square Bracket not terminated in expression >[abc<."},
      {"1.2.3", "Error!'1.2.3' is not a valid floating point value"},
      {"\"bad\"", "Error!'bad' is not a valid date and time"},
      {"IF(TRUE; 1)",
       "EExpr!Token >;< expected but >)< found in expression >IF(TRUE; 1)< at position 11."},
      {"LEN(1;2)",
       "EExpr!Token >)< expected but >;< found in expression >LEN(1;2)< at position 6."},
      {"DATE", "EExpr!Token >(< expected but >EOF< found in expression >DATE< at position 4."},
      {"(1", "EExpr!Token >)< expected but >EOF< found in expression >(1< at position 2."},
      {"1 2", "EExpr!Unexpected token >2< in expression >1 2< at position 3."},
      {"#abc", "EExpr!Unexpected token >#abc< in expression >#abc< at position 1."},
      {"\xC3\xA9", "EExpr!Unexpected token >\xC3\xA9< in expression >\xC3\xA9< at position 1."},
      {"foo + 1", "EExpr!Unknown ident >foo< in expression >foo + 1<."},
      {".5", "EExpr!Unknown ident >.5< in expression >.5<."},
      {"a.b", "EExpr!Unknown ident >a.b< in expression >a.b<."},
      // text after a complete expression
      {"1)", "EExpr!Unexpected token >)< in expression >1)< at position 2."},
      {"1;2", "EExpr!Unexpected token >;< in expression >1;2< at position 2."},
      {"1+2 3", "EExpr!Unexpected token >3< in expression >1+2 3< at position 5."},
      {"1<2 3", "EExpr!Unexpected token >3< in expression >1<2 3< at position 5."},
      // a missing right operand
      {"1 +", "EExpr!Unexpected token >EOF< in expression >1 +< at position 3."},
      {"2 * )", "EExpr!Unexpected token >)< in expression >2 * )< at position 5."},
      {"1 < ;", "EExpr!Unexpected token >;< in expression >1 < ;< at position 5."},
      {"NOT", "EExpr!Unexpected token >EOF< in expression >NOT< at position 3."},
      {"-", "EExpr!Unexpected token >EOF< in expression >-< at position 1."},
      {"2 * * 3", "EExpr!Unexpected token >*< in expression >2 * * 3< at position 5."},
      // a lone "%" is no operator
      {"5 % 2", "EExpr!Unexpected token >% 2< in expression >5 % 2< at position 3."},
      {"5 %= 2", "EExpr!Can't calculate 5%=2.\r\nOperator not applicable.."},
  };
  EXPECT_EXPR_TABLE(cases);
}

// Prepare turns the text into a postfix node list. The printout shows names in upper case and a
// unary minus placed after its operand, so "a = -1" lists 1 and then the minus.
TEST_F(ExprTest, CompiledListIsPostfix) {
  TdsRPNExpr e;
  e.Variables().Add().Name = "a";
  e.Variables().Add().Name = "b";
  auto listOf = [&](const char* text) {
    e.SetExpression(text);
    e.Prepare();
    std::string out;
    for (const auto& node : e.RPNList()) out += (out.empty() ? "" : " ") + node->GetString();
    return out;
  };
  EXPECT_EQ(listOf("-a*b"), "A B * -");
  EXPECT_EQ(listOf("1-2-3"), "1 2 - 3 -");
  EXPECT_EQ(listOf("NOT a AND b"), "A NOT B AND");
  EXPECT_EQ(listOf("a = -1"), "A 1 - =");
  // Index 2 of "A 1 - =" is the unary minus; its operator type tells it apart from a binary one.
  auto* unary = dynamic_cast<TRPNOperator*>(e.RPNList()[2].get());
  ASSERT_NE(unary, nullptr);
  EXPECT_EQ(unary->OperatorType, 28);
}

TEST_F(ExprTest, DecimalSeparatorOfLiterals) {
  TdsRPNExpr e;
  e.SetDecimalSeparator(u',');
  e.SetExpression("1,5 * 2");
  EXPECT_EQ(Run(e), "Double:3");
  // With the expression's "," a "." starts an identifier.
  e.SetExpression("1.5");
  EXPECT_EQ(Run(e), "EExpr!Unexpected token >.5< in expression >1.5< at position 3.");
  // The locale's separator is what the literal is read with.
  rtl::TFormatSettings fs = rtl::DefaultFormatSettings();
  // This changes the global format settings; the result below is printed with their comma too.
  fs.DecimalSeparator = u',';
  rtl::SetFormatSettings(fs);
  e.SetDecimalSeparator(u'.');
  e.SetExpression("1.25 + 1");
  EXPECT_EQ(Run(e), "Double:2,25");
}

// The literal holds a NUL at index 5, so its length of 11 must be passed to keep the junk in the
// string; only the text before the NUL is evaluated.
TEST_F(ExprTest, TextEndsAtNul) {
  TdsRPNExpr e;
  e.SetExpression(std::string("1 + 2\0 junk", 11));
  EXPECT_EQ(Run(e), "Double:3");
}

// Both 2000 nested parentheses and a chain of 5000 additions are refused, since a left-grouped
// chain nests too, while 300 additions still evaluate. rfind with position 0 tests whether the
// text starts with the prefix.
TEST_F(ExprTest, DeepNestingIsRefused) {
  const std::string deep = std::string(2000, '(') + "1" + std::string(2000, ')');
  EXPECT_EQ(Show(deep).rfind("EExpr!Expression nested too deeply in expression >", 0), 0u);
  std::string chain = "1";
  for (int i = 0; i < 5000; ++i) chain += "+1";
  EXPECT_EQ(Show(chain).rfind("EExpr!Expression nested too deeply", 0), 0u);
  std::string fine = "1";
  for (int i = 0; i < 300; ++i) fine += "+1";
  EXPECT_EQ(Show(fine), "Double:301");
}

// A Prepare that throws keeps the nodes already built: "1 + 2 +" fails with 1, 2 and + listed,
// three nodes. The next Prepare starts a fresh list.
TEST_F(ExprTest, FailedCompileKeepsEarlierNodesUntilNextPrepare) {
  TdsRPNExpr e;
  e.SetExpression("1 + 2 +");
  EXPECT_THROW(e.Prepare(), EExprException);
  EXPECT_EQ(e.RPNList().size(), 3u);
  e.SetExpression("4");
  e.Prepare();
  EXPECT_EQ(e.RPNList().size(), 1u);
}
