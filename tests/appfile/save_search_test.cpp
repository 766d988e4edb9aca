// The save and search actions: their lines, reading them back, renaming.
#include <gtest/gtest.h>

#include "appfile/actions/SaveSearch.h"
#include "tests/appfile/AppFixture.h"

using namespace appfile;

namespace {

// Creates an action of type A, names it, adds it to doc and returns the raw pointer, so tests can
// inspect it after renames.
template <class A>
A* Named(TQuillonFile& doc, const std::string& name, const std::string& id) {
  auto* a = new A(nullptr);
  a->SetActionName(name);
  a->SetActionId(id);
  doc.AddAction(a);
  return a;
}

// Appends one field whose four values are the ones a field group carries in the line: enabled
// flag, display name, action name and local name.
void AddField(TQlxFields& fields, bool enabled, const std::string& display,
              const std::string& action, const std::string& local) {
  TQlxField* f = fields.Add();
  f->Enabled = enabled;
  f->DisplayName = display;
  f->ActionName = action;
  f->LocalName = local;
}

TEST(SaveAction, NewActionLine) {
  TActionSave s(nullptr);
  s.SetActionName("Save1");
  s.SetActionId("Files 1");
  // This is the default save line. Unlike a compare or a search, a save reports true from Next.
  EXPECT_EQ(s.Write(),
            "Save1|Files 1|Input data|Output data|$0023|$00851|$00860|$0087|$01100|$0027|$01510|"
            "$01661|$0078|$02190|$0220");
  EXPECT_EQ(s.BaseName(), "Files ");
  EXPECT_EQ(s.GetImageIndex(), 10);
  EXPECT_TRUE(s.Next());
}

TEST(SaveAction, FieldListAndScriptWrittenAndReadBack) {
  TActionSave s(nullptr);
  s.SetActionName("Save1");
  s.SetActionId("Files 1");
  s.TableName = "Orders";
  s.Operation = soUpdate;
  s.UseScript = true;
  s.Script = "INSERT a\r\nVALUES b";
  // The field list item is written as flat groups of four: "1;A;N1;a" then "0;B;;b". The empty
  // action name keeps its empty slot, so the groups stay aligned.
  AddField(s.Fields, true, "A", "N1", "a");
  AddField(s.Fields, false, "B", "", "b");
  const std::string line = s.Write();
  // The script's "\r\n" appears as one blank, and soUpdate shows as the two operation flag items 0
  // and 1.
  EXPECT_EQ(line,
            "Save1|Files 1|Input data|Output data|$0023Orders|$00850|$00861|$0087|$01100|"
            "$00271;A;N1;a;0;B;;b|$01510|$01661|$0078|$02191|$0220INSERT a VALUES b");

  TActionSave back(nullptr);
  // Fields, operation and script are read back. The script keeps the blank, because the line break
  // was already lost on writing.
  back.Init(SplitItemLine(line));
  ASSERT_EQ(back.Fields.Count(), 2);
  EXPECT_TRUE(back.Fields[0]->Enabled);
  EXPECT_EQ(back.Fields[0]->ActionName, "N1");
  EXPECT_FALSE(back.Fields[1]->Enabled);
  EXPECT_EQ(back.Fields[1]->LocalName, "b");
  EXPECT_EQ(back.Operation, soUpdate);
  EXPECT_EQ(back.Script, "INSERT a VALUES b");

  // The script travels in the terminal text only: with UseScript the
  // component text leaves the fields out.
  const std::string text = ds::ComponentToText(&s);
  // With UseScript set, component text leaves Fields out. With it cleared, the collection streams
  // as "Fields = <".
  EXPECT_EQ(text.find("Fields"), std::string::npos) << text;
  s.UseScript = false;
  EXPECT_NE(ds::ComponentToText(&s).find("Fields = <"), std::string::npos);
}

TEST(SaveAction, InitKeepsWhatTheLineDoesNotSay) {
  TActionSave s(nullptr);
  s.Operation = soUpdate;
  AddField(s.Fields, true, "Old", "", "");
  // No operation flag set, no dialog value, an incomplete field group.
  s.Init(SplitItemLine("S|Files 1|$00850|$00860|$0166|$0027x;y;z;w;1;2"));
  EXPECT_EQ(s.Operation, soUpdate);
  EXPECT_TRUE(s.ShowDialog);
  ASSERT_EQ(s.Fields.Count(), 2) << "fields are appended, the incomplete group dropped";
  EXPECT_EQ(s.Fields[1]->DisplayName, "y");
  // A 0 dialog item clears ShowDialog, and a 1 in the first operation flag item selects soAdd.
  s.Init(SplitItemLine("S|Files 1|$01660|$00851"));
  EXPECT_FALSE(s.ShowDialog);
  EXPECT_EQ(s.Operation, soAdd);
}

TEST(SaveAction, EveryLineBreakInAValueBecomesOneBlank) {
  TActionSave s(nullptr);
  s.SetActionName("Save1");
  s.SetActionId("Files 1");
  // Each "\r", each "\n" and each "\r\n" pair becomes one blank. "a\rb\nc\r\n\r\nd" therefore
  // gives "a b c  d", with two breaks becoming two blanks.
  s.Script = "a\rb\nc\r\n\r\nd";
  s.TableName = "T\nX";
  s.GoToError = "E\r";
  const std::string line = s.Write();
  EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  EXPECT_NE(line.find("|$0220a b c  d"), std::string::npos) << line;
  EXPECT_NE(line.find("|$0023T X|"), std::string::npos) << line;
  EXPECT_NE(line.find("|$0078E |"), std::string::npos) << line;
}

TEST(SearchAction, ThreeLineForms) {
  TActionSearch s(nullptr);
  s.SetActionName("Find1");
  s.SetActionId("Search 1");
  EXPECT_EQ(s.Write(),
            "Find1|Search 1|Input data|Output data|$0071|$0073|$00740|$0075|$0076|$0077|$0078|"
            "$00890|$0027|$01100|$01130|$02290|$01140|$0115|$01661|$01800|$02170|$0116");

  // The multi form adds items for the second static value, the second action value and the
  // function. It lists SearchFields joined with ";".
  s.MultiSearch = true;
  s.TableName = "Items";
  s.StaticValue1 = "a";
  s.StaticValue2 = "b";
  s.UseActionValue2 = true;
  s.ActionValue2 = "In1";
  s.Script = "x\r\ny";
  s.SearchFields = {"Code", "Name"};
  EXPECT_EQ(s.Write(),
            "Find1|Search 1|Input data|Output data|$0071Items|$0073a|$0106b|$00740|$01071|$0075|"
            "$0108In1|$0109Equal|$0076Code;Name|$0077|$0078|$00890|$0027|$01101|$01130|$01140|"
            "$02290|$0115|$01661|$01800|$02170|$0116x y");

  // Split wins over multi; the split list is joined by the character 1.
  s.Split = true;
  s.SplitValue = "Scan1";
  TSplitField* x = s.SplitFields.Add();
  x->Name = "x";
  x->Separator = "-";
  x->Dec = true;
  TSplitField* y = s.SplitFields.Add();
  y->Name = "y";
  y->Separator = ";";
  y->Delete = true;
  const std::string line = s.Write();
  // A split line carries only the kind, the part list, the split value and two more items. Each
  // part is letter, name, separator, dec flag and delete flag, all joined by "\x01". The literal
  // is broken after each "\x01" because a following hex digit such as "1" would otherwise be
  // absorbed into the same escape.
  EXPECT_EQ(line,
            "Find1|Search 1|Input data|Output data|$01102|"
            "$0111A\x01x\x01-\x01"
            "1\x01"
            "0\x01"
            "B\x01y\x01;\x01"
            "0\x01"
            "1|$0112Scan1|$02170|$01800");

  TActionSearch back(nullptr);
  back.Init(SplitItemLine(line));
  // The line's kind item says split, so MultiSearch stays false even though the writer had it set.
  EXPECT_TRUE(back.Split);
  EXPECT_FALSE(back.MultiSearch);
  EXPECT_EQ(back.SplitValue, "Scan1");
  ASSERT_EQ(back.SplitFields.Count(), 2);
  EXPECT_EQ(back.SplitFields[1]->Separator, ";");
  EXPECT_TRUE(back.SplitFields[0]->Dec);
  EXPECT_TRUE(back.SplitFields[1]->Delete);
  EXPECT_EQ(back.TableName, "") << "a split line carries no table";

  // Letters go on past "Z" by character code, always as whole characters.
  while (s.SplitFields.Count() < 64) s.SplitFields.Add();
  const std::string list = s.SplitList();
  EXPECT_NE(list.find("\x01Z\x01"), std::string::npos);
  EXPECT_NE(list.find("\x01\x7F\x01"), std::string::npos);
  EXPECT_NE(list.find("\x01\xC2\x80\x01"), std::string::npos) << "the 64th part, code 128";
}

TEST(SearchAction, ReadingBackByKind) {
  TActionSearch plain(nullptr);
  // In the plain form, the static value comes from $0073 and the script from $0115. A "NAN" slot
  // in a field group leaves that value empty.
  plain.Init(
      SplitItemLine("F|Search 1|$0071T|$0073v|$00741|$0075In1|$0076a;b|$0077Ok|$0078No|$00891|"
                    "$00271;Price;NAN;p;0;Qty;NAN;q|$01100|$01131|$0115[In1]|$02291"));
  EXPECT_FALSE(plain.MultiSearch);
  EXPECT_EQ(plain.StaticValue, "v");
  EXPECT_TRUE(plain.UseActionValue);
  EXPECT_EQ(plain.ActionValue, "In1");
  EXPECT_EQ(plain.SearchFields, (TStrings{"a", "b"}));
  EXPECT_TRUE(plain.UseScript);
  EXPECT_EQ(plain.Script, "[In1]");
  EXPECT_TRUE(plain.CustomFields);
  EXPECT_TRUE(plain.CreateIfNotFound);
  ASSERT_EQ(plain.Fields.Count(), 2);
  EXPECT_EQ(plain.Fields[0]->ActionName, "") << "NAN is not read";
  EXPECT_EQ(plain.Fields[1]->LocalName, "q");
  EXPECT_TRUE(plain.ShowDialog) << "no $0166 keeps the value";

  TActionSearch multi(nullptr);
  // In the multi form, the script comes from $0116 and the second static value from $0106.
  multi.Init(SplitItemLine("F|Search 1|$01101|$01130|$01141|$0116s|$01660|$0106w"));
  EXPECT_TRUE(multi.MultiSearch);
  EXPECT_EQ(multi.MultiSearchFunction, "") << "a missing function reads as empty";
  EXPECT_TRUE(multi.UseScript);
  EXPECT_EQ(multi.Script, "s");
  EXPECT_EQ(multi.StaticValue2, "w");
  EXPECT_FALSE(multi.ShowDialog);

  TActionSearch unknownKind(nullptr);
  unknownKind.Split = true;
  // Kind 3 is not one of the known kinds, so Init clears the Split flag that was set earlier and
  // treats the action as a plain search.
  unknownKind.Init(SplitItemLine("F|Search 1|$01103"));
  EXPECT_FALSE(unknownKind.Split) << "a kind the line does not know is a plain search";
  EXPECT_FALSE(unknownKind.MultiSearch);

  TActionSearch bad(nullptr);
  // A kind item that is not a number throws. TableName, read earlier, is kept.
  EXPECT_THROW(bad.Init(SplitItemLine("F|Search 1|$0071T|$0110x")), rtl::EConvertError);
  EXPECT_EQ(bad.TableName, "T") << "what was read before the error stays";
}

// Lists split at one character treat a double quote as a character; the
// save's field list is read as a quoted list.
TEST(SearchAction, ListsSplitAtACharacterKeepQuotes) {
  TActionSearch split(nullptr);
  // A double quote used as a separator survives, because the split list is cut at "\x01" alone.
  split.Init(
      SplitItemLine("F|Search 1|Input data|Output data|$01102|"
                    "$0111A\x01x\x01\"\x01"
                    "1\x01"
                    "0\x01"
                    "B\x01y\x01-\x01"
                    "0\x01"
                    "1|$0112Scan1"));
  ASSERT_EQ(split.SplitFields.Count(), 2);
  EXPECT_EQ(split.SplitFields[0]->Separator, "\"");
  EXPECT_TRUE(split.SplitFields[0]->Dec);
  EXPECT_EQ(split.SplitFields[1]->Name, "y");
  EXPECT_TRUE(split.SplitFields[1]->Delete);
  EXPECT_EQ(split.SplitFields[1]->Separator, "-");

  TActionSearch plain(nullptr);
  // Quotes inside search fields and field names come back unchanged after a write and a read.
  plain.SearchFields = {"\"a", "b\""};
  AddField(plain.Fields, true, "\"Price", "", "p\"");
  const std::string line = plain.Write();
  TActionSearch back(nullptr);
  back.Init(SplitItemLine(line));
  EXPECT_EQ(back.SearchFields, (TStrings{"\"a", "b\""}));
  ASSERT_EQ(back.Fields.Count(), 1);
  EXPECT_EQ(back.Fields[0]->DisplayName, "\"Price");
  EXPECT_EQ(back.Fields[0]->LocalName, "p\"");

  TActionSave save(nullptr);
  // A quoted value keeps its ";": the group reads as enabled "1", display "a;b", action "In1" and
  // local "x".
  save.Init(SplitItemLine("S|Files 1|$00271;\"a;b\";In1;x"));
  ASSERT_EQ(save.Fields.Count(), 1);
  EXPECT_EQ(save.Fields[0]->DisplayName, "a;b");
  EXPECT_EQ(save.Fields[0]->ActionName, "In1");
}

TEST(SearchAction, ReferencesAndValues) {
  TActionSearch s(nullptr);
  s.SetActionName("Find1");
  // Only a bracketed whole name counts as a reference in the script. "[Search1]" counts, while
  // "[Search2.Price]" and a bare "Search3" do not.
  s.Script = "SELECT [Search1] WHERE [Search2.Price] Search3";
  EXPECT_TRUE(s.References("Search1"));
  EXPECT_FALSE(s.References("Search2"));
  EXPECT_FALSE(s.References("Search3"));
  s.ActionValue = "In1.Text";
  EXPECT_FALSE(s.References("In1")) << "only while UseActionValue is set";
  s.UseActionValue = true;
  EXPECT_TRUE(s.References("In1"));
  s.GoToFalse = "Fail";
  EXPECT_TRUE(s.References("Fail"));
  EXPECT_FALSE(s.Next());

  AddField(s.Fields, true, "Price", "", "");
  AddField(s.Fields, false, "Hidden", "", "");
  TStrings values;
  // GetValues lists NumOfRows first, then enabled fields only, each qualified by the action name.
  // With Split set, the split part names replace the fields.
  s.GetValues(values);
  EXPECT_EQ(values, (TStrings{"Find1.NumOfRows", "Find1.Price"}));
  s.Split = true;
  s.SplitFields.Add()->Name = "Part";
  values.clear();
  s.GetValues(values);
  EXPECT_EQ(values, (TStrings{"Find1.NumOfRows", "Find1.Part"}));

  TActionSave save(nullptr);
  save.SetActionName("Save1");
  values.clear();
  // A save offers only its Id.
  save.GetValues(values);
  EXPECT_EQ(values, (TStrings{"Save1.Id"}));
}

TEST(SaveSearchRenaming, ActionTableAndColumn) {
  TQuillonFile doc(nullptr);
  auto* find = Named<TActionSearch>(doc, "Search1", "Search 1");
  find->TableName = "Items";
  find->GoToTrue = "In1";
  find->UseActionValue1 = true;
  find->ActionValue1 = "In1.Text";
  // A rename follows "[In1]" and "[In1.Text]". It leaves "[In10]" and a bare "In1" alone, while
  // the bare "Items" follows the later table rename.
  find->Script = "[In1] [In1.Text] [In10] Items In1";
  AddField(find->Fields, true, "Price", "", "price");
  find->SearchFields = {"price", "code"};
  auto* other = Named<TActionSearch>(doc, "Search2", "Search 2");
  other->TableName = "Stock";
  other->Script = "from Items";
  auto* save = Named<TActionSave>(doc, "Save1", "Files 1");
  save->TableName = "Items";
  // "Search1.Price" follows the column rename because Search1 searches Items.
  save->ActionValue = "Search1.Price";
  save->GoToError = "In1";
  AddField(save->Fields, true, "Price", "In1", "");
  AddField(save->Fields, true, "Cost", "In1.Text", "");
  AddField(save->Fields, true, "Qty", "Items.Price", "");
  AddField(save->Fields, true, "Other", "Other.Price", "");

  doc.RenameAction("In1", "Edit1");
  EXPECT_EQ(find->GoToTrue, "Edit1");
  EXPECT_EQ(find->ActionValue1, "Edit1.Text");
  EXPECT_EQ(find->Script, "[Edit1] [Edit1.Text] [In10] Items In1");
  EXPECT_EQ(save->GoToError, "Edit1");
  EXPECT_EQ(save->Fields[0]->ActionName, "Edit1");
  EXPECT_EQ(save->Fields[1]->ActionName, "Edit1.Text");

  // Display names follow in the save and in the search, since both use Items. "Other.Price" keeps
  // its old name.
  doc.RenameColumn("Items", "Price", "Cost");
  EXPECT_EQ(save->ActionValue, "Search1.Cost") << "the search on Items is a prefix";
  EXPECT_EQ(save->Fields[2]->ActionName, "Items.Cost");
  EXPECT_EQ(save->Fields[3]->ActionName, "Other.Price");
  EXPECT_EQ(save->Fields[0]->DisplayName, "Cost") << "the save's own table";
  EXPECT_EQ(find->Fields[0]->DisplayName, "Cost");

  // RenameColumnId matches the local name "price", both in the field and in SearchFields.
  doc.RenameColumnId("Items", "price", "prc");
  EXPECT_EQ(find->Fields[0]->LocalName, "prc");
  EXPECT_EQ(find->SearchFields, (TStrings{"prc", "code"}));

  doc.RenameTable("Items", "Goods");
  EXPECT_EQ(find->TableName, "Goods");
  EXPECT_EQ(find->Script, "[Edit1] [Edit1.Text] [In10] Goods In1");
  EXPECT_EQ(other->TableName, "Stock");
  // The script of Search2, which searches Stock, still has "from Items" changed to "from Goods".
  EXPECT_EQ(other->Script, "from Goods") << "every search's script follows";
  EXPECT_EQ(save->TableName, "Goods");
}

// A save's field follows a column rename only when it is the whole
// reference (alone or before a "."), as its ActionValue does.
TEST(SaveSearchRenaming, SaveFieldsFollowOnlyWholeColumnReferences) {
  TQuillonFile doc(nullptr);
  auto* find = Named<TActionSearch>(doc, "Search1", "Search 1");
  find->TableName = "Goods";
  auto* save = Named<TActionSave>(doc, "Save1", "Files 1");
  // Each pair is the field's action name before and after renaming Price to Cost on Goods. A
  // partial name, a longer prefix path, another table and a later segment all stay unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"Goods.Price", "Goods.Cost"},
      {"Goods.Price.Sub", "Goods.Cost.Sub"},
      {"Search1.Price", "Search1.Cost"},
      {"Goods.PriceMax", "Goods.PriceMax"},
      {"X.Goods.Price", "X.Goods.Price"},
      {"Other.Price", "Other.Price"},
      {"Goods.Price2.Price", "Goods.Price2.Price"}};
  for (const auto& c : cases) AddField(save->Fields, true, "", c.first, "");
  save->ActionValue = "Goods.PriceMax";
  doc.RenameColumn("Goods", "Price", "Cost");
  for (int i = 0; i < save->Fields.Count(); ++i)
    EXPECT_EQ(save->Fields[i]->ActionName, cases[i].second) << cases[i].first;
  EXPECT_EQ(save->ActionValue, "Goods.PriceMax");
}

// With an empty old name, none of the four renames changes anything, even for values such as ".x"
// or an unnamed action.
TEST(SaveSearchRenaming, EmptyOldNameChangesNothing) {
  TQuillonFile doc(nullptr);
  auto* save = Named<TActionSave>(doc, "", "Files 1");
  save->ActionValue = ".x";
  AddField(save->Fields, true, "", "", "");
  auto* find = Named<TActionSearch>(doc, "Search1", "Search 1");
  find->Script = "abc";
  doc.RenameAction("", "New");
  doc.RenameTable("", "New");
  doc.RenameColumn("", "", "New");
  doc.RenameColumnId("", "", "New");
  EXPECT_EQ(save->ActionName(), "");
  EXPECT_EQ(save->ActionValue, ".x");
  EXPECT_EQ(save->TableName, "");
  EXPECT_EQ(save->Fields[0]->DisplayName, "");
  EXPECT_EQ(find->Script, "abc");
  // The classes guard themselves too.
  find->RenameTable("", "New");
  EXPECT_EQ(find->Script, "abc");
}

// No document is current here, so no search can qualify as a prefix. Only the save's own table
// name does, so "Search1.Price" stays as it is.
TEST(SaveSearchRenaming, OutsideADocumentTheTableIsTheOnlyPrefix) {
  ASSERT_EQ(CurrentDocument(), nullptr);
  TActionSave save(nullptr);
  save.ActionValue = "Items.Price";
  AddField(save.Fields, true, "Price", "Search1.Price", "");
  save.RenameColumn("Items", "Price", "Cost");
  EXPECT_EQ(save.ActionValue, "Items.Cost");
  EXPECT_EQ(save.Fields[0]->ActionName, "Search1.Price");
}

}  // namespace
