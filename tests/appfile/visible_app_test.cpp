// An app holding every visible action: its component text converted to
// terminal text, each line read back into its class and written again, and
// the component text written and read back.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "appfile/actions/Table.h"
#include "lib/dsDfmUtils.h"
#include "tests/appfile/AppFixture.h"

using namespace appfile;

namespace {

// Reads a fixture from the appfile folder of the fixtures directory in binary mode, so the text
// reaches the parser byte for byte.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(STENDAR_FIXTURES_DIR) + "/appfile/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "^K" and "^A" stand for the characters 11 and 1.
std::string Ctl(std::string s) {
  // Each two-character mark becomes one character, and the search resumes at the replaced
  // position; the new character is not '^', so it is never matched again. For example, "a^Kb^Ac"
  // becomes "a", 11, "b", 1, "c".
  for (auto [mark, c] : {std::pair{"^K", '\x0b'}, std::pair{"^A", '\x01'}})
    for (size_t p = s.find(mark); p != std::string::npos; p = s.find(mark, p)) s.replace(p, 2, 1, c);
  return s;
}

// The expected Action section: an empty first line, then "7" (the action count), then one
// '|'-separated line per action. Only the Grid line holds the control characters, so only it goes
// through Ctl.
const apptest::Lines kActionSection = {
    "",
    "7",
    "Main|Newscreen 1|$00010|$00020|$00030|$0004|$0005|$00060|$00070|$01300|$0128main.jpg|$02260|"
    "$0227|$01460|$01470|$01480|$0149800|$0150480",
    "Title|Label1|Input data|Output data|$00010|$00020|$000340|$0004480|$0005-16777216|$000618|"
    "$0182|$00071|$0008-1|$0018Stock count|$00802|$01271|$0128|$02260|$0227|$01870|$01884",
    "Scan1|Barcode Textbox 1|Input data|Output data|$000110|$000250|$000330|$0004300|"
    "$0005-16760832|$000612|$0182|$00070|$0008-1|$00090|$00101|$00110|$001213|$00131|$0014|$0015|"
    "$00160|$00170|$00700|$00800|$01161|$01170|$0118|$01641|$0165Find|$01231|$01240|$01270|"
    "$01320|$0137Nothing|$01440|$01450|$01590|$01550|$0158|$01910|$01780",
    "Price|OutBox 1|Input data|Output data|$000110|$000290|$000325|$0004200|$0005-11382190|"
    "$000612|$0182|$00071|$0008-256|$0020Items.Price|$00211|$00801|$01270|$01411|$01600|$01420|"
    "$01810|$02070|$02220|$01870|$01880",
    Ctl("Grid|FileView1|Input data|Output data|$00010|$0002130|$0003300|$0004480|$0057-1|"
        "$005810|$022750|$0059-12407296|$0060-10630038|$00610|$00620|$02100|$00630|$00640|$00650|"
        "$00660|$0067Items|$0068Name;Qty|$0069Name;Qty|$0088name;qty|$01010|$01021|$010320|"
        "$0104-12797109|$0105300^KName^K0^K^K^K0^K0^K300^K20^K-16777216^K10^K0^KLeft^K-1^K^K^K0^K"
        "180^KQty^K1^KDone^K1^K300^K0^K180^K20^K-65536^K10^K1^KRight^K-16777216^K^K^K0|"
        "$01740^K0^K^K0^K0^K0^A1^K1^K^K1^K0^K0|$0106Name;0;;;Qty;1;Done;1|$013320|$0134<<--|"
        "$0135-->>|$01368|$0153|$0173|$017512|$01761|$0177-16777216|$01790|$0216|$01540"),
    "Done|Button 1|Input data|Output data|$00010|$0002440|$000340|$0004120|$0005-16476616|"
    "$000612|$0182|$00071|$0008-1|$00802|$0018Done|$0019Back|$0128|$02260|$0227|$01270|$01401|"
    "$01610|$00740|$0075|$01780|$01871|$01880",
    "Back|Gotod 1|Main|$01620|$02141|",
};

// Only the Action section of the terminal text is compared, after checking that the fixture held
// seven actions.
TEST(VisibleActionsApp, ComponentTextToTerminalText) {
  TQuillonFile doc(nullptr);
  apptest::ReadText(doc, Fixture("visible_actions.qlxx"));
  ASSERT_EQ(doc.ActionsCount(), 7);
  EXPECT_EQ(apptest::SectionOf(apptest::TerminalText(doc), "Action"), kActionSection);
}

// The helper starts from the expected lines themselves, not from the fixture, so this test checks
// reading and writing each line apart from the conversion.
TEST(VisibleActionsApp, EveryLineReadsBackIntoItsClass) {
  TQuillonFile doc(nullptr);
  apptest::ExpectEveryActionLineReadsBack(doc, kActionSection);
}

// The second document is filled only from the saved strings, so equal terminal text shows the save
// kept everything; the second save matching the first shows writing is stable across a round trip.
TEST(VisibleActionsApp, ComponentTextWrittenAndReadGivesTheSameApp) {
  TQuillonFile doc(nullptr);
  apptest::ReadText(doc, Fixture("visible_actions.qlxx"));
  std::vector<std::string> text;
  doc.SaveToStrings(text, ".qlxx", false);
  TQuillonFile again(nullptr);
  ds::StringsToComponent(&again, text, false);
  EXPECT_EQ(apptest::TerminalText(again), apptest::TerminalText(doc));
  std::vector<std::string> text2;
  again.SaveToStrings(text2, ".qlxx", false);
  EXPECT_EQ(text2, text);
}

TEST(VisibleActionsApp, ClassesRegisteredInTheirPlaces) {
  RegisterQuillonClasses();
  std::vector<std::string> names;
  for (const TQuillonClassEntry& e : QuillonClasses())
    if (e.Order >= 17 && e.Order <= 22) names.push_back(e.Class->Name());
  const std::vector<std::string> visible{"TActionButton", "TActionGoTo", "TActionText",
                                         "TActionInput", "TActionOutput", "TActionTable"};
  EXPECT_EQ(names, visible);
  // Registration must also make each class findable by name; the streamed name shows which one
  // failed.
  for (const std::string& n : visible) EXPECT_NE(rtl::FindClass(n), nullptr) << n;
}

}  // namespace
