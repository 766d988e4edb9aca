// The table action and its columns.
#include "appfile/actions/Table.h"

#include <gtest/gtest.h>

#include "appfile/actions/SaveSearch.h"
#include "lib/dsDfmUtils.h"
#include "tests/appfile/AppFixture.h"

using namespace appfile;

namespace {

// Builds an unowned table with the given name and the id "FileView1".
std::unique_ptr<TActionTable> MakeTable(const std::string& name = "T1") {
  auto t = std::make_unique<TActionTable>(nullptr);
  t->SetActionName(name);
  t->SetActionId("FileView1");
  return t;
}

// Appends a column with its field name, caption and local name set, and returns it for further
// settings.
TTableColumn* AddColumn(TActionTable& t, const std::string& field, const std::string& caption,
                        const std::string& local) {
  TTableColumn* c = t.Columns.Add();
  c->FieldName = field;
  c->Caption = caption;
  c->LocalName = local;
  return c;
}

std::string ItemOf(const std::string& line, const std::string& code) {
  const TStrings items = SplitItemLine(line);
  const std::string* item = FindItem(code, items);
  return item ? item->substr(code.size()) : "<none>";
}

// Two columns: A (Name, a) and B (Qty, b), a button going to Next.
std::unique_ptr<TActionTable> TwoColumns() {
  auto t = MakeTable();
  AddColumn(*t, "A", "Name", "a");
  TTableColumn* b = AddColumn(*t, "B", "Qty", "b");
  b->IsButton = true;
  b->GoToAction = "Next";
  b->ReturnValue = "1";
  return t;
}

TEST(TableAction, NewTableLine) {
  auto t = MakeTable();
  t->InitNew();
  // Even with no columns, the "$0068", "$0069", "$0088", "$0105", "$0106" and "$0174" list items
  // are written, empty.
  EXPECT_EQ(t->Write(),
            "T1|FileView1|Input data|Output data|$00010|$00020|$000380|$0004240|$0057-1|$00583|"
            "$022750|$0059-12407296|$0060-10630038|$00610|$00620|$02100|$00630|$00640|$00650|"
            "$00660|$0067|$0068|$0069|$0088|$01010|$01021|$010320|$0104-12797109|$0105|$0174|"
            "$0106|$013320|$0134<<--|$0135-->>|$01368|$0153|$0173|$017512|$01760|"
            "$0177-16777216|$01790|$0216|$01540");
  EXPECT_EQ(t->Columns.Count(), 0);
  EXPECT_EQ(t->BaseName(), "FileView");
  EXPECT_EQ(t->GetImageIndex(), 4);
  EXPECT_TRUE(t->Next());
  // Created values differ from InitNew's: bold header text.
  EXPECT_TRUE(TActionTable(nullptr).HeaderTextBold);
  EXPECT_EQ(TActionTable(nullptr).NumOfRowsToLoad, 50);
}

TEST(TableAction, NameListsAndButtonList) {
  auto t = TwoColumns();
  const std::string line = t->Write();
  // Field names, captions and local names each go to their own ";" list in column order. The
  // button list has four entries per column: field name, button flag, target action and return
  // value, with the last two empty for the plain column A.
  EXPECT_EQ(ItemOf(line, "$0068"), "A;B");
  EXPECT_EQ(ItemOf(line, "$0069"), "Name;Qty");
  EXPECT_EQ(ItemOf(line, "$0088"), "a;b");
  EXPECT_EQ(ItemOf(line, "$0106"), "A;0;;;B;1;Next;1");
}

TEST(TableAction, ColumnListAndEditList) {
  auto t = MakeTable();
  TTableColumn* c = AddColumn(*t, "Qty", "Quantity", "q");
  c->Width = 100, c->X = 5, c->Y = -6, c->Height = 20, c->Color = 0x0000FF;
  c->TextColor = 0x00FF00, c->TextSize = 11, c->Bold = true, c->Alignment = taCenter;
  c->Prefix = "<", c->Postfix = ">", c->Transparent = true;
  c->EditInTable = true, c->GoToAfterEdit = "After", c->EditType = etCheck, c->IsImage = true;
  TTableColumn* d = AddColumn(*t, "Name", "", "");
  d->Alignment = taRightJustify;
  d->FinishEditing = true, d->Async = true;

  // The column list uses the vertical tab as its separator, with 17 fields per column and columns
  // joined by the same separator.
  const std::string v = "\x0b";
  // The eighth field repeats Width on writing (100, then 0), and Alignment is written as a word
  // ("Center", "Right").
  EXPECT_EQ(t->ColumnList(), "100" + v + "Qty" + v + "0" + v + v + v + "5" + v + "-6" + v + "100" +
                                 v + "20" + v + "-65536" + v + "11" + v + "1" + v + "Center" + v +
                                 "-16711936" + v + "<" + v + ">" + v + "1" + v + "0" + v + "Name" +
                                 v + "0" + v + v + v + "0" + v + "0" + v + "0" + v + "0" + v +
                                 "-16777216" + v + "0" + v + "0" + v + "Right" + v + "-16777216" +
                                 v + v + v + "0");
  // The edit list has six fields per column: edit flag, finish flag, target after edit, edit type
  // number, async flag and image flag. Columns are separated by "\x01", and etCheck is written as
  // 2.
  EXPECT_EQ(t->EditList(), "1" + v + "0" + v + "After" + v + "2" + v + "0" + v + "1" + "\x01" +
                               "0" + v + "1" + v + v + "0" + v + "1" + v + "0");

  auto back = MakeTable();
  back->Init(SplitItemLine(t->Write()));
  ASSERT_EQ(back->Columns.Count(), 2);
  const TTableColumn& r = *back->Columns[0];
  EXPECT_EQ(r.Width, 100);
  EXPECT_EQ(r.FieldName, "Qty");
  // FriendlyName is not written in the column list, and reading sets it to the field name.
  EXPECT_EQ(r.FriendlyName, "Qty");
  EXPECT_EQ(r.Caption, "Quantity");
  EXPECT_EQ(r.LocalName, "q");
  EXPECT_EQ(r.Color, 0x0000FF);
  EXPECT_EQ(r.TextColor, 0x00FF00);
  EXPECT_EQ(r.Alignment, taCenter);
  EXPECT_EQ(r.EditType, etCheck);
  EXPECT_EQ(r.GoToAfterEdit, "After");
  EXPECT_TRUE(r.IsImage && r.EditInTable && r.Transparent && r.Bold);
  EXPECT_EQ(back->Columns[1]->Alignment, taRightJustify);
  EXPECT_TRUE(back->Columns[1]->FinishEditing && back->Columns[1]->Async);
  // Reading and writing again reproduces the whole line.
  EXPECT_EQ(back->Write(), t->Write());
}

TEST(TableAction, ReadingColumnListsAtTheirEdges) {
  const std::string v = "\x0b";
  // One column's 17 fields; "w" marks the eighth, which is never read.
  auto fields = [&](const std::string& width, const std::string& align) {
    return width + v + "F" + v + "0" + v + v + v + "0" + v + "0" + v + "w" + v + "0" + v + "0" +
           v + "0" + v + "0" + v + align + v + "0" + v + v + v + "0";
  };
  struct Case {
    TStrings items;
    int columns;
    const char* caption0;
    TAlignment align0;
  };
  // Captions come from "$0069" and local names from "$0088", matched to columns by position, and
  // they read as empty when those items are missing or empty.
  for (const Case& c : {
           // 35 fields: two columns, the last field ignored.
           Case{{"$0105" + fields("7", "Left") + v + fields("8", "Left") + v + "extra",
                 "$0069Name;Qty"},
                2, "Name", taLeftJustify},
           // An empty caption and local name read back empty.
           Case{{"$0105" + fields("7", "Center"), "$0069", "$0088"}, 1, "", taCenter},
           // Alignment words are compared exactly.
           Case{{"$0105" + fields("7", "center")}, 1, "", taLeftJustify},
           Case{{"$0105"}, 0, "", taLeftJustify},
       }) {
    auto t = MakeTable();
    t->Init(c.items);
    // An empty "$0105" gives no columns at all.
    ASSERT_EQ(t->Columns.Count(), c.columns) << c.items[0];
    if (!c.columns) continue;
    EXPECT_EQ(t->Columns[0]->Width, 7);
    EXPECT_EQ(t->Columns[0]->Caption, c.caption0);
    EXPECT_EQ(t->Columns[0]->Alignment, c.align0);
    EXPECT_EQ(t->Columns[0]->LocalName, "");
  }
  // Fewer edit entries than columns: the rest keep a new column's values.
  auto t = MakeTable();
  // Column 0 gets four edit fields: edit flag 1, finish flag 1, target "Go" and type 1, which
  // reads as etInputNumeric.
  t->Init({"$0105" + fields("7", "Left") + v + fields("8", "Left"),
           "$0174" + std::string("1") + v + "1" + v + "Go" + v + "1"});
  ASSERT_EQ(t->Columns.Count(), 2);
  EXPECT_TRUE(t->Columns[0]->EditInTable);
  EXPECT_EQ(t->Columns[0]->EditType, etInputNumeric);
  EXPECT_FALSE(t->Columns[1]->EditInTable);
  EXPECT_EQ(t->Columns[1]->EditType, etInputAlphaNum);
  EXPECT_EQ(t->Columns[1]->GoToAfterEdit, "");
  // An edit type that names none gives the first.
  t = MakeTable();
  t->Init({"$0105" + fields("7", "Left"), "$0174" + v + v + v + "9"});
  EXPECT_EQ(t->Columns[0]->EditType, etInputAlphaNum);

  // A number field that is not a number raises; columns appended stay.
  t = MakeTable();
  // The first 17 fields make one column. The second column is appended before its width "x" fails
  // to parse, so both stay.
  EXPECT_THROW(t->Init({"$0105" + fields("7", "Left") + v + fields("x", "Left")}), rtl::Exception);
  EXPECT_EQ(t->Columns.Count(), 2);
  // A non-numeric edit type raises, unlike the out-of-range 9 above.
  EXPECT_THROW(MakeTable()->Init({"$0105" + fields("7", "Left"), "$0174" + v + v + v + "q"}),
               rtl::Exception);
  // Items read with -1 raise; "$0227" and "$0175" fall back quietly.
  EXPECT_THROW(MakeTable()->Init({"$0058many"}), rtl::Exception);
  t = MakeTable();
  // Both items hold no number, so they fall back to 50 rows and header size 12. ColNumber has no
  // item in this line and stays -1.
  t->Init({"$0227lots", "$0175big"});
  EXPECT_EQ(t->NumOfRowsToLoad, 50);
  EXPECT_EQ(t->HeaderTextSize, 12);
  EXPECT_EQ(t->ColNumber, -1);
}

TEST(TableAction, ComponentText) {
  auto t = TwoColumns();
  t->SetName("Table1");
  std::string text = ds::ComponentToText(t.get());
  // Properties at their created values are left out of the component text, but each column's Color
  // is written even when it is 0.
  EXPECT_EQ(text.find("NumOfRowsToLoad"), std::string::npos);
  EXPECT_EQ(text.find("KeepAspect"), std::string::npos);
  EXPECT_NE(text.find("      Color = 0\r\n"), std::string::npos);
  t->NumOfRowsToLoad = 51;
  t->Columns[0]->Color = rtl::clWhite;
  t->DrawText = true;
  text = ds::ComponentToText(t.get());
  EXPECT_NE(text.find("  NumOfRowsToLoad = 51\r\n"), std::string::npos);
  EXPECT_NE(text.find("      Color = 16777215\r\n"), std::string::npos);
  EXPECT_NE(text.find("  DrawText = True\r\n"), std::string::npos);
  EXPECT_EQ(ItemOf(t->Write(), "$0225"), "<none>");  // DrawText is not on the line

  TQuillonFile doc(nullptr);
  // The component text is wrapped in document and actions-container object lines, and each line
  // gets "\r\n" again before reading.
  apptest::ReadText(doc, "object TQuillonFile\r\n  object TActionsContainer\r\n" +
                             [&] {
                               std::string s;
                               for (const std::string& l : rtl::SplitLines(text)) s += l + "\r\n";
                               return s;
                             }() +
                             "  end\r\nend\r\n");
  ASSERT_EQ(doc.ActionsCount(), 1);
  auto* read = dynamic_cast<TActionTable*>(doc.GetAction(0));
  ASSERT_NE(read, nullptr);
  // The table read back reproduces both the component text and the line.
  EXPECT_EQ(ds::ComponentToText(read), text);
  EXPECT_EQ(read->Write(), t->Write());
}

TEST(TableAction, ColumnsCopyWhole) {
  auto t = TwoColumns();
  TTableColumn* c = t->Columns[1];
  c->EditInTable = true, c->FinishEditing = true, c->GoToAfterEdit = "G", c->EditType = etCheck;
  c->Async = true, c->IsImage = true, c->Width = 9, c->Alignment = taCenter;
  auto copy = MakeTable();
  AddColumn(*copy, "Old", "Old", "old");
  // SetColumns drops the "Old" column and copies every column whole, including edit and button
  // settings.
  copy->SetColumns(t->Columns);
  ASSERT_EQ(copy->Columns.Count(), 2);
  EXPECT_EQ(copy->Write(), t->Write());
  const TTableColumn& d = *copy->Columns[1];
  EXPECT_EQ(d.FieldName, "B");
  EXPECT_TRUE(d.EditInTable && d.FinishEditing && d.Async && d.IsImage && d.IsButton);
  EXPECT_EQ(d.GoToAfterEdit, "G");
  EXPECT_EQ(d.EditType, etCheck);
  EXPECT_EQ(d.Width, 9);
  EXPECT_EQ(copy->EditList(), t->EditList());
  EXPECT_EQ(copy->ColumnList(), t->ColumnList());
  // A column takes no other kind of object.
  TActionTable other(nullptr);
  // Assign accepts only a column and raises for a table.
  EXPECT_THROW(copy->Columns[0]->Assign(&other), rtl::Exception);
  // With two columns, index 2 is out of range.
  EXPECT_THROW(copy->Columns.GetField(2), rtl::EListError);
  // SetField copies column B's settings into the first column.
  copy->Columns.SetField(0, t->Columns[1]);
  EXPECT_EQ(copy->Columns[0]->FieldName, "B");
}

TEST(TableAction, DesignOperations) {
  auto t = TwoColumns();
  t->TableName = "Stock";
  t->Columns[0]->GoToAfterEdit = "Edited";
  TStrings values;
  t->GetValues(values);
  // The values are each caption prefixed by the action name, followed by "SelectedRow".
  EXPECT_EQ(values, (TStrings{"T1.Name", "T1.Qty", "T1.SelectedRow"}));

  // References matches the table name and the targets of button and after-edit actions as whole
  // names only, so "Nex" fails.
  EXPECT_TRUE(t->References("Stock"));
  EXPECT_TRUE(t->References("Next"));
  EXPECT_TRUE(t->References("Edited"));
  EXPECT_FALSE(t->References("Nex"));
  // Find searches the table name and the action name ignoring case, but not the column targets.
  EXPECT_TRUE(t->Find("toc"));
  EXPECT_TRUE(t->Find("t1"));
  EXPECT_FALSE(t->Find("Next"));

  t->ActionRenamed("Next", "N2");
  t->ActionRenamed("Edited", "E2");
  EXPECT_EQ(t->Columns[1]->GoToAction, "N2");
  EXPECT_EQ(t->Columns[0]->GoToAfterEdit, "E2");
  t->RenameTable("stock", "X");
  // RenameTable compares with case, so "stock" leaves "Stock" as it is.
  EXPECT_EQ(t->TableName, "Stock");

  t->NumOfVisibleRows = 5;
  t->Left = 5, t->Top = 3, t->Width = 7, t->Height = 1;
  // Scaling by 0.5 truncates: 5 rows become 2, left 5 becomes 2 and height 1 becomes 0.
  t->Resize(0.5, 0.5);
  EXPECT_EQ(t->NumOfVisibleRows, 2);
  EXPECT_EQ(t->Left, 2);
  EXPECT_EQ(t->Height, 0);

  // ChangeColor keeps the base's behaviour.
  t->HeaderColor = rtl::clRed;
  t->ChangeColor(rtl::clRed, rtl::clBlue);
  // HeaderColor is not among the colours this call replaces, so it stays red.
  EXPECT_EQ(t->HeaderColor, rtl::clRed);
}

TEST(TableAction, RenamingColumns) {
  TQuillonFile doc(nullptr);
  auto* search = new TActionSearch(nullptr);
  search->SetActionName("S1");
  search->TableName = "Stock";
  doc.AddAction(search);
  auto add = [&](const std::string& table) {
    auto* t = new TActionTable(nullptr);
    t->TableName = table;
    TTableColumn* c = t->Columns.Add();
    // Every name field and the target are set to "Qty" to show which of them a rename touches.
    c->FieldName = c->FriendlyName = c->Caption = c->LocalName = c->GoToAction = "Qty";
    doc.AddAction(t);
    return t;
  };
  TActionTable* overStock = add("Stock");
  TActionTable* overSearch = add("S1");
  TActionTable* overOther = add("Other");
  // The document renames in the table over "Stock" and in the table over search S1, whose table is
  // "Stock", and leaves "Other" alone. Field name, friendly name and caption change, while the
  // local name and the target do not.
  doc.RenameColumn("Stock", "Qty", "Amount");
  for (TActionTable* t : {overStock, overSearch}) {
    const TTableColumn& c = *t->Columns[0];
    EXPECT_EQ(c.FieldName, "Amount") << t->TableName;
    EXPECT_EQ(c.FriendlyName, "Amount");
    EXPECT_EQ(c.Caption, "Amount");
    EXPECT_EQ(c.LocalName, "Qty");
    EXPECT_EQ(c.GoToAction, "Qty");
  }
  EXPECT_EQ(overOther->Columns[0]->FieldName, "Qty");
  // Asked on its own, outside the document's walk, a table action finds
  // the same prefixes.
  overSearch->RenameColumn("Stock", "Amount", "Count");
  overOther->RenameColumn("Stock", "Qty", "Count");
  EXPECT_EQ(overSearch->Columns[0]->FieldName, "Count");
  EXPECT_EQ(overOther->Columns[0]->FieldName, "Qty");

  // RenameColumnId changes only LocalName, and only in the table naming "Stock" directly, not in
  // the one over the search.
  doc.RenameColumnId("Stock", "Qty", "q");
  EXPECT_EQ(overStock->Columns[0]->LocalName, "q");
  EXPECT_EQ(overSearch->Columns[0]->LocalName, "Qty");
}

}  // namespace
