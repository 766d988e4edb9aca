// The app document: defaults, component text read and written, containers
// exchanged, ownership of actions and triggers, the class registry.
#include <gtest/gtest.h>

#include <thread>

#include "StendarVersion.h"
#include "appfile/actions/Screen.h"
#include "appfile/triggers/SimpleTriggers.h"
#include "tests/appfile/AppFixture.h"

using namespace appfile;
using apptest::Lines;
using apptest::ReadText;
using apptest::SectionOf;
using apptest::TerminalText;

namespace {

// Besides ordinary values, the text holds a stored Version, an unknown property, an unregistered
// action class and an unknown property inside a known action, which the tests below expect to be
// dropped or skipped.
const char* const kApp = R"(object Doc: TQuillonFile
  Version = '9.9.9'
  Width = 480
  Height = 640
  Telmar = 'tel.example'
  Unknown = 'skipped'
  Timeout = 30
  NewApi = False
  AppVersion = '2.1'
  ToTerminalDatabases = <
    item
      FileName = 'items.csv'
      Columns = <
        item
          FieldId = 'Id'
          FieldName = 'Name'
          DataType = 'String'
          Size = 20
          Select = False
        end>
      Separator = ';'
    end>
  Labels = <
    item
      FileName = 'box.lbl'
      Variables.Strings = (
        'one'
        'two')
    end>
  object ActionsContainer1: TActionsContainer
    object Screen1: TActionScreen
      ActionName = 'Main'
      ActionId = 'Newscreen 1'
      NewScreen = True
      FreeEdits = False
      Width = 240
      Height = 320
    end
    object Hold1: TActionHoldNotBuiltHere
      ActionName = 'Wait'
    end
    object Screen2: TActionScreen
      ActionName = 'Second'
      ActionId = 'Newscreen 2'
      FreeEdits = True
      Bogus = 1
    end
  end
  object TriggersContainer1: TTriggersContainer
    object Timer1: TTriggerTimer
      TriggerName = 'T1'
      GotoAction = 'Main'
      TimeTriggerType = tttEveryDay
      Interval = 60
      EveryDayAt = 0.5
    end
  end
end
)";

// A new document starts at 240 by 320 with a 60 second timeout, NewApi on, empty lists and a
// default screen.
TEST(Document, DefaultsAndVersion) {
  TQuillonFile doc(nullptr);
  EXPECT_EQ(doc.Width, 240);
  EXPECT_EQ(doc.Height, 320);
  EXPECT_EQ(doc.Timeout, 60);
  EXPECT_TRUE(doc.NewApi);
  EXPECT_EQ(doc.ActionsCount(), 0);
  EXPECT_EQ(doc.TriggersCount(), 0);
  ASSERT_NE(doc.DefaultScreen(), nullptr);
  EXPECT_EQ(doc.ActionsContainer()->Owner(), &doc);
  EXPECT_EQ(doc.Version(), std::string(STENDAR_VERSION));
  EXPECT_THROW(doc.GetAction(0), rtl::EListError);
  // The range error's message carries the requested index in parentheses.
  try {
    doc.GetTrigger(2);
  } catch (const rtl::EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (2)");
  }
}

TEST(Document, ReadsComponentTextAndWritesTerminalText) {
  TQuillonFile doc(nullptr);
  ReadText(doc, kApp);
  EXPECT_EQ(doc.Name(), "Doc");
  // The version always comes from the build constant, not from the text.
  EXPECT_EQ(doc.Version(), std::string(STENDAR_VERSION)) << "a stored version is dropped";
  EXPECT_EQ(doc.Width, 480);
  EXPECT_EQ(doc.Timeout, 30);
  EXPECT_FALSE(doc.NewApi);
  // The block of the unregistered class is skipped whole, so only the two screens remain.
  ASSERT_EQ(doc.ActionsCount(), 2) << "the unknown class is skipped with its block";
  EXPECT_EQ(doc.GetAction(0)->ActionName(), "Main");
  EXPECT_EQ(doc.GetAction(1)->ActionName(), "Second");
  ASSERT_EQ(doc.TriggersCount(), 1);
  ASSERT_EQ(doc.ToTerminalDatabases.Count(), 1);
  EXPECT_FALSE(doc.ToTerminalDatabases[0]->Columns[0]->Select);
  EXPECT_EQ(doc.Labels[0]->Variables, (Lines{"one", "two"}));

  // Terminal text is split into named sections; the global section holds the Telmar value and the
  // Screen section the document's size.
  Lines sl = TerminalText(doc);
  EXPECT_EQ(SectionOf(sl, "global"), Lines{"tel.example"});
  EXPECT_EQ(SectionOf(sl, "Screen"), (Lines{"480", "640"}));
  // EveryDayAt is a fraction of a day, so 0.5 is written as 12:00.
  EXPECT_EQ(SectionOf(sl, "triggers"),
            Lines{"T1|On timer|Input data|Output data|$0001T1|$0002Main|$000360|$01921|"
                  "$019312:00|"});
  // The Action section starts with an empty line and the action count, then one line per action.
  EXPECT_EQ(SectionOf(sl, "Action"),
            (Lines{"", "2",
                   "Main|Newscreen 1|$00011|$00020|$00030|$0004|$0005|$00060|$00070|$01300|$0128|"
                   "$02260|$0227|$01460|$01470|$01480|$0149320|$0150240",
                   "Second|Newscreen 2|$00010|$00020|$00030|$0004|$0005|$00060|$00070|$01301|"
                   "$0128|$02260|$0227|$01460|$01470|$01480|$01490|$01500"}));
  // Each column of the terminal table is written as id;name;type;size.
  EXPECT_EQ(SectionOf(sl, "import"),
            Lines{"items.csv|load|Input data|Output data|$0023items.csv|$0026;|"
                  "$0121Id;Name;String;20|$0027Id;Name;String;20|$00830|$00841|$0092-1|$01190|"
                  "$01200|$01220|$0163|$0125|"});
}

// Saving, reading back and saving again must give the same component text and the same terminal
// text.
TEST(Document, ComponentTextRoundTrip) {
  TQuillonFile doc(nullptr);
  ReadText(doc, kApp);
  Lines text;
  doc.SaveToStrings(text, ".qlxx", false);
  TQuillonFile again(nullptr);
  ds::StringsToComponent(&again, text, false);
  Lines second;
  again.SaveToStrings(second, ".qlxx", false);
  EXPECT_EQ(second, text);
  EXPECT_EQ(TerminalText(again), TerminalText(doc));
  // What the text says of the document, in declaration order.
  ASSERT_GE(text.size(), 4u);
  // The text starts with the object line, then the build version and the width, in declaration
  // order.
  EXPECT_EQ(text[0], "object Doc: TQuillonFile");
  EXPECT_EQ(text[1], "  Version = '" + std::string(STENDAR_VERSION) + "'");
  EXPECT_EQ(text[2], "  Width = 480");
}

TEST(Document, ContainersReadReplaceTheDefaultOnes) {
  TQuillonFile doc(nullptr);
  TActionsContainer* original = doc.ActionsContainer();
  TTriggersContainer* originalTriggers = doc.TriggersContainer();
  // Without a container in the text, the document keeps the containers it already has.
  ReadText(doc, "object D: TQuillonFile\n  Width = 100\nend\n");
  EXPECT_EQ(doc.ActionsContainer(), original) << "no container in the text: the own one stays";
  EXPECT_EQ(doc.TriggersContainer(), originalTriggers);

  // A container read from the text replaces the actions container, and each action in it points at
  // that container and the document; the triggers container is left as it was.
  ReadText(doc,
           "object D: TQuillonFile\n"
           "  object A: TActionsContainer\n"
           "    object S1: TActionScreen\n      ActionName = 'A'\n    end\n"
           "    object S2: TActionScreen\n      ActionName = 'B'\n    end\n"
           "    object S3: TActionScreen\n      ActionName = 'C'\n    end\n"
           "  end\n"
           "end\n");
  ASSERT_EQ(doc.ActionsCount(), 3);
  EXPECT_EQ(doc.ActionsContainer()->Name(), "A");
  EXPECT_EQ(doc.TriggersContainer(), originalTriggers);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(doc.GetAction(i)->ActionName(), std::string(1, static_cast<char>('A' + i)));
    EXPECT_EQ(doc.GetAction(i)->ActionsContainer(), doc.ActionsContainer());
    EXPECT_EQ(doc.GetAction(i)->Document(), &doc);
  }
  // Reading again exchanges the container once more; the old one and its
  // actions are freed (ASan proves it), nothing twice.
  ReadText(doc,
           "object D: TQuillonFile\n"
           "  object B: TActionsContainer\n"
           "    object S1: TActionScreen\n      ActionName = 'Z'\n    end\n"
           "  end\n"
           "end\n");
  ASSERT_EQ(doc.ActionsCount(), 1);
  EXPECT_EQ(doc.GetAction(0)->ActionName(), "Z");
}

// A repeated component name drops the second object rather than renaming it, so only First and
// Third are kept.
TEST(Document, SecondActionOfATakenNameIsSkipped) {
  TQuillonFile doc(nullptr);
  ReadText(doc,
           "object D: TQuillonFile\n"
           "  object A: TActionsContainer\n"
           "    object S1: TActionScreen\n      ActionName = 'First'\n    end\n"
           "    object S1: TActionScreen\n      ActionName = 'Second'\n    end\n"
           "    object S2: TActionScreen\n      ActionName = 'Third'\n    end\n"
           "  end\n"
           "end\n");
  ASSERT_EQ(doc.ActionsCount(), 2);
  EXPECT_EQ(doc.GetAction(0)->ActionName(), "First");
  EXPECT_EQ(doc.GetAction(1)->ActionName(), "Third");
}

// Deleting the containers from outside leaves the document with empty ones, so the Action section
// holds just the empty line and "0".
TEST(Document, AContainerFreedByOthersIsReplacedByAnEmptyOne) {
  TQuillonFile doc(nullptr);
  ReadText(doc, kApp);
  delete doc.ActionsContainer();
  delete doc.TriggersContainer();
  ASSERT_NE(doc.ActionsContainer(), nullptr);
  EXPECT_EQ(doc.ActionsCount(), 0);
  EXPECT_EQ(doc.TriggersCount(), 0);
  EXPECT_EQ(SectionOf(TerminalText(doc), "Action"), (Lines{"", "0"}));
}

// A container inside a copy rather than a document is skipped with everything it holds; S2 and T
// stay, owned by the copy directly.
TEST(Document, ContainerOutsideADocumentIsSkipped) {
  RegisterQuillonClasses();
  TQuillonCopy copy(nullptr);
  ds::StringsToComponent(
      &copy,
      rtl::SplitLines("object C: TQuillonCopy\n"
                      "  object A: TActionsContainer\n"
                      "    object S1: TActionScreen\n    end\n"
                      "  end\n"
                      "  object S2: TActionScreen\n    ActionName = 'Free'\n  end\n"
                      "  object T: TTriggerScan\n    TriggerName = 'Sc'\n  end\n"
                      "end\n"),
      false);
  ASSERT_EQ(copy.ComponentCount(), 2) << "the container and what it held are skipped";
  auto* screen = dynamic_cast<TActionScreen*>(copy.Components(0));
  ASSERT_NE(screen, nullptr);
  // Outside a document the screen has no container, document or screen of its own.
  EXPECT_EQ(screen->ActionsContainer(), nullptr);
  EXPECT_EQ(screen->Document(), nullptr);
  EXPECT_EQ(screen->GetScreen(), nullptr);

  // The copy writes what it owns, in ownership order, and reads back alike.
  std::string text = ds::ComponentToText(&copy);
  EXPECT_NE(text.find("object S2: TActionScreen"), std::string::npos);
  EXPECT_LT(text.find("S2"), text.find("object T: TTriggerScan"));
  TQuillonCopy empty(nullptr);
  // An unnamed, empty copy writes just the bare object line and end, with CRLF line ends.
  EXPECT_EQ(ds::ComponentToText(&empty), "object TQuillonCopy\r\nend\r\n");
}

// TQuillonReader skips unknown properties and a value of the wrong kind and keeps reading, so
// Width stays 0 while the later Height is still read.
TEST(Document, LenientReaderSkipsWhatTheClassesDoNotPublish) {
  RegisterQuillonClasses();
  TQuillonFile doc(nullptr);
  TQuillonReader reader;
  ds::ReadComponentStrings(&doc,
                           rtl::SplitLines("object D: TQuillonFile\n"
                                           "  Colour = clRed\n"
                                           "  object A: TActionsContainer\n"
                                           "    object S1: TActionScreen\n"
                                           "      Invented = 3\n"
                                           "      ActionName = 'Kept'\n"
                                           "      Width = 'not a number'\n"
                                           "      Height = 200\n"
                                           "    end\n"
                                           "  end\n"
                                           "end\n"),
                           reader);
  ASSERT_EQ(doc.ActionsCount(), 1);
  auto* s = dynamic_cast<TActionScreen*>(doc.GetAction(0));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->ActionName(), "Kept");
  EXPECT_EQ(s->Width, 0);
  EXPECT_EQ(s->Height, 200);
}

// Database copies write and read back their databases with their columns.
TEST(Document, DbCopiesCarryTheirDatabases) {
  RegisterQuillonClasses();
  TQuillonDbCopy copy(nullptr);
  TServerDatabase* d = copy.Databases().Add();
  d->StaticValue = "orders";
  d->Columns.Add()->FieldName = "F";
  TQuillonDbCopy again(nullptr);
  ds::StringsToComponent(&again, rtl::SplitLines(ds::ComponentToText(&copy)), false);
  ASSERT_EQ(again.Databases().Count(), 1);
  EXPECT_EQ(again.Databases()[0]->StaticValue, "orders");
  EXPECT_EQ(again.Databases()[0]->Columns[0]->FieldName, "F");

  TQuillonLocalDbCopy local(nullptr);
  local.Databases().Add()->Extension = "csv";
  TQuillonLocalDbCopy localAgain(nullptr);
  ds::StringsToComponent(&localAgain, rtl::SplitLines(ds::ComponentToText(&local)), false);
  // The local copy's database is found by its extension with a leading dot.
  EXPECT_EQ(localAgain.Databases().Find(".csv"), localAgain.Databases()[0]);
}

// Freeing an action or a trigger takes it out of its list, so the next one moves up.
TEST(Document, ActionsAndTriggersLeaveTheirListsWhenFreed) {
  TQuillonFile doc(nullptr);
  ReadText(doc, kApp);
  TQuillonAction* first = doc.GetAction(0);
  delete first;
  ASSERT_EQ(doc.ActionsCount(), 1);
  EXPECT_EQ(doc.GetAction(0)->ActionName(), "Second");
  delete doc.GetTrigger(0);
  EXPECT_EQ(doc.TriggersCount(), 0);

  // An action handed out of the list belongs to the caller.
  std::unique_ptr<TQuillonAction> taken = doc.ActionsContainer()->Extract(doc.GetAction(0));
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(doc.ActionsCount(), 0);
  EXPECT_EQ(taken->ActionsContainer(), nullptr);
  EXPECT_EQ(taken->Owner(), nullptr);
  doc.ActionsContainer()->Insert(0, taken.release());
  EXPECT_EQ(doc.ActionsCount(), 1);
}

TEST(Document, MovingAndInsertingKeepsOneList) {
  TQuillonFile doc(nullptr);
  for (const char* n : {"A", "B", "C"}) {
    auto* s = new TActionScreen(nullptr);
    s->SetActionName(n);
    doc.ActionsContainer()->Add(s);
  }
  // Moving the first item to index 2 gives BCA.
  doc.ActionsContainer()->Move(0, 2);
  std::string order;
  for (TQuillonAction* a : doc.ActionsContainer()->Items()) order += a->ActionName();
  EXPECT_EQ(order, "BCA");
  // Adding a listed action again moves it, never lists it twice.
  doc.ActionsContainer()->Insert(0, doc.GetAction(2));
  order.clear();
  for (TQuillonAction* a : doc.ActionsContainer()->Items()) order += a->ActionName();
  EXPECT_EQ(order, "ABC");
  // Taken into another document's container, it leaves the first.
  TQuillonFile other(nullptr);
  // Adding B to another document's container takes it out of the first document and makes the
  // other its document.
  other.ActionsContainer()->Add(doc.GetAction(1));
  EXPECT_EQ(doc.ActionsCount(), 2);
  EXPECT_EQ(other.GetAction(0)->Document(), &other);
}

// The test expects the first screen action to belong to the default screen and the second to
// belong to the first.
TEST(Document, GetScreenWorksFromTheActionsDocument) {
  TQuillonFile doc(nullptr);
  ReadText(doc,
           "object D: TQuillonFile\n"
           "  object A: TActionsContainer\n"
           "    object S1: TActionScreen\n    end\n"
           "    object S2: TActionScreen\n    end\n"
           "  end\n"
           "end\n");
  EXPECT_EQ(doc.GetAction(0)->GetScreen(), doc.DefaultScreen());
  EXPECT_EQ(doc.GetAction(1)->GetScreen(), doc.GetAction(0));
  // No step here sets the current document, so it stays null.
  EXPECT_EQ(CurrentDocument(), nullptr) << "nothing here needs the current document";
}

// Data fields are never found, and the error names the field; SUM and CSVCOL are still registered
// as functions.
TEST(Document, ExpressionsCannotReachDataFields) {
  TQuillonFile doc(nullptr);
  Variant v;
  try {
    doc.ExprEnvironment().CalcDataField("Price", v);
    FAIL() << "no error";
  } catch (const EExprException& e) {
    EXPECT_STREQ(e.what(), "Can't find DataField Price.");
  }
  EXPECT_NE(doc.ExprEnvironment().FindClass("SUM"), nullptr);
  EXPECT_NE(doc.ExprEnvironment().FindClass("CSVCOL"), nullptr);
}

// Four threads register at the same time and one more call follows; entries must still come in
// strictly rising Order, which also rules out duplicate entries, and each must be found by name.
TEST(ClassRegistry, RegistersInOrderOnceFromAnyThread) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { RegisterQuillonClasses(); });
  for (auto& t : threads) t.join();
  RegisterQuillonClasses();
  std::vector<TQuillonClassEntry> classes = QuillonClasses();
  ASSERT_FALSE(classes.empty());
  for (size_t i = 1; i < classes.size(); ++i) EXPECT_LT(classes[i - 1].Order, classes[i].Order);
  for (const auto& e : classes) EXPECT_EQ(rtl::FindClass(e.Class->Name()), e.Class);
  // The document and the base action class are left out of the class registry.
  EXPECT_EQ(rtl::FindClass("TQuillonFile"), nullptr) << "the document is never nested";
  EXPECT_EQ(rtl::FindClass("TQuillonAction"), nullptr);

  // A base name followed by a number, as in "Newscreen 12", finds the screen class; a trigger
  // class is found by the type word its line carries, and an unknown word finds nothing.
  const TQuillonClassEntry* screen = FindActionClassByBaseName("Newscreen 12");
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->Class, &TActionScreen::StaticClassInfo());
  const TQuillonClassEntry* timer = FindTriggerClassByTypeWord("On timer");
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->Class, &TTriggerTimer::StaticClassInfo());
  EXPECT_EQ(FindTriggerClassByTypeWord("Mystery"), nullptr);
}

}  // namespace
