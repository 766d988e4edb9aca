// "getapp" of an app holding every visible action, over real HTTP: the
// terminal receives each action's line exactly as the app model writes it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "appfile/QuillonFile.h"
#include "lib/dsDfmUtils.h"
#include "tests/service/TransferFixture.h"

namespace {

std::string AppFixture() {
  std::ifstream in(std::string(STENDAR_FIXTURES_DIR) + "/appfile/visible_actions.qlxx",
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The lines of section name ("name begin" .. "name end").
std::vector<std::string> Section(const std::vector<std::string>& lines, const std::string& name) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& l : lines) {
    if (l == name + " end") break;
    if (in) out.push_back(l);
    if (l == name + " begin") in = true;
  }
  return out;
}

}  // namespace

class VisibleActionsDelivery : public TransferFixture {};

TEST_F(VisibleActionsDelivery, EveryVisibleActionReachesTheTerminal) {
  Start();
  const std::string text = AppFixture();
  Put("Apps/Stock/APP.qlxxxx", text);

  TAnswer a = Post(Terminal("getapp"));
  ASSERT_EQ(a["error"], "");
  const json::TJsonValue* forms = a.value.Get("forms");
  ASSERT_TRUE(forms && forms->items.size() == 1u) << a.text.substr(0, 300);
  const std::vector<std::string> actions =
      Section(rtl::SplitLines(forms->items[0].Get("data")->Value()), "Action");

  appfile::RegisterQuillonClasses();
  appfile::TQuillonFile doc(nullptr);
  ds::StringsToComponent(&doc, rtl::SplitLines(text), false);
  std::vector<std::string> expected;
  doc.SaveToStrings(expected, ".qlxxxx", false);

  EXPECT_EQ(actions, Section(expected, "Action"));
  ASSERT_EQ(actions.size(), 9u);
  EXPECT_EQ(actions[1], "7");
  EXPECT_EQ(actions[7],
            "Done|Button 1|Input data|Output data|$00010|$0002440|$000340|$0004120|"
            "$0005-16476616|$000612|$0182|$00071|$0008-1|$00802|$0018Done|$0019Back|$0128|$02260|"
            "$0227|$01270|$01401|$01610|$00740|$0075|$01780|$01871|$01880");
  EXPECT_EQ(actions[8], "Back|Gotod 1|Main|$01620|$02141|");
  // The column list travels with its separators (character 11) intact.
  EXPECT_NE(actions[6].find("$0105300\x0bName\x0b"), std::string::npos);
}
