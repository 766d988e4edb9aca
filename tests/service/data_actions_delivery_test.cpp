// "getapp" of an app made of every data action, over real HTTP: the
// terminal receives each action's line exactly as the app model writes it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "appfile/QuillonFile.h"
#include "lib/dsDfmUtils.h"
#include "platform/os/Crypto.h"
#include "tests/service/TransferFixture.h"

namespace {

std::string AppFixture() {
  std::ifstream in(std::string(STENDAR_FIXTURES_DIR) + "/appfile/data_actions.qlxx",
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The lines of section name ("name begin" .. "name end") of a CR LF text.
std::vector<std::string> Section(const std::string& text, const std::string& name) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& l : rtl::SplitLines(text)) {
    if (l == name + " end") break;
    if (in) out.push_back(l);
    if (l == name + " begin") in = true;
  }
  return out;
}

}  // namespace

class DataActionsDelivery : public TransferFixture {};

TEST_F(DataActionsDelivery, EveryDataActionReachesTheTerminal) {
  Start();
  const std::string text = AppFixture();
  Put("Apps/Stock/APP.qlxxxx", text);
  Put("Apps/Stock/Labels/box.lbl", "label");

  TAnswer a = Post(Terminal("getapp"));
  ASSERT_EQ(a["error"], "");
  const json::TJsonValue* forms = a.value.Get("forms");
  ASSERT_TRUE(forms && forms->items.size() == 1u) << a.text.substr(0, 300);
  const std::string data = forms->items[0].Get("data")->Value();

  // What the model itself writes for the same text.
  appfile::RegisterQuillonClasses();
  appfile::TQuillonFile doc(nullptr);
  ds::StringsToComponent(&doc, rtl::SplitLines(text), false);
  std::vector<std::string> expected;
  doc.SaveToStrings(expected, ".qlxxxx", false);

  const std::vector<std::string> actions = Section(data, "Action");
  EXPECT_EQ(actions, Section(
                         [&] {
                           std::string joined;
                           for (const std::string& l : expected) joined += l + "\r\n";
                           return joined;
                         }(),
                         "Action"));
  ASSERT_EQ(actions.size(), 15u);
  EXPECT_EQ(actions[1], "13");
  EXPECT_EQ(actions[10], "Wait|Holde 1");
  EXPECT_EQ(actions[12],
            "Label1|LPrint 1|Input data|Output data|$0001box.lbl|$0002COM3|"
            "$00041;Name;Search1.Name;A|");
  EXPECT_EQ(actions[5],
            "Split1|Search 3|Input data|Output data|$01102|$0111A\x01Lot\x01/\x01"
            "0\x01"
            "1|$0112Scan1.Text|$02171|$01800");

  const json::TJsonValue* prints = forms->items[0].Get("prints");
  ASSERT_TRUE(prints && prints->items.size() == 1u);
  EXPECT_EQ(prints->items[0].Get("checksum")->Value(), crypto::Md5Hex("label"));
}
