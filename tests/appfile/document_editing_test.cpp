// The document's editing operations: adding and moving, lookups, renaming
// and references across actions and triggers, translation, bookmarks and
// the pick lists.
#include <gtest/gtest.h>

#include "appfile/actions/OperationCompare.h"
#include "appfile/actions/SaveSearch.h"
#include "appfile/actions/Screen.h"
#include "appfile/actions/SimpleActions.h"
#include "appfile/triggers/SimpleTriggers.h"
#include "tests/appfile/AppFixture.h"

using namespace appfile;

namespace {

// An action that holds one translatable text and records the colours it
// was asked to change.
class TProbe : public TQuillonAction {
 public:
  using TQuillonAction::TQuillonAction;
  int GetImageIndex() const override { return 0; }
  void Translate(const std::string& fromText, const std::string& toText) override {
    if (Text == fromText) Text = toText;
  }
  void ChangeColor(rtl::TColor oldColor, rtl::TColor newColor) override {
    if (Color == oldColor) Color = newColor;
  }
  std::string Text;
  rtl::TColor Color = 0;
};

// Builds an action of type A with no owner, names it and passes it to AddAction; the returned
// pointer stays usable because the document now holds the action.
template <class A = TActionHold>
A* Add(TQuillonFile& doc, const std::string& name) {
  auto* a = new A(nullptr);
  a->SetActionName(name);
  doc.AddAction(a);
  return a;
}

// Collects action names in container order, so a test can compare the whole list order in one
// expectation.
TStrings Names(const TQuillonFile& doc) {
  TStrings names;
  for (TQuillonAction* a : doc.ActionsContainer()->Items()) names.push_back(a->ActionName());
  return names;
}

// MoveAction(0, 2) takes the first item out and puts it back at index 2, so A,B,C becomes B,C,A;
// InsertAction(3) with three items appends, and the inserted action reports the document's
// container as its own.
TEST(DocumentEditing, AddInsertMoveDelete) {
  TQuillonFile doc(nullptr);
  Add(doc, "A");
  Add(doc, "B");
  Add(doc, "C");
  doc.MoveAction(0, 2);
  EXPECT_EQ(Names(doc), (TStrings{"B", "C", "A"}));
  auto* d = new TActionHold(nullptr);
  d->SetActionName("D");
  doc.InsertAction(3, d);
  EXPECT_EQ(doc.IndexOfAction(d), 3);
  EXPECT_EQ(d->ActionsContainer(), doc.ActionsContainer());
  // Deleting index 0 removes B, so C,A,D remain and D's index drops from 3 to 2.
  doc.DeleteAction(0);
  EXPECT_EQ(Names(doc), (TStrings{"C", "A", "D"}));
  EXPECT_EQ(doc.IndexOfAction(d), 2);

  // Index 4 is past the end of three items, so the insert throws; stray was never listed, so the
  // test must free it itself.
  auto* stray = new TActionHold(nullptr);
  EXPECT_THROW(doc.InsertAction(4, stray), rtl::EListError);
  EXPECT_EQ(doc.IndexOfAction(stray), -1);
  delete stray;
  // With three items, index 3 is rejected as a move target and as a delete index, though
  // InsertAction accepted it as an append position.
  EXPECT_THROW(doc.MoveAction(0, 3), rtl::EListError);
  EXPECT_THROW(doc.DeleteAction(3), rtl::EListError);
  EXPECT_EQ(Names(doc), (TStrings{"C", "A", "D"})) << "a failed edit changes nothing";

  // InsertTrigger(0) puts the new trigger ahead of t, and deleting index 0 removes it again,
  // leaving only t.
  auto* t = new TTriggerScan(nullptr);
  doc.AddTrigger(t);
  auto* first = new TTriggerScan(nullptr);
  doc.InsertTrigger(0, first);
  EXPECT_EQ(doc.GetTrigger(0), first);
  doc.DeleteTrigger(0);
  EXPECT_EQ(doc.TriggersCount(), 1);
  // None of these edits sets the document's Changed flag.
  EXPECT_FALSE(doc.Changed);
}

// Pasting a copy and moving between documents: an item whose component name
// is taken in the target joins it all the same, leaves its old list and
// owner, and the document's component text keeps it; a failed insert leaves
// the item where it was.
TEST(DocumentEditing, AddingNeverFailsOnAComponentName) {
  // The same text is read into two documents, so both already hold components named Button1 and
  // Timer1.
  const char* const app =
      "object D: TQuillonFile\n"
      "  object A: TActionsContainer\n"
      "    object Button1: TActionHold\n      ActionName = 'Hold1'\n    end\n"
      "  end\n"
      "  object T: TTriggersContainer\n"
      "    object Timer1: TTriggerTimer\n      TriggerName = 'T1'\n    end\n"
      "  end\n"
      "end\n";
  TQuillonFile first(nullptr), second(nullptr);
  apptest::ReadText(first, app);
  apptest::ReadText(second, app);
  ASSERT_EQ(first.ActionsCount(), 1);
  ASSERT_EQ(first.TriggersCount(), 1);
  {
    // The pasted copy reuses the names Button1 and Timer1, which first already holds.
    TQuillonCopy copy(nullptr);
    ds::StringsToComponent(&copy,
                           rtl::SplitLines("object C: TQuillonCopy\n"
                                           "  object Button1: TActionHold\n"
                                           "    ActionName = 'Pasted'\n  end\n"
                                           "  object Timer1: TTriggerTimer\n"
                                           "    TriggerName = 'T2'\n  end\n"
                                           "end\n"),
                           false);
    ASSERT_EQ(copy.ComponentCount(), 2);
    auto* action = dynamic_cast<TQuillonAction*>(copy.Components(0));
    auto* trigger = dynamic_cast<TQuillonTrigger*>(copy.Components(1));
    ASSERT_TRUE(action && trigger);
    // Both adds succeed despite the name clash; the copy's component count dropping to zero shows
    // the items left the copy, so the copy's destructor at the closing brace does not free them.
    first.AddAction(action);
    first.AddTrigger(trigger);
    EXPECT_EQ(copy.ComponentCount(), 0) << "the copy no longer frees them";
  }
  EXPECT_EQ(Names(first), (TStrings{"Hold1", "Pasted"}));
  ASSERT_EQ(first.TriggersCount(), 2);
  EXPECT_EQ(first.GetTrigger(1)->TriggerName(), "T2");

  // InsertAction and InsertTrigger take items out of second's lists, so second ends up empty.
  TQuillonAction* moved = second.GetAction(0);
  TQuillonTrigger* movedTrigger = second.GetTrigger(0);
  first.InsertAction(0, moved);
  first.InsertTrigger(0, movedTrigger);
  EXPECT_EQ(second.ActionsCount(), 0);
  EXPECT_EQ(second.TriggersCount(), 0);
  EXPECT_EQ(first.IndexOfAction(moved), 0);
  EXPECT_EQ(first.GetTrigger(0), movedTrigger);

  // second now has no items, so index 1 is out of range; the throw happens before the item is
  // taken from first.
  EXPECT_THROW(second.InsertAction(1, moved), rtl::EListError);
  EXPECT_THROW(second.InsertTrigger(1, movedTrigger), rtl::EListError);
  EXPECT_EQ(first.IndexOfAction(moved), 0) << "a failed insert moves nothing";
  EXPECT_EQ(first.GetTrigger(0), movedTrigger);

  // Writing first out and reading it back gives three actions and three triggers, so the component
  // text keeps each item even where component names repeat.
  TQuillonFile back(nullptr);
  apptest::ReadText(back, ds::ComponentToText(&first));
  EXPECT_EQ(Names(back), (TStrings{"Hold1", "Hold1", "Pasted"}));
  EXPECT_EQ(back.TriggersCount(), 3);
}

// Case is folded only for ASCII letters: "button1" finds Button1, but "Bütton1" misses "BÜTTON1"
// because Ü and ü are not folded, while the exact "BÜTTON1" finds index 1; a prefix such as
// "Input" and the empty query find nothing.
TEST(DocumentEditing, LookupsFoldOnlyAToZ) {
  TQuillonFile doc(nullptr);
  Add(doc, "Button1")->SetActionId("Button 1");
  Add(doc, "BÜTTON1");
  Add(doc, "Input3")->SetActionId("Barcode Textbox 3");
  struct Case {
    const char* query;
    int index;  // FindActionIndex, -1 for none
  };
  const Case cases[] = {{"button1", 0}, {"BUTTON1", 0}, {"Bütton1", -1}, {"BÜTTON1", 1},
                        {"input3", 2},  {"Input", -1},  {"", -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(doc.FindActionIndex(c.query), c.index) << c.query;
    // FindAction must agree with FindActionIndex, returning nullptr exactly when the index is -1.
    EXPECT_EQ(doc.FindAction(c.query), c.index < 0 ? nullptr : doc.GetAction(c.index)) << c.query;
  }
  // FindActionEx looks up only the text before the first dot, so "Input3.Text" finds Input3 and
  // ".x" looks up the empty name, which matches once an unnamed action exists at index 3.
  EXPECT_EQ(doc.FindActionEx("Input3.Text"), doc.GetAction(2));
  EXPECT_EQ(doc.FindActionEx("input3"), doc.GetAction(2));
  EXPECT_EQ(doc.FindActionEx(".x"), nullptr);
  Add(doc, "");
  EXPECT_EQ(doc.FindActionEx(".x"), doc.GetAction(3)) << "the empty name is a name";
  // FindBaseName matches the ActionId without regard to case, but only whole: "Button" does not
  // find "Button 1".
  EXPECT_EQ(doc.FindBaseName("barcode textbox 3"), doc.GetAction(2));
  EXPECT_EQ(doc.FindBaseName("Button"), nullptr);
}

// References to the old name are rewritten in actions and triggers even though no action is called
// "Ghost".
TEST(DocumentEditing, RenameActionReachesEveryActionAndTrigger) {
  TQuillonFile doc(nullptr);
  auto* cmp = Add<TActionCompare>(doc, "Cmp");
  cmp->GoToTrue = "Ghost";
  auto* timer = new TTriggerTimer(nullptr);
  timer->GotoAction = "Ghost";
  doc.AddTrigger(timer);
  doc.RenameAction("Ghost", "Spirit");
  EXPECT_EQ(cmp->GoToTrue, "Spirit") << "no action bears the name; all follow anyway";
  EXPECT_EQ(timer->GotoAction, "Spirit");

  // The renamed action is asked too, under its new name.
  auto* self = Add<TActionOperation>(doc, "Op");
  self->SendResultTo = "Op";
  // The action's own name matches "op" with case folded and becomes Calc, but SendResultTo holds
  // "Op", which differs from "op" exactly, so it stays; the later rename from Calc cannot match
  // "Op" either.
  doc.RenameAction("op", "Calc");
  EXPECT_EQ(self->ActionName(), "Calc");
  EXPECT_EQ(self->SendResultTo, "Op") << "the references compare exactly";
  doc.RenameAction("Calc", "Sum");
  EXPECT_EQ(self->SendResultTo, "Op");

  // An empty old name renames nothing, not even an action without a name.
  auto* unnamed = Add(doc, "");
  timer->GotoAction = "";
  doc.RenameAction("", "X");
  EXPECT_EQ(unnamed->ActionName(), "");
  EXPECT_EQ(timer->GotoAction, "");
}

// Before comes ahead of any screen action and so belongs to the default screen; Inside follows
// Screen1 and belongs to it; "Target.Value" counts as a reference to Target.
TEST(DocumentEditing, ReferencesListActionsOutsideTheIgnoredScreenThenTriggers) {
  TQuillonFile doc(nullptr);
  auto* before = Add<TActionCompare>(doc, "Before");
  before->GoToTrue = "Target";
  auto* screen = Add<TActionScreen>(doc, "Screen1");
  auto* inside = Add<TActionCompare>(doc, "Inside");
  inside->GoToFalse = "Target.Value";
  auto* trig = new TTriggerNetworkDetection(nullptr);
  trig->SetTriggerName("Net");
  trig->GotoAction = "Target";
  doc.AddTrigger(trig);

  // References appends to what the list already holds, actions first in list order, then triggers.
  TStrings all{"kept"};
  doc.References("Target", all, nullptr);
  EXPECT_EQ(all, (TStrings{"kept", "Before", "Inside", "Net"}));
  TStrings outside;
  // Passing Screen1 drops Inside, the action on that screen; passing the default screen drops
  // Before instead.
  doc.References("Target", outside, screen);
  EXPECT_EQ(outside, (TStrings{"Before", "Net"}));
  TStrings notDefault;
  doc.References("Target", notDefault, doc.DefaultScreen());
  EXPECT_EQ(notDefault, (TStrings{"Inside", "Net"}));
}

// The first row names the languages; each later row gives a source text and its translations split
// on '|', and the language number picks the column.
TEST(DocumentEditing, TranslateAppliesRowsInOrderFromTheSecond) {
  struct Case {
    int lang;
    std::vector<std::string> texts;
    std::vector<std::string> expected;
  };
  // Language 2 turns Yes into Da and No into Ne; in language 1 No has an empty column, so it stays
  // No; the header row is not applied, so "lang0" stays; language 7 has no column in any row, so
  // nothing changes.
  const Case cases[] = {
      {2, {"Yes", "No", "lang0"}, {"Da", "Ne", "lang0"}},
      {1, {"Yes", "No", "lang0"}, {"Ja", "No", "lang0"}},
      {7, {"Yes"}, {"Yes"}},
  };
  for (const Case& c : cases) {
    TQuillonFile doc(nullptr);
    doc.Translations = {"lang0|lang1|lang2", "Yes|Ja|Da", "No||Ne", "|x|y"};
    std::vector<TProbe*> probes;
    for (const std::string& t : c.texts) {
      probes.push_back(Add<TProbe>(doc, "P"));
      probes.back()->Text = t;
    }
    doc.Translate(c.lang);
    for (size_t i = 0; i < probes.size(); ++i) EXPECT_EQ(probes[i]->Text, c.expected[i]) << c.lang;
  }
  // A later row sees what the earlier rows left.
  TQuillonFile doc(nullptr);
  doc.Translations = {"head", "Yes|Da", "Da|Oui"};
  auto* p = Add<TProbe>(doc, "P");
  p->Text = "Yes";
  doc.Translate(1);
  EXPECT_EQ(p->Text, "Oui");
}

// ChangeColor reaches each action, and only the red probe matches the old colour;
// RemoveBookmark(n) clears only bookmarks equal to n, so removing 0 leaves red's 3 in place.
TEST(DocumentEditing, ColoursAndBookmarks) {
  TQuillonFile doc(nullptr);
  auto* red = Add<TProbe>(doc, "R");
  red->Color = rtl::clRed;
  red->SetBookmark(3);
  auto* plain = Add<TProbe>(doc, "P");
  doc.ChangeColor(rtl::clRed, rtl::clBlue);
  EXPECT_EQ(red->Color, rtl::clBlue);
  EXPECT_EQ(plain->Color, 0);
  doc.RemoveBookmark(0);
  EXPECT_EQ(red->Bookmark(), 3);
  EXPECT_EQ(plain->Bookmark(), 0);
  doc.RemoveBookmark(3);
  EXPECT_EQ(red->Bookmark(), 0);
}

// With Globals on and no actions, the set-value list holds only the nine globals.
TEST(DocumentEditing, PickLists) {
  TQuillonFile doc(nullptr);
  TStrings globals;
  doc.Globals = true;
  doc.GetActionsWithSetValue(globals);
  EXPECT_EQ(globals, (TStrings{"Global1", "Global2", "Global3", "Global4", "Global5", "Global6",
                               "Global7", "Global8", "Global9"}));
  TStrings cols{"old"}, ids;
  // For an unknown table with the last flag true, "Row Number" is appended after the existing
  // "old" entry and the id list receives "ItemNom".
  doc.GetTableColumns("Nowhere", cols, ids, true);
  EXPECT_EQ(cols, (TStrings{"old", "Row Number"}));
  EXPECT_EQ(ids, (TStrings{"ItemNom"}));

  // The from-terminal table is named from StaticValue and Extension, and the save list gives
  // "stock" with "csv" as "stock.csv"; with the server table also called "stock.csv", that name
  // appears twice in the save list.
  TFromTerminalDatabase* from = doc.FromTerminalDatabases.Add();
  from->StaticValue = "stock";
  from->Extension = "csv";
  from->Columns.Add()->FieldName = "FromCol";
  TToTerminalDatabase* to = doc.ToTerminalDatabases.Add();
  to->FileName = "items.csv";
  TToTerminalDatabaseColumn* code = to->Columns.Add();
  code->FieldName = "Code";
  code->FieldId = "c";
  TServerDatabase* server = doc.ToServerDatabases.Add();
  server->StaticValue = "stock.csv";
  server->Columns.Add()->FieldName = "ServerCol";
  doc.FromServerDatabases.Add()->StaticValue = "prices";

  TStrings save;
  doc.GetItemsForSave(save);
  EXPECT_EQ(save, (TStrings{"stock.csv", "items.csv", "stock.csv", "prices"}));

  // Column names: server tables first; table columns: terminal tables first.
  TStrings names;
  // GetColumnNames finds the server table's column although a terminal table shares the name,
  // while GetTableColumns finds the terminal table's column for the same name.
  doc.GetColumnNames("stock.csv", names);
  EXPECT_EQ(names, (TStrings{"ServerCol"}));
  TStrings fieldNames, fieldIds;
  doc.GetTableColumns("stock.csv", fieldNames, fieldIds, false);
  EXPECT_EQ(fieldNames, (TStrings{"FromCol"}));
  fieldNames.clear();
  fieldIds.clear();
  doc.GetTableColumns("items.csv", fieldNames, fieldIds, false);
  EXPECT_EQ(fieldNames, (TStrings{"Code"}));
  EXPECT_EQ(fieldIds, (TStrings{"c"}));
  names.clear();
  // "Items.csv" differs from "items.csv" only in case and finds nothing.
  doc.GetColumnNames("Items.csv", names);
  EXPECT_TRUE(names.empty()) << "names match exactly";

  // The test pins only five table entries with the multi-search action last; Plain, which is not
  // multi-search, does not add one.
  auto* multi = Add<TActionSearch>(doc, "Multi");
  multi->MultiSearch = true;
  multi->TableName = "items.csv";
  Add<TActionSearch>(doc, "Plain")->TableName = "Items.csv";
  Add<TActionOperation>(doc, "Op");
  Add<TActionTime>(doc, "Now");
  TStrings table;
  doc.GetItemsForTable(table);
  EXPECT_EQ(table.back(), "Multi");
  EXPECT_EQ(table.size(), 5u);
  TStrings searches;
  // Plain's table is "Items.csv", which does not match "items.csv" exactly, so only Multi is
  // listed.
  doc.GetSearchActionsWithTable("items.csv", searches);
  EXPECT_EQ(searches, (TStrings{"Multi"}));
  TStrings setValue;
  // Globals is still on, so Op comes first and the nine globals follow, ten entries in all.
  doc.GetActionsWithSetValue(setValue);
  EXPECT_EQ(setValue.front(), "Op");
  EXPECT_EQ(setValue.size(), 10u);
  TStrings values;
  doc.Globals = false;
  // With Globals off, the list starts with the three fixed values, then gives each search action's
  // NumOfRows and the other actions by bare name.
  doc.GetActionValues(values);
  EXPECT_EQ(values, (TStrings{"LastError", "SyncInfo", "AppVersion", "Multi.NumOfRows",
                              "Plain.NumOfRows", "Op", "Now"}));
  TStrings visible;
  doc.GetVisibleActions(visible);
  EXPECT_TRUE(visible.empty()) << "none of these shows on the screen";
}

// A variable the document does not know is handed back as empty text, replacing the Int32 it held.
TEST(DocumentEditing, UnknownExpressionVariablesHoldEmptyText) {
  TQuillonFile doc(nullptr);
  Variant v = Variant::Int32(5);
  doc.OnAddExpressionVariable(nullptr, "Anything", v);
  EXPECT_TRUE(v.IsStringKind());
  EXPECT_EQ(v.ToText(), "");
}

}  // namespace
