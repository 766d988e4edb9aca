// Bad input: random token soup is compiled and evaluated (under the
// sanitizers); only the engine's own exceptions may come out, never another
// exception, a crash or a read outside the node list.

#include <random>
#include <string>

#include "tests/lib/ExprFixture.h"

// Every text is drawn from the same pieces, and each piece may be any kind of token or fragment,
// so one run covers valid, half-valid and broken expressions.
TEST_F(ExprTest, RandomTextFailsCleanly) {
  // The pieces are joined with nothing between them, so neighbours can fuse into other tokens: "<"
  // then ">" gives "<>", and "1" then "2.5" gives "12.5". Lone quotes, "[" and "1.2.3" leave
  // literals unfinished or malformed.
  static const char* const kPieces[] = {"(",
                                        ")",
                                        ";",
                                        "+",
                                        "-",
                                        "*",
                                        "/",
                                        "/=",
                                        "%=",
                                        "%",
                                        "<",
                                        ">",
                                        "<=",
                                        ">=",
                                        "<>",
                                        "=",
                                        "AND",
                                        "OR",
                                        "NOT",
                                        "TRUE",
                                        "FALSE",
                                        "1",
                                        "0",
                                        "2.5",
                                        "1.2.3",
                                        "'a'",
                                        "'",
                                        "''",
                                        "\"",
                                        "\"1/2/2024\"",
                                        "[f]",
                                        "[",
                                        "x",
                                        "IF",
                                        "LEN",
                                        "SUM",
                                        "COPY",
                                        "CSVCOL",
                                        "DATE",
                                        "FORMAT",
                                        "DIV",
                                        "STRTODATE",
                                        "LASTWEEKDAY",
                                        "STRINGOFCHAR",
                                        "INCMONTH",
                                        "ROUND",
                                        "AVERAGE",
                                        " ",
                                        "#",
                                        "\xC3\xA9",
                                        "\xF0\x9F\x98\x80"};
  // A fixed seed draws the same 20000 texts on every run, so a text reported by a failure can be
  // replayed.
  std::mt19937 rng(20240315);
  // piece spans every index of kPieces, both ends included. length draws 1 to 14 pieces, so no
  // text is empty.
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1), length(1, 14);
  // One expression object serves every iteration, so each text is compiled on top of whatever the
  // previous one, failed or not, left behind.
  TdsRPNExpr e;
  e.SetEnvironment(&env);
  // Defining a variable named x gives the "x" piece a name to refer to, so some texts reach
  // evaluation through a variable.
  TRPNVariableItem& x = e.Variables().Add();
  x.Name = "x";
  x.Value = Variant::Double(3);
  int compiled = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (size_t n = length(rng); n > 0; --n) text += kPieces[piece(rng)];
    e.SetExpression(text);
    try {
      // compiled counts only texts whose Prepare returned. A failure later in evaluation still
      // leaves them counted.
      e.Prepare();
      ++compiled;
      e.Reset();
      // The result's type is read so that evaluation is carried through to a value, not only
      // started.
      e.DoAggregate();
      (void)e.GetValue().VarType();
    } catch (const rtl::Exception&) {
      // the engine's own failures
    } catch (const std::exception& other) {
      // rtl::Exception is caught first, so only other std::exception types reach here. They are
      // recorded with the text between > and < so leading or trailing spaces show, and the loop
      // goes on. Exceptions not derived from std::exception are not caught and leave the test.
      ADD_FAILURE() << "expression >" << text << "< raised " << other.what();
    }
  }
  // 300 of 20000 is 1.5%. This bound keeps the test from passing vacuously if the engine rejected
  // every text.
  EXPECT_GT(compiled, 300);  // enough texts get as far as evaluation
}
