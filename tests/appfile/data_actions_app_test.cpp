// An app holding every data action: its component text converted to
// terminal text line by line, each line read back into its class and
// written again, and the component text written and read back.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "appfile/actions/SaveSearch.h"
#include "tests/appfile/AppFixture.h"
#include "tests/support/AppTextGenerator.h"

using namespace appfile;

namespace {

// Reads a fixture under STENDAR_FIXTURES_DIR/appfile as raw bytes; a file that cannot be opened
// gives an empty string.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(STENDAR_FIXTURES_DIR) + "/appfile/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The expected Action section starts with an empty line and the count 13, then has one line per
// action as name|id|items, each item a code followed by its value. The Holde line has only name
// and id, and the LImage line has no Input data and Output data fields.
const apptest::Lines kActionSection = {
    "",
    "13",
    "Main|Newscreen 1|$00010|$00020|$00030|$0004|$0005|$00060|$00070|$01300|$0128|$02260|$0227|"
    "$01460|$01470|$01480|$0149320|$0150240",
    "Search1|Search 1|Input data|Output data|$0071items.csv|$0073|$00741|$0075Scan1.Text|"
    "$0076Code|$0077Price1|$0078NotFound|$00890|$00271;Name;NAN;name;1;Price;NAN;price|$01100|"
    "$01130|$02290|$01140|$0115|$01661|$01800|$02170|$0116",
    "Search2|Search 2|Input data|Output data|$0071stock.csv|$0073|$0106S1|$00741|$01070|"
    "$0075Scan1.Text|$0108|$0109Like|$0076Code;Store|$0077Wait|$0078|$00890|$0027|$01101|$01130|"
    "$01141|$02290|$0115|$01661|$01800|$02170|$0116SELECT * FROM [stock.csv]",
    "Split1|Search 3|Input data|Output data|$01102|$0111A\x01Lot\x01/\x01"
    "0\x01"
    "1|$0112Scan1.Text|$02171|$01800",
    "Price1|Comparison 1|Input data|Output data|$00451|$0046|$0047Search1.Price|$00481|$0049>|"
    "$00500|$0051=|$00520|$0053100|$0054|$01670|$0168|$0055Expensive|$0056Save1",
    "Total|Mathematical 1|Input data|Output data|$0029Total|$00301|$0031|$0032Search1.Price|"
    "$00331|$0034*|$00350|$0036Add|$00370|$00380|$00390|$00401|$00411|$01150|$00420|$00432|"
    "$0044Total|$0093|$00941|$00950|$0096Delete|$00970|$0098Num of rows|$00990|$0100Sum|$0101|"
    "$01020|$0103|$0104Row Number|$0105Total|$0143|$0005-16777216|$01670|$0168|$01661|$0144|"
    "$01720|$01690|$0170|$01830|$0184|$01850|$01860|$01890",
    "Save1|Files 1|Input data|Output data|$0023orders.csv|$00851|$00860|$0087|$01100|"
    "$00271;Code;Scan1.Text;code|$01510|$01661|$0078Beep|$02190|$0220",
    "Now|Timed 1|Input data|Output data|$0001yyyy-mm-dd hh:nn|$01711",
    "Wait|Holde 1",
    "Beep|Sound 1|Input data|Output data|$00282|$0143",
    "Label1|LPrint 1|Input data|Output data|$0001box.lbl|$0002COM3|$00041;Name;Search1.Name;A|",
    "Sync|Synce 1|Input data|Output data|$0001Timer1;1;0;0",
    "Photo1|LImage 1|$03001|$03010|$03090|$03110|$0310|$03030|$0304item.jpg|$0305|$0306jpg|"
    "$0231800|$0308",
};

TEST(DataActionsApp, ComponentTextToTerminalText) {
  TQuillonFile doc(nullptr);
  apptest::ReadText(doc, Fixture("data_actions.qlxx"));
  // The fixture holds 13 actions, matching the count line of the section.
  ASSERT_EQ(doc.ActionsCount(), 13);
  EXPECT_EQ(apptest::SectionOf(apptest::TerminalText(doc), "Action"), kActionSection);
}

TEST(DataActionsApp, EveryLineReadsBackIntoItsClass) {
  // The document gets a label with the file name and port of the LPrint line's $0001 and $0002
  // items before that line is read back and written again.
  TQuillonFile doc(nullptr);
  TPrintLabel* label = doc.Labels.Add();
  label->FileName = "box.lbl";
  label->ComPort = "COM3";
  apptest::ExpectEveryActionLineReadsBack(doc, kActionSection);
}

// The component text is joined with CR LF, the form ReadText splits. The second document must give
// the same terminal text, and its component text must equal the first.
TEST(DataActionsApp, ComponentTextWrittenAndReadGivesTheSameApp) {
  TQuillonFile doc(nullptr);
  apptest::ReadText(doc, Fixture("data_actions.qlxx"));
  apptest::Lines text;
  doc.SaveToStrings(text, ".qlxx", false);
  std::string joined;
  for (const std::string& l : text) joined += l + "\r\n";
  TQuillonFile again(nullptr);
  apptest::ReadText(again, joined);
  EXPECT_EQ(apptest::TerminalText(again), apptest::TerminalText(doc));
  apptest::Lines second;
  again.SaveToStrings(second, ".qlxx", false);
  EXPECT_EQ(second, text);
}

// Registration orders 7 to 16 hold exactly these ten classes in this order, and each can be found
// by name through rtl::FindClass.
TEST(DataActionsApp, ClassesRegisteredInTheirPlaces) {
  RegisterQuillonClasses();
  std::vector<std::string> names;
  for (const TQuillonClassEntry& e : QuillonClasses())
    if (e.Order >= 7 && e.Order <= 16) names.push_back(e.Class->Name());
  EXPECT_EQ(names,
            (std::vector<std::string>{"TActionSave", "TActionSearch", "TActionTime", "TActionHold",
                                      "TActionSound", "TActionOperation", "TActionCompare",
                                      "TActionPrint", "TActionSub", "TActionImage"}));
  for (const std::string& n : names) EXPECT_NE(rtl::FindClass(n), nullptr) << n;
}

// The generator's data actions (used by the benchmarks) are whole objects
// of their classes.
TEST(DataActionsApp, GeneratedBlocksReadCompletely) {
  // Three screens without triggers give 33 data actions. The section adds its empty and count
  // lines, making 35, so lines[3] is the second action.
  testing_support::TAppTextGenerator gen;
  gen.Screens = 3;
  gen.Triggers = 0;
  gen.ActionKinds = testing_support::TAppTextGenerator::DataActionKinds();
  TQuillonFile doc(nullptr);
  apptest::ReadText(doc, gen.Text());
  ASSERT_EQ(doc.ActionsCount(), 33);
  const apptest::Lines lines = apptest::SectionOf(apptest::TerminalText(doc), "Action");
  ASSERT_EQ(lines.size(), 35u);
  EXPECT_EQ(lines[3],
            "Save0|Files 0|Input data|Output data|$0023table0.csv|$00851|$00860|"
            "$0087Find0.Price|$01100|$00271;Code;Find0.Code;Code;1;Qty;Find0.Qty;Qty;1;"
            "Price;Find0.Price;Price|$01510|$01661|$0078Beep0|$02190|$0220");
  EXPECT_EQ(lines[10],
            "Print0|LPrint 0|Input data|Output data|$0001label0.lbl|$0002|"
            "$00041;Name;Find0.Name;A;1;Price;Find0.Price;B|");
  // From the third line on, the id's word before the space, such as "Files" of "Files 0", must
  // begin the BaseName of the action at the same position; both sides are cut at the position of
  // the id's space.
  for (size_t i = 2; i < lines.size(); ++i) {
    const TStrings items = SplitItemLine(lines[i]);
    EXPECT_EQ(items[1].substr(0, items[1].find(' ')),
              doc.GetAction(static_cast<int>(i) - 2)->BaseName().substr(0, items[1].find(' ')));
  }
}

}  // namespace
