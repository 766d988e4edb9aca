#pragma once
// Shared fixture of the expression tests: a fixed clock (Friday 2024-03-15
// 13:45:30.250), the default format settings, an environment with every
// built-in function, and Show(), which renders a value or an error as text.

#include <gtest/gtest.h>

#include <string>

#include "lib/dsExpr.h"
#include "lib/dsExprFunctions.h"
#include "platform/rtl/RtlFormatSettings.h"

class ExprTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rtl::SetFormatSettings(rtl::DefaultFormatSettings());
    rtl::SetClock([] { return rtl::EncodeDate(2024, 3, 15) + rtl::EncodeTime(13, 45, 30, 250); });
    RegisterExprFunctions(env, true);
  }
  void TearDown() override {
    rtl::SetClock(nullptr);
    rtl::SetFormatSettings(rtl::DefaultFormatSettings());
  }

  // "Kind:text" for a value, "Null" for Null, "EExpr!message" for an
  // EExprException and "Error!message" for any other exception, from
  // compiling and evaluating `text`.
  std::string Show(const std::string& text) {
    TdsRPNExpr e;
    e.SetEnvironment(&env);
    e.SetExpression(text);
    return Run(e);
  }

  static std::string Run(TdsRPNExpr& e, bool prepare = true) {
    return Shown([&] {
      if (prepare) e.Prepare();
      return e.GetValue();
    });
  }

  // As Run without compiling, by the nodes' own evaluation of the list from
  // its root (the variant rules, never the numeric path).
  static std::string RunNodes(TdsRPNExpr& e) {
    return Shown([&] {
      e.SetPosition(static_cast<int32_t>(e.RPNList().size()) - 1);
      return e.RPNList().back()->GetValue();
    });
  }

  template <class Evaluate>
  static std::string Shown(Evaluate evaluate) {
    try {
      Variant v = evaluate();
      if (v.IsNull()) return "Null";
      return std::string(Variant::TypeName(v.VarType())) + ":" + v.ToText();
    } catch (const EExprException& x) {
      return std::string("EExpr!") + x.what();
    } catch (const rtl::Exception& x) {
      return std::string("Error!") + x.what();
    }
  }

  TdsExprEnvironment env;
};

struct ExprCase {
  const char* text;
  const char* expected;
};

#define EXPECT_EXPR_TABLE(cases) \
  for (const ExprCase& c : cases) EXPECT_EQ(Show(c.text), c.expected) << "expression: " << c.text
