// Fuzz target of the expression compiler and evaluator. Built with clang and
// -fsanitize=fuzzer it is a libFuzzer entry; otherwise it carries its own
// bounded mutation driver (a ctest).
//
// The input is the expression text over the variables a, b and c. It is
// compiled, evaluated twice with numbers and a Boolean (the typed path),
// then the variables change kind (chosen by the input's first byte) and it
// is evaluated again. Properties checked beyond "no crash": only the
// engine's own exceptions come out, and every evaluation gives what the
// nodes' own evaluation of the list gives (kind, text, error message).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>

#include "lib/dsExpr.h"
#include "lib/dsExprFunctions.h"
#include "platform/rtl/Rtl.h"
#include "platform/rtl/RtlFormatSettings.h"
#include "tests/fuzz/FuzzDriver.h"

namespace {

void Fail(const std::string& what, std::string_view input) {
  std::cerr << "expr_fuzz: " << what << "\ninput (" << input.size() << " bytes):\n"
            << input << "\n";
  std::abort();
}

// The outcome as text: "kind:text", "Null", or "fails: message" (either
// way of evaluating may raise its own class for the same failure).
template <class Evaluate>
std::string Outcome(Evaluate evaluate, std::string_view input) {
  try {
    Variant v = evaluate();
    if (v.IsNull()) return "Null";
    return std::string(Variant::TypeName(v.VarType())) + ":" + v.ToText();
  } catch (const rtl::Exception& e) {
    return std::string("fails: ") + e.what();
  } catch (const std::exception& e) {
    Fail(std::string("unexpected exception: ") + e.what(), input);
  }
  return {};
}

// Evaluates the compiled list twice (the kept program the second time) and
// checks both against the nodes' own evaluation.
void EvaluateAndCompare(TdsRPNExpr& e, bool deterministic, std::string_view input) {
  const std::string first = Outcome([&] { return e.GetValue(); }, input);
  const std::string second = Outcome([&] { return e.GetValue(); }, input);
  const std::string nodes = Outcome(
      [&] {
        e.SetPosition(static_cast<int32_t>(e.RPNList().size()) - 1);
        return e.RPNList().back()->GetValue();
      },
      input);
  if (!deterministic) return;
  if (first != second) Fail("evaluated again: " + first + " then " + second, input);
  if (first != nodes) Fail("typed path " + first + ", variant rules " + nodes, input);
}

Variant KindValue(unsigned k) {
  switch (k % 12) {
    case 0:
      return Variant::Int32(7);
    case 1:
      return Variant::Int64(INT64_MAX);
    case 2:
      return Variant::Double(-2.5);
    case 3:
      return Variant::Boolean(false);
    case 4:
      return Variant::UString("12");
    case 5:
      return Variant::Null();
    case 6:
      return Variant::Date(45000.75);
    case 7:
      return Variant::Currency(1.5);
    case 8:
      return Variant::UString("x\xC4\x8D");
    case 9:
      return Variant::Double(std::numeric_limits<double>::quiet_NaN());
    case 10:
      return Variant::Int32(INT32_MIN);
    default:
      return Variant::Double(1e300);
  }
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
  return rtl::UpperCase(text).find(word) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TdsExprEnvironment* env = [] {
    rtl::SetClock([] { return rtl::EncodeDate(2024, 3, 15) + rtl::EncodeTime(13, 45, 30, 250); });
    auto* e = new TdsExprEnvironment;
    RegisterExprFunctions(*e, true);
    return e;
  }();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Random numbers and new GUIDs differ from one evaluation to the next.
  const bool deterministic = !ContainsNoCase(input, "RANDOM") && !ContainsNoCase(input, "GUID");
  TdsRPNExpr e;
  e.SetEnvironment(env);
  e.Variables().Add() = TRPNVariableItem{"a", Variant::Double(2.5)};
  e.Variables().Add() = TRPNVariableItem{"b", Variant::Int32(3)};
  e.Variables().Add() = TRPNVariableItem{"c", Variant::Boolean(true)};
  e.SetExpression(std::string(input));
  try {
    e.Prepare();
  } catch (const rtl::Exception&) {
    return 0;  // not an expression: fine
  } catch (const std::exception& ex) {
    Fail(std::string("unexpected exception: ") + ex.what(), input);
  }
  if (e.RPNList().empty()) return 0;
  if (e.IsAggregate()) {
    try {
      e.Reset();
      e.DoAggregate();
    } catch (const rtl::Exception&) {
    }
  }
  EvaluateAndCompare(e, deterministic, input);
  const unsigned k = size ? data[0] : 0;
  e.Variables().Items(0).Value = KindValue(k);
  e.Variables().Items(1).Value = KindValue(k / 12 + 1);
  e.Variables().Items(2).Value = KindValue(k / 3 + 5);
  EvaluateAndCompare(e, deterministic, input);
  return 0;
}

#ifndef STENDAR_LIBFUZZER
namespace {

const char* const kTokens[] = {"(",
                               ")",
                               ";",
                               "+",
                               "-",
                               "*",
                               "/",
                               "<",
                               ">",
                               "<=",
                               ">=",
                               "<>",
                               "=",
                               " AND ",
                               " OR ",
                               "NOT ",
                               "TRUE",
                               "FALSE",
                               "a",
                               "b",
                               "c",
                               "[f]",
                               "0",
                               "1",
                               "2.5",
                               "1E300",
                               "-2147483648",
                               "'",
                               "''",
                               "'x'",
                               "\"",
                               "IF(",
                               "FORMAT(",
                               "'0E+0###'",
                               "'00.0#'",
                               "DATE(",
                               "LEN(",
                               "COPY(",
                               "POS(",
                               "STRINGOFCHAR(",
                               "ROUND(",
                               "ROUNDTO(",
                               "DIV(",
                               "MOD(",
                               "TRUNC(",
                               "ABS(",
                               "CEIL(",
                               "FLOOR(",
                               "SUM(",
                               "AVERAGE(",
                               "COUNT(",
                               "CSVCOL(",
                               "INCMONTH(",
                               "STRTODATE(",
                               "STRTONUM(",
                               "NUMTOSTR(",
                               "CHR(",
                               "UPPER(",
                               "CAPITALIZE(",
                               "URLENCODE(",
                               "CHECKDIGIT(",
                               "LASTWEEKDAY(",
                               "DAYSINMONTH(",
                               "INCSTRING(",
                               "REPLACE(",
                               "QUOTE(",
                               "UTF8DECODE(",
                               "\xC3\xA9",
                               "\xF0\x9F\x98\x80",
                               " "};

}  // namespace

int main(int argc, char** argv) {
  return fuzz_driver::Run(
      argc, argv, "expr_fuzz", LLVMFuzzerTestOneInput,
      {"IF(a > b; a * b * 0.9; -b)", "a + b - 2", "(a = b) OR c", "FORMAT('0.00E+00'; a)",
       "COPY('abc'; b; 2) + UPPER('x')", "ROUNDTO(a; -1) + DIV(b; 2) + MOD(b; 2)",
       "SUM(a) + COUNT(b)", "DATE(2024; 3; 15) + 1"},
      {std::begin(kTokens), std::end(kTokens)}, 20261214);
}
#endif
