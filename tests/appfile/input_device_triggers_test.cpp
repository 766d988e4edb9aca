// The key-press, synchronization and RFID triggers: lines, reading back,
// references and renaming.
#include <gtest/gtest.h>

#include "appfile/triggers/InputDeviceTriggers.h"
#include "platform/rtl/Rtl.h"
#include "tests/appfile/AppFixture.h"

using namespace appfile;

namespace {

// Appends one key with its name, target action and key code.
void AddKey(TTriggerKeyPress& t, const char* name, const char* go, int32_t code) {
  TKeyPressItem* k = t.Items.Add();
  k->KeyName = name;
  k->GotoAction = go;
  k->KeyCode = code;
}

// Without keys the key list after $0002 is empty; with keys each is written as its number from 1,
// name, target and code, joined by ';'.
TEST(InputDeviceTriggers, KeyPressLineAndKeys) {
  TTriggerKeyPress t(nullptr);
  t.SetTriggerName("K");
  EXPECT_EQ(t.Write(), "K|KeyPress|Input data|Output data|$0001K|$02150|$0002");
  AddKey(t, "F1", "Start", 112);
  AddKey(t, "F2", "Stop", 113);
  const std::string line =
      "K|KeyPress|Input data|Output data|$0001K|$02150|$00021;F1;Start;112;2;F2;Stop;113";
  EXPECT_EQ(t.Write(), line);

  TTriggerKeyPress back(nullptr);
  back.SetTriggerName("K");
  // Reading the line back into a fresh trigger gives the same keys and writes the same line.
  back.Init(SplitItemLine(line));
  ASSERT_EQ(back.Items.Count(), 2);
  EXPECT_EQ(back.Items[0]->KeyCode, 112);
  EXPECT_EQ(back.Items[1]->GotoAction, "Stop");
  EXPECT_EQ(back.Write(), line);
}

// The key list is read in groups of four fields: an incomplete last group is dropped and the
// leading number is not checked; a $02151 item turns AutoDeactivate on.
TEST(InputDeviceTriggers, KeyListEdges) {
  struct {
    const char* list;
    int keys;
    const char* firstName;
  } cases[] = {
      {"1;F1;Start;112;2;F2;Stop", 1, "F1"},  // seven fields: the last three ignored
      {"5;F1;Start;112", 1, "F1"},            // the number is not read
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    TTriggerKeyPress t(nullptr);
    t.Init(SplitItemLine(std::string("K|KeyPress|Input data|Output data|$02151|$0002") + c.list));
    EXPECT_TRUE(t.AutoDeactivate);
    ASSERT_EQ(t.Items.Count(), c.keys) << c.list;
    if (c.keys) {
      EXPECT_EQ(t.Items[0]->KeyName, c.firstName);
    }
  }

  // A key code that is not a number stops reading; the keys before it stay.
  TTriggerKeyPress bad(nullptr);
  try {
    bad.Init(SplitItemLine("K|KeyPress|Input data|Output data|$00021;A;X;10;2;B;Y;ten"));
    FAIL() << "no error";
  } catch (const rtl::EConvertError& e) {
    EXPECT_STREQ(e.what(), "'ten' is not a valid integer value");
  }
  EXPECT_EQ(bad.Items.Count(), 1);
}

// The test expects copying from the filled source to throw, and target must then still hold its
// own key.
TEST(InputDeviceTriggers, KeyItemsAssignmentFailingLeavesTargetAsItWas) {
  TTriggerKeyPress source(nullptr), target(nullptr);
  AddKey(source, "F1", "Start", 112);
  AddKey(target, "F9", "Keep", 120);
  EXPECT_THROW(target.SetItems(source.Items), rtl::Exception);
  ASSERT_EQ(target.Items.Count(), 1);
  EXPECT_EQ(target.Items[0]->GotoAction, "Keep");

  TTriggerKeyPress empty(nullptr);
  target.SetItems(empty.Items);  // an empty collection copies nothing and clears
  EXPECT_EQ(target.Items.Count(), 0);
}

// Each table is written as name;Sync;Delete;Convert with 1 or 0, then the server under $0156 and
// SyncImages under $0157.
TEST(InputDeviceTriggers, SynchronizationLineAndTables) {
  TTriggerSynchronization t(nullptr);
  t.SetTriggerName("S");
  TSyncItem* a = t.Items.Add();
  a->TableName = "orders";
  a->Sync = true;
  a->Convert = true;
  t.Items.Add()->TableName = "stock";
  t.Server = "srv";
  const std::string line =
      "S|Synchronization|Input data|Output data|$0001S|$0002orders;1;0;1;stock;0;0;0|$0156srv|"
      "$01570";
  EXPECT_EQ(t.Write(), line);

  TTriggerSynchronization back(nullptr);
  back.SetTriggerName("S");
  back.Init(SplitItemLine(line));
  EXPECT_EQ(back.Write(), line);

  TTriggerSynchronization words(nullptr);
  // A flag is set only by the exact text "1", so "true" reads as false while the next "1" sets
  // Delete.
  words.Init(SplitItemLine("S|Synchronization|Input data|Output data|$0002t;true;1;1"));
  ASSERT_EQ(words.Items.Count(), 1);
  EXPECT_FALSE(words.Items[0]->Sync) << "only \"1\" is True";
  EXPECT_TRUE(words.Items[0]->Delete);
}

TEST(InputDeviceTriggers, RfidLines) {
  TTriggerRFIDReader r(nullptr);
  r.SetTriggerName("R");
  r.Table = "Tags";
  r.OnRead = "Found";
  r.OnError = "Err";
  r.Mode = rmBarcode;
  r.UsePowerAction = true;
  r.PowerAction = "Pow";
  r.UseBeeperAction = true;
  r.BeeperAction = "Beep";
  r.SessionStatic = "S1";
  r.UseSessionAction = true;
  r.SessionAction = "Sess";
  r.ReadImmediately = true;
  r.BeeperStatic = beepHigh;
  r.SingleRead = true;
  // The expected line fixes the order in which the reader writes its items after the name.
  const std::string reader =
      "R|RFIDReader|Input data|Output data|$0001R|$0194Tags|$0195Found|$0196Err|$02001|$0201270|"
      "$02021|$0203Pow|$02241|$0225Beep|$0211S1|$02121|$0213Sess|$02041|$02233|$02061|";
  EXPECT_EQ(r.Write(), reader);
  TTriggerRFIDReader rb(nullptr);
  rb.SetTriggerName("R");
  rb.Init(SplitItemLine(reader));
  EXPECT_EQ(rb.Write(), reader);

  TTriggerRFIDWriter w(nullptr);
  w.SetTriggerName("W");
  EXPECT_EQ(w.Write(),
            "W|RFIDWriter|Input data|Output data|$0001W|$0197|$0196|$0198|$0199|$0201270|$02020|"
            "$0203|$02240|$0225|$02232|$02050|");
  TTriggerRFIDLocator l(nullptr);
  l.SetTriggerName("L");
  l.Epc = "E";
  l.SendResultTo = "Out";
  EXPECT_EQ(l.Write(),
            "L|RFIDLocator|Input data|Output data|$0001L|$0196|$0208E|$0201270|$02020|$0203|"
            "$02240|$0225|$02232|$0209Out|");
  // The writer and the locator are round-tripped through a fresh instance of the same class made
  // from their class info.
  for (TQuillonTrigger* t : std::initializer_list<TQuillonTrigger*>{&w, &l}) {
    std::string line = t->Write();
    std::unique_ptr<rtl::TComponent> copy(t->ClassInfo().CreateComponent(nullptr));
    auto* back = static_cast<TQuillonTrigger*>(copy.get());
    back->SetTriggerName(t->TriggerName());
    back->Init(SplitItemLine(line));
    EXPECT_EQ(back->Write(), line);
  }
}

// A missing or unreadable item gives its default: PowerStatic 270, Mode rmRFID, and BeeperStatic
// beepOff.
TEST(InputDeviceTriggers, RfidDefaultsWhenItemsAreMissingOrOdd) {
  TTriggerRFIDReader missing(nullptr);
  missing.Init(SplitItemLine("R|RFIDReader|Input data|Output data|$0001R|"));
  EXPECT_EQ(missing.PowerStatic, 270);
  EXPECT_EQ(missing.BeeperStatic, beepOff) << "not the constructor's beepMedium";

  TTriggerRFIDReader odd(nullptr);
  odd.Init(SplitItemLine("R|RFIDReader|Input data|Output data|$0201abc|$02007|$02239|"));
  EXPECT_EQ(odd.PowerStatic, 270);
  EXPECT_EQ(odd.Mode, rmRFID) << "an ordinal out of range gives the default";
  EXPECT_EQ(odd.BeeperStatic, beepOff);
}

// PowerAction counts as a reference only while UsePowerAction is on, but ActionRenamed rewrites it
// either way; RenameTable changes Table.
TEST(InputDeviceTriggers, ReferencesAndRenaming) {
  TTriggerRFIDReader r(nullptr);
  r.PowerAction = "Power";
  r.Table = "Tags";
  EXPECT_FALSE(r.References("Power")) << "UsePowerAction is off";
  r.ActionRenamed("Power", "P2");
  EXPECT_EQ(r.PowerAction, "P2");
  r.UsePowerAction = true;
  EXPECT_TRUE(r.References("P2"));
  r.RenameTable("Tags", "Labels");
  EXPECT_EQ(r.Table, "Labels");

  // The writer neither reports nor renames PowerAction, even with UsePowerAction on, but OnWrite
  // counts as a reference.
  TTriggerRFIDWriter w(nullptr);
  w.PowerAction = "Power";
  w.UsePowerAction = true;
  w.OnWrite = "Done";
  EXPECT_FALSE(w.References("Power"));
  w.ActionRenamed("Power", "P2");
  EXPECT_EQ(w.PowerAction, "Power");
  EXPECT_TRUE(w.References("Done"));

  // A dotted Epc such as "Scan.Value" refers to Scan; renaming rewrites a plain "Scan".
  TTriggerRFIDLocator l(nullptr);
  l.Epc = "Scan.Value";
  EXPECT_TRUE(l.References("Scan"));
  l.Epc = "Scan";
  l.ActionRenamed("Scan", "Read");
  EXPECT_EQ(l.Epc, "Read");

  TTriggerKeyPress k(nullptr);
  AddKey(k, "F1", "Start", 112);
  EXPECT_TRUE(k.References("Start"));
  k.ActionRenamed("Start", "Go");
  EXPECT_EQ(k.Items[0]->GotoAction, "Go");

  // The synchronization trigger renames no table of its items and reports no reference to them.
  TTriggerSynchronization s(nullptr);
  s.Items.Add()->TableName = "Tags";
  s.RenameTable("Tags", "Labels");
  EXPECT_EQ(s.Items[0]->TableName, "Tags");
  EXPECT_FALSE(s.References("Tags"));
}

TEST(InputDeviceTriggers, ComponentTextRoundTrip) {
  const std::string text =
      "object Doc: TQuillonFile\n"
      "  object TriggersContainer1: TTriggersContainer\n"
      "    object Key1: TTriggerKeyPress\n"
      "      TriggerName = 'K'\n"
      "      Items = <\n"
      "        item\n"
      "          KeyName = 'F1'\n"
      "          GotoAction = 'Start'\n"
      "          KeyCode = 112\n"
      "        end>\n"
      "      AutoDeactivate = True\n"
      "    end\n"
      "    object Sync1: TTriggerSynchronization\n"
      "      TriggerName = 'S'\n"
      "      Items = <\n"
      "        item\n"
      "          TableName = 'orders'\n"
      "          Sync = True\n"
      "        end>\n"
      "      Server = 'srv'\n"
      "      SyncImages = True\n"
      "    end\n"
      "    object Reader1: TTriggerRFIDReader\n"
      "      TriggerName = 'R'\n"
      "      Mode = rmBarcode\n"
      "      PowerStatic = 100\n"
      "      BeeperStatic = beepHigh\n"
      "    end\n"
      "  end\n"
      "end\n";
  // The component text read in must give these terminal lines; Convert, missing from the text, is
  // written as 0.
  TQuillonFile doc(nullptr);
  apptest::ReadText(doc, text);
  apptest::Lines triggers = apptest::SectionOf(apptest::TerminalText(doc), "triggers");
  ASSERT_EQ(triggers.size(), 3u);
  EXPECT_EQ(triggers[0], "K|KeyPress|Input data|Output data|$0001K|$02151|$00021;F1;Start;112");
  EXPECT_EQ(triggers[1],
            "S|Synchronization|Input data|Output data|$0001S|$0002orders;1;0;0|$0156srv|$01571");
  EXPECT_NE(triggers[2].find("|$02001|$0201100|"), std::string::npos);
  EXPECT_NE(triggers[2].find("|$02233|"), std::string::npos);

  // Saving and reading the text again through ReadComponentText must give the same trigger lines.
  std::vector<std::string> again;
  doc.SaveToStrings(again, ".qlxx", false);
  TQuillonFile copy(nullptr);
  copy.ReadComponentText(again);
  EXPECT_EQ(apptest::SectionOf(apptest::TerminalText(copy), "triggers"), triggers);
}

}  // namespace
