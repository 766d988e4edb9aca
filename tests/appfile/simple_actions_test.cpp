// The hold, time, sound, print, sub and image actions.
#include <gtest/gtest.h>

#include "appfile/actions/SimpleActions.h"
#include "tests/appfile/AppFixture.h"

using namespace appfile;

namespace {

// Builds an unowned action with the given name and id, ready for Write or Init.
template <class A>
std::unique_ptr<A> Make(const std::string& name, const std::string& id) {
  auto a = std::make_unique<A>(nullptr);
  a->SetActionName(name);
  a->SetActionId(id);
  return a;
}

TEST(SimpleActions, NewActionLines) {
  // Each new action writes its name and id first. The print line alone ends with "|", and the hold
  // writes nothing after its id.
  EXPECT_EQ(Make<TActionHold>("Wait1", "Holde 1")->Write(), "Wait1|Holde 1");
  EXPECT_EQ(Make<TActionTime>("T1", "Timed 1")->Write(),
            "T1|Timed 1|Input data|Output data|$0001|$01710");
  EXPECT_EQ(Make<TActionSound>("S1", "Sound 1")->Write(),
            "S1|Sound 1|Input data|Output data|$00280|$0143");
  EXPECT_EQ(Make<TActionPrint>("P1", "LPrint 1")->Write(),
            "P1|LPrint 1|Input data|Output data|$0001|$0002|$0004|");
  EXPECT_EQ(Make<TActionSub>("Sub1", "Synce 1")->Write(),
            "Sub1|Synce 1|Input data|Output data|$0001");
  EXPECT_EQ(Make<TActionImage>("I1", "LImage 1")->Write(),
            "I1|LImage 1|$03000|$03010|$03090|$03110|$0310|$03030|$0304|$0305|$0306|$02310|$0308");

  struct Identity {
    std::unique_ptr<TQuillonAction> action;
    const char* base;
    int image;
    bool next;
  };
  // For each kind this gives the prefix BaseName returns (with its trailing space), the image
  // index and Next. The hold is the one kind here whose Next is false.
  Identity all[] = {
      {std::make_unique<TActionHold>(nullptr), "Holde ", 7, false},
      {std::make_unique<TActionTime>(nullptr), "Timed ", 12, true},
      {std::make_unique<TActionSound>(nullptr), "Sound ", 6, true},
      {std::make_unique<TActionPrint>(nullptr), "LPrint ", 15, true},
      {std::make_unique<TActionSub>(nullptr), "Synce ", 14, true},
      {std::make_unique<TActionImage>(nullptr), "LImage ", 16, true},
  };
  for (const Identity& i : all) {
    EXPECT_EQ(i.action->BaseName(), i.base);
    EXPECT_EQ(i.action->GetImageIndex(), i.image) << i.base;
    EXPECT_EQ(i.action->Next(), i.next) << i.base;
    EXPECT_FALSE(i.action->References(i.action->ActionName())) << i.base;
  }
}

TEST(SimpleActions, TimeAndSound) {
  auto t = Make<TActionTime>("T1", "Timed 1");
  t->Format = "yyyy-mm-dd";
  t->Utc = true;
  auto back = Make<TActionTime>("T1", "Timed 1");
  // Format and Utc survive a Write followed by an Init into a second action with the same name and
  // id.
  back->Init(SplitItemLine(t->Write()));
  EXPECT_EQ(back->Format, "yyyy-mm-dd");
  EXPECT_TRUE(back->Utc);
  TStrings values;
  // A time action offers only its own name as a value.
  t->GetValues(values);
  EXPECT_EQ(values, (TStrings{"T1"}));

  auto s = Make<TActionSound>("S1", "Sound 1");
  s->SoundType = stTextToSpeech;
  s->ActionValue = "In1.Text";
  // Sound type 4 is written for text-to-speech, and ActionValue is appended directly after
  // "$0143".
  EXPECT_EQ(s->Write(), "S1|Sound 1|Input data|Output data|$00284|$0143In1.Text");
  s->SetName("Snd");
  EXPECT_NE(ds::ComponentToText(s.get()).find("ActionValue = 'In1.Text'"), std::string::npos);
  s->SoundType = stOk;
  // With another sound type the component text drops ActionValue, yet the line written below still
  // carries it.
  EXPECT_EQ(ds::ComponentToText(s.get()).find("ActionValue"), std::string::npos)
      << "spoken values only";
  EXPECT_NE(s->Write().find("|$0143In1.Text"), std::string::npos);
}

TEST(SimpleActions, SoundTypeOutOfRangeReadsAsTheFirstSound) {
  struct Case {
    const char* line;
    TSoundType type;
  };
  // Values 3 and 4 map to their types. 5, 255, -1 and a missing item all give stOk, which replaces
  // the stError set before each Init, so an out-of-range number does not keep the old value.
  const Case cases[] = {
      {"S|Sound 1|$00283", stWarning}, {"S|Sound 1|$00284", stTextToSpeech},
      {"S|Sound 1|$00285", stOk},      {"S|Sound 1|$0028255", stOk},
      {"S|Sound 1|$0028-1", stOk},     {"S|Sound 1", stOk},
  };
  for (const Case& c : cases) {
    TActionSound s(nullptr);
    s.SoundType = stError;
    s.Init(SplitItemLine(c.line));
    EXPECT_EQ(s.SoundType, c.type) << c.line;
  }
  TActionSound bad(nullptr);
  // Text that is no number raises instead of defaulting.
  EXPECT_THROW(bad.Init(SplitItemLine("S|Sound 1|$0028x")), rtl::EConvertError);
}

TEST(SimpleActions, PrintFindsItsLabelInItsDocument) {
  TQuillonFile doc(nullptr);
  TPrintLabel* label = doc.Labels.Add();
  label->FileName = "box.lbl";
  label->ComPort = "COM3";
  auto* p = new TActionPrint(nullptr);
  p->SetActionName("P1");
  p->SetActionId("LPrint 1");
  p->LabelName = "box.lbl";
  TPrintTag* name = p->Tags.Add();
  name->Enabled = true;
  name->TagName = "Name";
  name->ActionValue = "Search1.Name";
  p->Tags.Add()->TagName = "Price";
  // AddAction puts the print action in the document, where its LabelName finds the label and,
  // through it, the label's COM port.
  doc.AddAction(p);
  const std::string line = p->Write();
  // Each tag writes four entries: the enabled flag, the tag name, the value and a letter by
  // position, here A and B.
  EXPECT_EQ(line,
            "P1|LPrint 1|Input data|Output data|$0001box.lbl|$0002COM3|"
            "$00041;Name;Search1.Name;A;0;Price;;B|");

  TActionPrint back(nullptr);
  back.Tags.Add()->TagName = "stale";
  back.Init(SplitItemLine(line));
  EXPECT_EQ(back.LabelName, "box.lbl");
  // back starts with one stale tag, and reading the two tags from the line leaves exactly two.
  ASSERT_EQ(back.Tags.Count(), 2) << "reading replaces the tags";
  EXPECT_TRUE(back.Tags[0]->Enabled);
  EXPECT_EQ(back.Tags[0]->ActionValue, "Search1.Name");
  EXPECT_EQ(back.Tags[1]->TagName, "Price");
  // back has no name or id, so the line starts with "||". Without a document the port item is
  // empty and no tags are written, even though two tags were read.
  EXPECT_EQ(back.Write(), "||Input data|Output data|$0001box.lbl|$0002|$0004|")
      << "outside a document the label is unknown";

  p->LabelName = "other.lbl";
  // A label name matching no label in the document also writes an empty port and an empty tag
  // list.
  EXPECT_EQ(p->Write(), "P1|LPrint 1|Input data|Output data|$0001other.lbl|$0002|$0004|");

  // The 45th and 77th tags get the letters A_S and B_Y.
  p->LabelName = "box.lbl";
  // Adds 75 tags to the two already there, for 77. With 26 one-letter tags first, tag 45 is
  // two-letter number 45 - 27 = 18, which gives A then the letter at index 18 (S). Tag 77 gives
  // 50, and 50 / 26 = 1 is B while 50 % 26 = 24 is Y.
  for (int i = 2; i < 77; ++i) p->Tags.Add();
  const std::string many = p->Write();
  EXPECT_NE(many.find(";;;A_S;"), std::string::npos);
  EXPECT_NE(many.find(";;;B_Y|"), std::string::npos);
}

// Past the 702nd tag the letters go on as letters ("AAA"): the line stays
// one line of whole characters and every tag reads back.
TEST(SimpleActions, PrintTagsPastTheTwoLetterColumns) {
  TQuillonFile doc(nullptr);
  doc.Labels.Add()->FileName = "box.lbl";
  auto* p = new TActionPrint(nullptr);
  p->LabelName = "box.lbl";
  // Each of the 1700 tags gets a distinct name so the last one can be checked after reading back.
  for (int i = 0; i < 1700; ++i) p->Tags.Add()->TagName = "T" + std::to_string(i);
  doc.AddAction(p);
  const std::string line = p->Write();
  const TStrings items = SplitItemLine(line);
  const TStrings entries = GetList(AsString("$0004", items), ';');
  // Four entries per tag give 6800 entries, so no tag letter adds or swallows a ";".
  ASSERT_EQ(entries.size(), 4u * 1700);
  for (size_t k = 3; k < entries.size(); k += 4)
    ASSERT_EQ(entries[k].find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_"), std::string::npos)
        << k / 4 << ": " << entries[k];
  // Index 702 is the 703rd tag, the first one after 26 one-letter and 26 * 26 two-letter tags (26
  // + 676 = 702).
  EXPECT_EQ(entries[4 * 702 + 3], "AAA");
  TActionPrint back(nullptr);
  back.Init(items);
  ASSERT_EQ(back.Tags.Count(), 1700);
  EXPECT_EQ(back.Tags[1699]->TagName, "T1699");
}

TEST(SimpleActions, PrintAndImageRenaming) {
  TActionPrint p(nullptr);
  for (const char* v : {"Search1", "Search1.Name", "Items.Price"}) p.Tags.Add()->ActionValue = v;
  // Only a value equal to the old name changes.
  p.ActionRenamed("Search1", "Find1");
  EXPECT_EQ(p.Tags[0]->ActionValue, "Find1");
  EXPECT_EQ(p.Tags[1]->ActionValue, "Search1.Name") << "whole values only";
  // RenameColumn rewrites a "table.column" value when both parts match.
  p.RenameColumn("Items", "Price", "Cost");
  EXPECT_EQ(p.Tags[2]->ActionValue, "Items.Cost");

  TActionImage i(nullptr);
  i.ActionValue = "Scan1.Text";
  i.FileNameTo = "Scan1";
  // The image action renames the part before the dot in ActionValue and the whole of FileNameTo.
  i.ActionRenamed("Scan1", "Scan2");
  EXPECT_EQ(i.ActionValue, "Scan2.Text");
  EXPECT_EQ(i.FileNameTo, "Scan2");
  // An empty old name changes nothing.
  i.ActionRenamed("", "X");
  EXPECT_EQ(i.ActionValue, "Scan2.Text");
}

TEST(SimpleActions, SubAddsToItsSwitches) {
  auto s = Make<TActionSub>("Sub1", "Synce 1");
  TTriggerProp* t1 = s->Triggers.Add();
  t1->Name = "T1";
  t1->Activate = true;
  TTriggerProp* t2 = s->Triggers.Add();
  t2->Name = "T2";
  t2->Deactivate = true;
  const std::string line = s->Write();
  // Each switch writes its name and three 0/1 flags, all joined by ";" after "$0001".
  EXPECT_EQ(line, "Sub1|Synce 1|Input data|Output data|$0001T1;1;0;0;T2;0;1;0");
  // Init on the same action appends to its existing switches instead of replacing them, unlike the
  // print tags, so two become four.
  s->Init(SplitItemLine(line));
  ASSERT_EQ(s->Triggers.Count(), 4) << "items are appended";
  EXPECT_EQ(s->Triggers[2]->Name, "T1");
  EXPECT_TRUE(s->Triggers[3]->Deactivate);
}

// The switch list is split at every ";": quotes are part of the names,
// while the tag list is a quoted list.
TEST(SimpleActions, SubSwitchNamesKeepTheirQuotes) {
  auto s = Make<TActionSub>("Sub1", "Synce 1");
  s->Triggers.Add()->Name = "\"Timer\" 1";
  s->Triggers.Add()->Name = "x\"";
  auto back = Make<TActionSub>("Sub1", "Synce 1");
  // Names containing quotes come back unchanged because the switch list is never unquoted.
  back->Init(SplitItemLine(s->Write()));
  ASSERT_EQ(back->Triggers.Count(), 2);
  EXPECT_EQ(back->Triggers[0]->Name, "\"Timer\" 1");
  EXPECT_EQ(back->Triggers[1]->Name, "x\"");

  TActionPrint print(nullptr);
  // The quoted "a;b" stays one tag name, so the list gives one tag of four entries.
  print.Init(SplitItemLine("P|LPrint 1|$0001box.lbl|$00041;\"a;b\";V;A|"));
  ASSERT_EQ(print.Tags.Count(), 1);
  EXPECT_EQ(print.Tags[0]->TagName, "a;b");
}

TEST(SimpleActions, ImageLine) {
  auto i = Make<TActionImage>("I1", "LImage 1");
  i->Photo = true;
  i->Width = 640;
  i->Extension = "jpg";
  i->UseActionValue = true;
  i->ActionValue = "Name1.Text";
  const std::string line = i->Write();
  // Photo and UseActionValue write 1 under "$0300" and "$0303", ActionValue follows "$0305", and
  // Width is written under "$0231".
  EXPECT_EQ(line,
            "I1|LImage 1|$03001|$03010|$03090|$03110|$0310|$03031|$0304|$0305Name1.Text|"
            "$0306jpg|$0231640|$0308");
  auto back = Make<TActionImage>("I1", "LImage 1");
  back->Init(SplitItemLine(line));
  // Reading this line and writing again reproduces it exactly.
  EXPECT_EQ(back->Write(), line);
  back->Init(SplitItemLine("I1|LImage 1|$03001"));
  EXPECT_EQ(back->Width, -1) << "a missing width gives -1";
  // A width that is not a number raises instead of giving -1.
  EXPECT_THROW(back->Init(SplitItemLine("I1|LImage 1|$0231w")), rtl::EConvertError);
}

}  // namespace
