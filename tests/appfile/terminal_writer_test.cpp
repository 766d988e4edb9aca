// The terminal text of a document: every section in order, the settings,
// the database and label lines, the action and trigger sections.
#include <gtest/gtest.h>

#include "appfile/actions/Screen.h"
#include "appfile/triggers/SimpleTriggers.h"
#include "tests/appfile/AppFixture.h"

using namespace appfile;
using apptest::Lines;
using apptest::SectionOf;
using apptest::TerminalText;

namespace {

// The expected text of a freshly made document, every section framed by its begin and end lines in
// writing order. The exit section holds the 0 flag and an empty password, and CDS has three blank
// lines for server, user and password. Action has a blank line and then a count of 0. The app
// section has no FontName line while the font name is empty.
const Lines kNewDocument = {"global begin",
                            "",
                            "global end",
                            "bridge begin",
                            "",
                            "bridge end",
                            "secret begin",
                            "",
                            "secret end",
                            "Json begin",
                            "",
                            "Json end",
                            "exit begin",
                            "0",
                            "",
                            "exit end",
                            "replacements begin",
                            "replacements end",
                            "app begin",
                            "Timeout=60",
                            "SyncInterval=0",
                            "SyncScreen=",
                            "KeepTables=0",
                            "NewApi=1",
                            "LoadData=0",
                            "NoErrorDialogs=0",
                            "ScrollBars=0",
                            "AutoCheckClient=0",
                            "AutoCheckApp=0",
                            "AppVersion=",
                            "CheckHour=0",
                            "AskToUpdate=0",
                            "app end",
                            "Integration begin",
                            "",
                            "Integration end",
                            "CDS begin",
                            "",
                            "",
                            "",
                            "CDS end",
                            "Global_var begin",
                            "0",
                            "Global_var end",
                            "Screen begin",
                            "240",
                            "320",
                            "Screen end",
                            "Qlx_history_begin",
                            "Qlx_history_end",
                            "com begin",
                            "Enabled=0",
                            "com end",
                            "Toserver begin",
                            "Toserver end",
                            "Fromserver begin",
                            "Fromserver end",
                            "Printlabel begin",
                            "Printlabel end",
                            "import begin",
                            "import end",
                            "export begin",
                            "export end",
                            "triggers begin",
                            "triggers end",
                            "Action begin",
                            "",
                            "0",
                            "Action end"};

TEST(TerminalWriter, NewDocumentGivesEverySectionInOrder) {
  // Pins the table at 69 lines, so a dropped or doubled entry fails here rather than in a long
  // list comparison.
  ASSERT_EQ(kNewDocument.size(), 69u);
  TQuillonFile doc(nullptr);
  EXPECT_EQ(TerminalText(doc), kNewDocument);
  // Writing the terminal text does not mark the document as qlxx; the component-form saves in the
  // next test do.
  EXPECT_FALSE(doc.IsQlxxFormat());
}

// These three extensions append the terminal form after whatever the list already holds. The other
// three replace the list with component text and mark the document qlxx.
TEST(TerminalWriter, FormatChoosesTheForm) {
  TQuillonFile doc(nullptr);
  for (const char* format : {".QLXXXX", ".QlX", ".qlx"}) {
    Lines sl{"kept"};
    doc.SaveToStrings(sl, format, false);
    // 70 lines: the kept first line plus the 69 lines of a new document.
    ASSERT_EQ(sl.size(), 70u) << format;
    EXPECT_EQ(sl[0], "kept");
    EXPECT_EQ(sl[1], "global begin");
  }
  for (const char* format : {".qlxx", "", ".txt"}) {
    Lines sl{"replaced"};
    doc.SaveToStrings(sl, format, false);
    ASSERT_FALSE(sl.empty());
    EXPECT_EQ(sl[0], "object TQuillonFile") << format;
    EXPECT_TRUE(doc.IsQlxxFormat());
  }
}

// Booleans are written as 0 or 1 and numbers as they stand, -3 included. FontName gets its own
// line after SyncScreen only once it is not empty, and DesignKeepTables is written under the name
// KeepTables.
TEST(TerminalWriter, AppSectionSettings) {
  TQuillonFile doc(nullptr);
  doc.FontName = "Arial";
  doc.DesignKeepTables = true;
  doc.AppVersion = "1.2";
  doc.CheckHour = 5;
  doc.Timeout = -3;
  Lines app = SectionOf(TerminalText(doc), "app");
  EXPECT_EQ(
      app, (Lines{"Timeout=-3", "SyncInterval=0", "SyncScreen=", "FontName=Arial", "KeepTables=1",
                  "NewApi=1", "LoadData=0", "NoErrorDialogs=0", "ScrollBars=0", "AutoCheckClient=0",
                  "AutoCheckApp=0", "AppVersion=1.2", "CheckHour=5", "AskToUpdate=0"}));
}

// With EnableCom false the section is only Enabled=0, and the goto and parameters are left out.
// Once it is enabled, Goto and ResultExpr follow, then one line per parameter in list order.
TEST(TerminalWriter, ComSectionOnlyWhenEnabled) {
  TQuillonFile doc(nullptr);
  doc.ComParams = {"p1", "p2"};
  doc.ComGoto = "G";
  EXPECT_EQ(SectionOf(TerminalText(doc), "com"), Lines{"Enabled=0"});
  doc.EnableCom = true;
  doc.ComExpr = "1+1";
  EXPECT_EQ(SectionOf(TerminalText(doc), "com"),
            (Lines{"Enabled=1", "Goto=G", "ResultExpr=1+1", "p1", "p2"}));
}

// Secret and replacement entries go out one per line. The exit section gives ExitToOS as 1 and
// then the password.
TEST(TerminalWriter, SecretReplacementsAndExit) {
  TQuillonFile doc(nullptr);
  doc.secret = {"s1", "s2"};
  doc.Replacements = {"a=b"};
  doc.ExitToOS = true;
  doc.ExitPassword = "pw";
  Lines sl = TerminalText(doc);
  EXPECT_EQ(SectionOf(sl, "secret"), (Lines{"s1", "s2"}));
  EXPECT_EQ(SectionOf(sl, "replacements"), Lines{"a=b"});
  EXPECT_EQ(SectionOf(sl, "exit"), (Lines{"1", "pw"}));
}

// With Test set, each server that has a test counterpart is replaced by it, while bridge keeps
// SoapServer. Integration-server databases get TestPrefix before their id, so 7 becomes T_7 while
// the plain database's 8 stays as it is. A label's $0130 item, which holds the IP outside test
// mode, reads FILE.
TEST(TerminalWriter, TestModeTakesTheTestAddresses) {
  TQuillonFile doc(nullptr);
  doc.Telmar = "tel";
  doc.TestTelmar = "ttel";
  doc.SoapServer = "soap";
  doc.JSonServer = "json";
  doc.TestJSonServer = "tjson";
  doc.ScriptServer = "script";
  doc.TestScriptServer = "tscript";
  doc.CdsServer = "cds";
  doc.TestCdsServer = "tcds";
  doc.TestCdsUser = "tu";
  doc.TestCdsPassword = "tp";
  doc.TestPrefix = "T_";
  TServerDatabase* integration = doc.ToServerDatabases.Add();
  integration->StaticValue = "orders";
  integration->IntegrationServer = true;
  integration->DatabaseId = "7";
  TServerDatabase* plain = doc.ToServerDatabases.Add();
  plain->StaticValue = "stock";
  plain->DatabaseId = "8";
  TPrintLabel* label = doc.Labels.Add();
  label->FileName = "l.lbl";
  label->IP = "10.0.0.1";

  Lines sl = TerminalText(doc);
  // Test is still false here, so the global section holds Telmar.
  EXPECT_EQ(SectionOf(sl, "global"), Lines{"tel"});
  doc.Test = true;
  sl = TerminalText(doc);
  EXPECT_EQ(SectionOf(sl, "global"), Lines{"ttel"});
  EXPECT_EQ(SectionOf(sl, "bridge"), Lines{"soap"});
  EXPECT_EQ(SectionOf(sl, "Json"), Lines{"tjson"});
  EXPECT_EQ(SectionOf(sl, "Integration"), Lines{"tscript"});
  EXPECT_EQ(SectionOf(sl, "CDS"), (Lines{"tcds", "tu", "tp"}));
  Lines toServer = SectionOf(sl, "Toserver");
  ASSERT_EQ(toServer.size(), 2u);
  // Only the database with IntegrationServer set gets the prefix in its $0126 item.
  EXPECT_NE(toServer[0].find("|$0126T_7|"), std::string::npos) << toServer[0];
  EXPECT_NE(toServer[1].find("|$01268|"), std::string::npos) << toServer[1];
  Lines labels = SectionOf(sl, "Printlabel");
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_NE(labels[0].find("|$0130FILE|"), std::string::npos) << labels[0];
}

// A server database line starts with ActionValue when UseAction is set and with StaticValue
// otherwise. The direction word follows: OUT_Server for the from-server list and IN_Server for the
// to-server list, with $0001 and $0002 swapping 0 and 1 to match. $0027 lists each column as a
// letter, its name, its id and a blank, joined by semicolons. $0126 carries DatabaseId and $0152
// WorkOffline as 1 or 0.
TEST(TerminalWriter, ServerDatabaseLines) {
  TQuillonFile doc(nullptr);
  TServerDatabase* d = doc.FromServerDatabases.Add();
  d->StaticValue = "static";
  d->UseAction = true;
  d->ActionValue = "S1.Table";
  d->DatabaseId = "42";
  d->WorkOffline = true;
  TServerDatabaseColumn* c = d->Columns.Add();
  c->FieldName = "Name1";
  c->FieldId = "Id1";
  c = d->Columns.Add();
  c->FieldName = "Name2";
  c->FieldId = "Id2";
  // A database with only a static value shows the empty form of every item.
  doc.ToServerDatabases.Add()->StaticValue = "empty";
  Lines sl = TerminalText(doc);
  EXPECT_EQ(SectionOf(sl, "Fromserver"),
            Lines{"S1.Table|OUT_Server|Bridge|Output data|$00010|$00021|$0003static|"
                  "$0004S1.Table|$01310|$0027A;Name1;Id1; ;B;Name2;Id2; |$0007|$012642|$01521"});
  EXPECT_EQ(SectionOf(sl, "Toserver"),
            Lines{"empty|IN_Server|Bridge|Output data|$00011|$00020|$0003empty|$0004|$01310|"
                  "$0027|$0007|$0126|$01520"});
}

// A label line repeats FileName as $0001. UseAction is written as $0006 and ActionValue as $0012,
// and the variables go into $0003 as letter and value pairs. Bluetooth, IP, Port and Local are
// $0129, $0130, $0131 and $0218. The second label shows every item unset: empty text, and 0 for
// flags and numbers.
TEST(TerminalWriter, LabelLines) {
  TQuillonFile doc(nullptr);
  TPrintLabel* l = doc.Labels.Add();
  l->FileName = "a.lbl";
  l->ComPort = "COM1";
  l->BaudRate = 9600;
  l->UseAction = true;
  l->ActionValue = "E1";
  l->Variables = {"first", "second"};
  l->Bluetooth = true;
  l->IP = "1.2.3.4";
  l->Port = 9100;
  l->Local = "loc";
  doc.Labels.Add()->FileName = "b.lbl";
  EXPECT_EQ(SectionOf(TerminalText(doc), "Printlabel"),
            (Lines{"a.lbl|Print_label|Input data|Output data|$0001a.lbl|$0002COM1|$00061|$0012E1|"
                   "$0003A;first;B;second|$01291|$01301.2.3.4|$01319100|$0218loc|$02210|",
                   "b.lbl|Print_label|Input data|Output data|$0001b.lbl|$0002|$00060|$0012|$0003|"
                   "$01290|$0130|$01310|$0218|$02210|"}));
}

// The import line carries the file name in $0023 and the separator character in $0026. Both $0121
// and $0027 list the columns as id, name, type and size joined by semicolons. $0083 is HasHeader,
// $0084 is 2 with two columns and 0 with none, and $0163 is PrimaryKey.
TEST(TerminalWriter, ImportAndExportLines) {
  TQuillonFile doc(nullptr);
  TToTerminalDatabase* in = doc.ToTerminalDatabases.Add();
  in->FileName = "items.csv";
  in->Separator = u';';
  in->HasHeader = true;
  in->PrimaryKey = "Id1";
  TToTerminalDatabaseColumn* c = in->Columns.Add();
  c->FieldId = "Id1";
  c->FieldName = "Name1";
  c->DataType = "Type1";
  c->Size = 10;
  c->IsIndex = true;
  c = in->Columns.Add();
  c->FieldId = "Id2";
  c->FieldName = "Name2";
  c->DataType = "Type2";
  c->Size = 20;
  c->Select = false;
  doc.ToTerminalDatabases.Add()->FileName = "none.csv";

  TFromTerminalDatabase* out = doc.FromTerminalDatabases.Add();
  out->StaticValue = "orders";
  out->Extension = "csv";
  out->Separator = u';';
  out->Sync = true;
  out->RowLength = 80;
  TFromTerminalDatabaseColumn* oc = out->Columns.Add();
  oc->FieldId = "I";
  oc->FieldName = "N";
  oc->DataType = "T";
  oc->Size = 3;
  oc->StartPos = 0;
  oc = out->Columns.Add();
  oc->StartPos = 7;
  doc.FromTerminalDatabases.Add()->StaticValue = "zero";

  Lines sl = TerminalText(doc);
  EXPECT_EQ(SectionOf(sl, "import"),
            (Lines{"items.csv|load|Input data|Output data|$0023items.csv|$0026;|"
                   "$0121Id1;Name1;Type1;10;Id2;Name2;Type2;20|"
                   "$0027Id1;Name1;Type1;10;Id2;Name2;Type2;20|$00831|$00842|$0092-1|$011910|"
                   "$012010|$01220|$0163Id1|$0125|",
                   "none.csv|load|Input data|Output data|$0023none.csv|$0026|$0121|$0027|$00830|"
                   "$00840|$0092-1|$0119|$0120|$01220|$0163|$0125|"}));
  // The export line's first field is StaticValue and Extension joined by a dot, giving "zero."
  // when the extension is empty. The separator goes out as its character code: 59 for a semicolon,
  // 0 when unset. $0090 is 0 with Sync set and 1 without, and $0113 holds RowLength, 500 for the
  // export where it was never set.
  EXPECT_EQ(SectionOf(sl, "export"),
            (Lines{"orders.csv|saves|Input data|Output data|$00211|$00220|$0023orders|$0024|"
                   "$0025csv|$002659|$0027I;N;T;3;;;;0|$00900|$00910|$0111|$01120|$011380|$0163|"
                   "$01141;7|",
                   "zero.|saves|Input data|Output data|$00211|$00220|$0023zero|$0024|$0025|$00260|"
                   "$0027|$00901|$00910|$0111|$01120|$0113500|$0163|$0114|"}));
}

// A skipped action is left out of the section, but the count line still says 3, so S2 is missing
// between S1 and S3. Passing true to TerminalText appends a Breakpoints section naming each action
// with a breakpoint, the skipped S2 included. A document with no actions still ends with the empty
// begin and end pair.
TEST(TerminalWriter, ActionSectionCountsSkippedActions) {
  TQuillonFile doc(nullptr);
  for (const char* name : {"S1", "S2", "S3"}) {
    auto* s = new TActionScreen(nullptr);
    s->SetActionName(name);
    s->SetActionId("Newscreen 1");
    doc.ActionsContainer()->Add(s);
  }
  doc.GetAction(1)->SetSkip(true);
  doc.GetAction(1)->SetBreakpoint(true);
  Lines action = SectionOf(TerminalText(doc), "Action");
  ASSERT_EQ(action.size(), 4u);
  EXPECT_EQ(action[0], "");
  EXPECT_EQ(action[1], "3");
  EXPECT_EQ(action[2].substr(0, 3), "S1|");
  EXPECT_EQ(action[3].substr(0, 3), "S3|");

  Lines withDebug = TerminalText(doc, true);
  // The begin line sits three from the end, before the one name and the end line, so Breakpoints
  // is the last section.
  EXPECT_EQ(withDebug[withDebug.size() - 3], "Breakpoints begin");
  EXPECT_EQ(SectionOf(withDebug, "Breakpoints"), Lines{"S2"});
  TQuillonFile empty(nullptr);
  Lines emptyDebug = TerminalText(empty, true);
  EXPECT_EQ(emptyDebug.back(), "Breakpoints end");
  EXPECT_EQ(emptyDebug[emptyDebug.size() - 2], "Breakpoints begin");
}

// Every document-level value holding a line break: the text keeps its line
// count, and each CR LF, CR or LF is one blank when read back.
TEST(TerminalWriter, NoValueSplitsItsLine) {
  // Gives every document-level text value, and one entry of each list, the same value, so a single
  // comparison covers them all. The two label variables and two import columns also check that
  // entry counts survive.
  auto fill = [](TQuillonFile& d, const std::string& a, const std::string& b) {
    const std::string v = a + b;  // the break, if any, stands between a and b
    d.Telmar = d.SoapServer = d.JSonServer = d.ScriptServer = v;
    d.CdsServer = d.CdsUser = d.CdsPassword = v;
    d.ExitPassword = v;
    d.secret = {v};
    d.Replacements = {v};
    d.SyncScreen = d.FontName = d.AppVersion = v;
    d.EnableCom = true;
    d.ComGoto = d.ComExpr = v;
    d.ComParams = {v};
    TServerDatabase* db = d.ToServerDatabases.Add();
    db->StaticValue = db->DatabaseId = v;
    TServerDatabaseColumn* sc = db->Columns.Add();
    sc->FieldName = sc->FieldId = v;
    TPrintLabel* l = d.Labels.Add();
    l->FileName = l->ComPort = l->IP = l->Local = l->ActionValue = v;
    l->Variables = {v, v};
    TToTerminalDatabase* imp = d.ToTerminalDatabases.Add();
    imp->FileName = imp->PrimaryKey = v;
    for (int k = 0; k < 2; ++k) {
      TToTerminalDatabaseColumn* c = imp->Columns.Add();
      c->FieldId = c->FieldName = c->DataType = v;
    }
    TFromTerminalDatabase* exp = d.FromTerminalDatabases.Add();
    exp->StaticValue = exp->Extension = exp->CustomFileName = exp->PrimaryKey = v;
    TFromTerminalDatabaseColumn* ec = exp->Columns.Add();
    ec->FieldId = ec->FieldName = ec->DataType = v;
    auto* screen = new TActionScreen(nullptr);
    screen->SetActionName(v);
    screen->SetBreakpoint(true);
    d.AddAction(screen);
  };
  TQuillonFile plain(nullptr);
  // A blank stands where the break would be, giving the text that every break form must turn into.
  fill(plain, "a", " b");
  const Lines expected = TerminalText(plain, true);
  for (const char* lineBreak : {"\r\n", "\r", "\n"}) {
    TQuillonFile doc(nullptr);
    // After the break turns into one blank the value equals the plain "a b"; a CR LF pair must
    // give one blank, not two.
    fill(doc, std::string("a") + lineBreak, "b");
    const Lines text = TerminalText(doc, true);
    EXPECT_EQ(text, expected) << rtl::JoinLines(text);

    TQuillonFile back(nullptr);
    // Reading back shows the values were not split into extra lines, which would shift every later
    // section; the entry counts and values come back as written.
    back.ReadTerminalText(text);
    EXPECT_EQ(back.JSonServer, "a b");
    EXPECT_EQ(back.ExitPassword, "a b");
    EXPECT_EQ(back.ComParams, (Lines{"a b"}));
    ASSERT_EQ(back.Labels.Count(), 1);
    EXPECT_EQ(back.Labels[0]->Variables, (Lines{"a b", "a b"}));
    ASSERT_EQ(back.ToTerminalDatabases.Count(), 1);
    EXPECT_EQ(back.ToTerminalDatabases[0]->Columns.Count(), 2);
    EXPECT_EQ(back.ToServerDatabases[0]->Columns[0]->FieldId, "a b");
  }
}

// Triggers are written in the order they were added, and an unknown trigger's line is its stored
// Text unchanged.
TEST(TerminalWriter, TriggerLinesInContainerOrder) {
  TQuillonFile doc(nullptr);
  auto* cs = new TTriggerClearScreen(nullptr);
  cs->SetTriggerName("CS");
  cs->AlsoSearch = true;
  auto* unknown = new TTriggerUnknown(nullptr);
  unknown->Text = "X|Mystery|a|b|";
  doc.TriggersContainer()->Add(cs);
  doc.TriggersContainer()->Add(unknown);
  EXPECT_EQ(SectionOf(TerminalText(doc), "triggers"),
            (Lines{"CS|Clear Screen|Input data|Output data|$01901|", "X|Mystery|a|b|"}));
}

}  // namespace
