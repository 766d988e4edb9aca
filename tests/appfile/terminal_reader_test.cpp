// The terminal text reader: every section back into the document, the
// action and trigger sections' rules, and the errors that stop reading.
#include <gtest/gtest.h>

#include "appfile/actions/Screen.h"
#include "appfile/triggers/InputDeviceTriggers.h"
#include "appfile/triggers/SimpleTriggers.h"
#include "tests/appfile/AppFixture.h"
#include "tests/support/AppTextGenerator.h"

using namespace appfile;
using apptest::Lines;

namespace {

// Returns a copy of text with one section appended: "<name> begin", the body lines, then "<name>
// end".
Lines WithSection(Lines text, const std::string& name, const Lines& lines) {
  text.push_back(name + " begin");
  text.insert(text.end(), lines.begin(), lines.end());
  text.push_back(name + " end");
  return text;
}

TEST(TerminalReader, NewDocumentReadsBackToItsDefaults) {
  TQuillonFile fresh(nullptr);
  // The terminal text of a fresh document, read into another fresh one, must leave every setting
  // that SaveToStrings saves unchanged.
  Lines text = apptest::TerminalText(fresh);
  TQuillonFile doc(nullptr);
  doc.ReadTerminalText(text);

  std::vector<std::string> a, b;
  fresh.SaveToStrings(a, ".qlxx", false);
  doc.SaveToStrings(b, ".qlxx", false);
  EXPECT_EQ(a, b) << "every published setting has its value at creation";
  // Reading sets secret to a single empty line.
  EXPECT_EQ(doc.secret, Lines{""});
  EXPECT_TRUE(doc.DuplicatedNames.empty());
  EXPECT_EQ(apptest::TerminalText(doc), text);
}

TEST(TerminalReader, DocumentWithEverySectionReadsBackTheSame) {
  TQuillonFile src(nullptr);
  src.Width = 480;
  src.Height = 800;
  src.Telmar = "tel";
  src.SoapServer = "soap";
  src.JSonServer = "json";
  src.ScriptServer = "script";
  src.CdsServer = "cds";
  src.CdsUser = "u";
  src.CdsPassword = "p";
  src.Globals = true;
  src.ExitToOS = true;
  src.ExitPassword = "x";
  src.Replacements = {"a=b", "c=d"};
  src.Timeout = 30;
  src.SyncInterval = 5;
  src.SyncScreen = "Main";
  src.FontName = "Sans";
  src.KeepTables = true;
  src.NewApi = false;
  src.AppVersion = "2.1.0";
  src.CheckHour = 3;
  src.AskToUpdate = true;
  src.EnableCom = true;
  src.ComGoto = "G";
  src.ComExpr = "E";
  src.ComParams = {"9600", "Timeout=1"};
  src.secret = {"s1", "s2"};

  TServerDatabase* to = src.ToServerDatabases.Add();
  to->StaticValue = "Stock";
  to->DatabaseId = "42";
  to->WorkOffline = true;
  TServerDatabaseColumn* col = to->Columns.Add();
  col->FieldName = "Qty";
  col->FieldId = "Q";
  TServerDatabase* from = src.FromServerDatabases.Add();
  from->UseAction = true;
  from->ActionValue = "Pick";
  from->IntegrationServer = true;

  TToTerminalDatabase* imp = src.ToTerminalDatabases.Add();
  imp->FileName = "items.csv";
  imp->Separator = u',';
  imp->HasHeader = true;
  imp->PrimaryKey = "Code";
  for (const char* name : {"Code", "Name"}) {
    TToTerminalDatabaseColumn* c = imp->Columns.Add();
    c->FieldId = name;
    c->FieldName = name;
    c->DataType = "String";
    c->Size = 20;
    c->IsIndex = std::string(name) == "Code";
    c->Select = std::string(name) == "Name";
  }
  TFromTerminalDatabase* exp = src.FromTerminalDatabases.Add();
  exp->StaticValue = "out";
  exp->Extension = "txt";
  exp->Separator = u';';
  exp->Sync = true;
  exp->CustomFileName = "c";
  exp->RowLength = 80;
  TFromTerminalDatabaseColumn* ec = exp->Columns.Add();
  ec->FieldId = "A";
  ec->FieldName = "Amount";
  ec->DataType = "Integer";
  ec->Size = 8;
  ec->StartPos = 3;

  TPrintLabel* label = src.Labels.Add();
  label->FileName = "box.lbl";
  label->ComPort = "COM1";
  label->IP = "10.0.0.9";
  label->Port = 9100;
  label->Variables = {"Code", "Name"};

  auto* screen = new TActionScreen(nullptr);
  screen->SetActionName("Main");
  screen->SetActionId("Newscreen 1");
  src.ActionsContainer()->Add(screen);
  auto* timer = new TTriggerTimer(nullptr);
  timer->SetTriggerName("T");
  timer->GotoAction = "Main";
  src.TriggersContainer()->Add(timer);
  auto* keys = new TTriggerKeyPress(nullptr);
  keys->SetTriggerName("K");
  src.TriggersContainer()->Add(keys);

  Lines text = apptest::TerminalText(src);
  TQuillonFile doc(nullptr);
  doc.ReadTerminalText(text);
  // Writing the read document reproduces the terminal text for every section filled above.
  EXPECT_EQ(apptest::TerminalText(doc), text);
  EXPECT_EQ(doc.Width, 480);
  EXPECT_EQ(doc.ComParams, (Lines{"9600", "Timeout=1"})) << "com lines are not app keys";
  EXPECT_EQ(doc.Timeout, 30);
  ASSERT_EQ(doc.ToTerminalDatabases.Count(), 1);
  EXPECT_TRUE(doc.ToTerminalDatabases[0]->Sync) << "the import line has no $0090";
  EXPECT_EQ(doc.ToTerminalDatabases[0]->Separator, u',');
  EXPECT_EQ(doc.FromTerminalDatabases[0]->Columns[0]->StartPos, 3);
  EXPECT_EQ(doc.Labels[0]->Variables, (Lines{"Code", "Name"}));
  EXPECT_EQ(doc.ToServerDatabases[0]->Columns[0]->FieldId, "Q");
}

// component text -> document -> terminal text -> document -> terminal text,
// for an app holding every action and trigger kind the generator knows.
TEST(TerminalReader, AppOfEveryClassReadsBackTheSame) {
  // Asks the generator for 3 screens, one trigger per trigger kind, and every data and visible
  // action kind.
  testing_support::TAppTextGenerator gen;
  gen.Screens = 3;
  gen.Triggers = static_cast<int>(gen.TriggerKinds.size());
  gen.ActionKinds = testing_support::TAppTextGenerator::DataActionKinds();
  for (auto& kind : testing_support::TAppTextGenerator::VisibleActionKinds())
    gen.ActionKinds.push_back(kind);
  TQuillonFile doc(nullptr);
  apptest::ReadText(doc, gen.Text());
  // Each screen gives its screen action plus one action of each kind: 3 * (1 + kinds).
  ASSERT_EQ(doc.ActionsCount(), 3 * (1 + static_cast<int>(gen.ActionKinds.size())));
  Lines text = apptest::TerminalText(doc);

  TQuillonFile back(nullptr);
  // Reading the terminal text into a second document gives the same counts and writes the same
  // text.
  back.ReadTerminalText(text);
  EXPECT_EQ(back.ActionsCount(), doc.ActionsCount());
  EXPECT_EQ(back.TriggersCount(), doc.TriggersCount());
  EXPECT_EQ(apptest::TerminalText(back), text);
}

TEST(TerminalReader, ScreenAndSingleLineSections) {
  // A Screen section of one line or of three lines is not taken as a size, and the document ends
  // at 240 x 320 instead of keeping its Width of 7.
  for (const Lines& screen : {Lines{"100"}, Lines{"1", "2", "3"}}) {
    TQuillonFile doc(nullptr);
    doc.Width = 7;
    doc.ReadTerminalText(WithSection({}, "Screen", screen));
    EXPECT_EQ(doc.Width, 240);
    EXPECT_EQ(doc.Height, 320);
  }
  TQuillonFile doc(nullptr);
  // Of two sections in one text, "bridge" with two lines leaves SoapServer empty, while "Json"
  // with one line sets JSonServer.
  doc.ReadTerminalText(WithSection(WithSection({}, "bridge", {"a", "b"}), "Json", {"j"}));
  EXPECT_EQ(doc.SoapServer, "") << "bridge needs exactly one line";
  EXPECT_EQ(doc.JSonServer, "j");

  // Sections are taken as GetSection takes them: an end line before the
  // begin line gives none, a repeated begin line is skipped.
  TQuillonFile odd(nullptr);
  odd.ReadTerminalText({"Json end", "Json begin", "j", "Json end", "replacements begin", "a",
                        "replacements begin", "b", "replacements end"});
  // JSonServer stays empty even though a complete Json section follows the stray end line.
  EXPECT_EQ(odd.JSonServer, "");
  EXPECT_EQ(odd.Replacements, (Lines{"a", "b"}));
}

TEST(TerminalReader, ComSectionLines) {
  TQuillonFile doc(nullptr);
  // The Enabled, Goto and ResultExpr lines set their properties and are taken out, and every other
  // line stays in ComParams in its order.
  doc.ReadTerminalText(
      WithSection({}, "com", {"Enabled=1", "Goto=X", "ResultExpr=Y", "Timeout=5", "raw"}));
  EXPECT_TRUE(doc.EnableCom);
  EXPECT_EQ(doc.ComGoto, "X");
  EXPECT_EQ(doc.ComExpr, "Y");
  EXPECT_EQ(doc.ComParams, (Lines{"Timeout=5", "raw"}));
  // The com section's "Timeout=5" does not set the document's Timeout, which keeps 60.
  EXPECT_EQ(doc.Timeout, 60);
}

TEST(TerminalReader, ErrorsStopReadingAndKeepWhatWasRead) {
  // A number with a trailing space raises just as a word does. The exit, Action and triggers
  // bodies raise the list-index error for index 1.
  struct {
    Lines text;
    const char* message;
    bool globalsRead;  // Screen is read before Global_var
  } cases[] = {
      {WithSection(WithSection({}, "Global_var", {"1"}), "Screen", {"wide", "320"}),
       "'wide' is not a valid integer value", false},
      {WithSection(WithSection({}, "Global_var", {"1"}), "Screen", {"240 ", "320"}),
       "'240 ' is not a valid integer value", false},
      {WithSection(WithSection({}, "Global_var", {"1"}), "app", {"Timeout=soon"}),
       "'soon' is not a valid integer value", true},
      {WithSection(WithSection({}, "Global_var", {"1"}), "app", {"Timeout=5 "}),
       "'5 ' is not a valid integer value", true},
      {WithSection(WithSection({}, "Global_var", {"1"}), "exit", {"1"}),
       "List index out of bounds (1)", true},
      {WithSection(WithSection({}, "Global_var", {"1"}), "Action", {"4294967295"}),
       "List index out of bounds (1)", true},
      {WithSection(WithSection({}, "Global_var", {"1"}), "Action", {"12345678901"}),
       "List index out of bounds (1)", true},
      {WithSection(WithSection({}, "Global_var", {"1"}), "triggers", {"Lonely"}),
       "List index out of bounds (1)", true},
  };
  // Each case reads into a fresh document and expects this exact message, then Globals shows
  // whether reading failed before or after the Global_var section.
  for (const auto& c : cases) {
    TQuillonFile doc(nullptr);
    try {
      doc.ReadTerminalText(c.text);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const rtl::Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(doc.Globals, c.globalsRead) << c.message;
  }
}

TEST(TerminalReader, ActionNamesIdsAndCountLines) {
  TQuillonFile doc(nullptr);
  // The empty line and the lone numbers "0" and "3" add no actions, and the "Unheard of" line is
  // dropped.
  doc.ReadTerminalText(
      WithSection({}, "Action",
                  {"", "0", "3", "A|Newscreen 1|$00010|", "a|Newscreen 1|", "B|Newscreen 1|",
                   "Newscreen 1|Newscreen 1|", "X|Unheard of|", "A|Newscreen 1|"}));
  ASSERT_EQ(doc.ActionsCount(), 5) << "the unknown id is dropped";
  // Names are compared ignoring case: "a" repeats "A", and the last "A" repeats it again, each
  // repeat listed as written.
  EXPECT_EQ(doc.DuplicatedNames, (Lines{"a", "A"}));
  // A repeated id gets the next digit appended to the last candidate tried: 1, 11, 112, 1123,
  // 11234. The dropped line takes no digit.
  EXPECT_EQ(doc.GetAction(0)->ActionId(), "Newscreen 1");
  EXPECT_EQ(doc.GetAction(1)->ActionId(), "Newscreen 11");
  EXPECT_EQ(doc.GetAction(2)->ActionId(), "Newscreen 112");
  EXPECT_EQ(doc.GetAction(3)->ActionId(), "Newscreen 1123");
  EXPECT_EQ(doc.GetAction(4)->ActionId(), "Newscreen 11234");
  EXPECT_EQ(doc.GetAction(1)->ActionName(), "a");
  EXPECT_NE(dynamic_cast<TActionScreen*>(doc.GetAction(0)), nullptr);

  TQuillonFile own(nullptr);
  own.ReadTerminalText(WithSection({}, "Action", {"Newscreen 5|Newscreen 5|"}));
  EXPECT_EQ(own.GetAction(0)->ActionId(), "Newscreen 51") << "its own name counts as seen";
}

TEST(TerminalReader, ScreenActionWithoutSizeTakesTheDocumentsSize) {
  TQuillonFile doc(nullptr);
  // The Screen section is read first, so the action without size items takes 480 x 800.
  doc.ReadTerminalText(
      WithSection(WithSection({}, "Screen", {"480", "800"}), "Action", {"S|Newscreen 1|"}));
  auto* screen = dynamic_cast<TActionScreen*>(doc.GetAction(0));
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->Width, 480);
  EXPECT_EQ(screen->Height, 800);
}

TEST(TerminalReader, TriggersKnownAndPassedThrough) {
  // Scan and Focus table read as unknown triggers, "Weird thing" keeps its name W, and Clear
  // Screen and KeyPress read as their own classes.
  const Lines lines = {
      "S|Scan|Input data|Output data|$0001S|$0002Go|",
      "F|Focus table|Input data|Output data|$0001F|$0230Grid|",
      "C|Clear Screen|Input data|Output data|$01901|",
      "W|Weird thing|x",
      "K|KeyPress|Input data|Output data|$0001K|$02150|$00021;F1;Start;112",
  };
  TQuillonFile doc(nullptr);
  doc.ReadTerminalText(WithSection({}, "triggers", lines));
  ASSERT_EQ(doc.TriggersCount(), 5);
  EXPECT_NE(dynamic_cast<TTriggerUnknown*>(doc.GetTrigger(0)), nullptr);
  EXPECT_NE(dynamic_cast<TTriggerUnknown*>(doc.GetTrigger(1)), nullptr);
  EXPECT_NE(dynamic_cast<TTriggerClearScreen*>(doc.GetTrigger(2)), nullptr);
  EXPECT_EQ(doc.GetTrigger(3)->TriggerName(), "W");
  EXPECT_NE(dynamic_cast<TTriggerKeyPress*>(doc.GetTrigger(4)), nullptr);
  // Writing gives the triggers section back line for line, unknown triggers included.
  EXPECT_EQ(apptest::SectionOf(apptest::TerminalText(doc), "triggers"), lines);
}

}  // namespace
