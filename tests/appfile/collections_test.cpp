// The typed collections: finds, computed table names, assignment rules and
// what their items say in component text.
#include <gtest/gtest.h>

#include "appfile/QuillonFile.h"
#include "tests/appfile/AppFixture.h"

using namespace appfile;

namespace {

// Find returns the first item whose key equals the argument exactly and case-sensitively, so of
// two "Orders" items the first is found.
TEST(Collections, FindsCompareWholeKeysExactly) {
  TToTerminalDatabases dbs;
  EXPECT_EQ(dbs.Find("Orders"), nullptr);
  TToTerminalDatabase* first = dbs.Add();
  first->FileName = "Orders";
  dbs.Add()->FileName = "Orders";
  EXPECT_EQ(dbs.Find("Orders"), first);
  EXPECT_EQ(dbs.Find("orders"), nullptr);

  TPrintLabels labels;
  labels.Add()->FileName = "a.lbl";
  EXPECT_EQ(labels.FindLabel("a.lbl"), labels[0]);
  TPrintTags tags;
  tags.Add()->TagName = "T";
  EXPECT_EQ(tags.FindTag("T"), tags[0]);
  TQlxFields fields;
  fields.Add()->DisplayName = "D";
  EXPECT_EQ(fields.FindField("D"), fields[0]);
  TTriggerProps props;
  props.Add()->Name = "P";
  EXPECT_EQ(props.Find("P"), props[0]);
  TSyncItems sync;
  sync.Add()->TableName = "S";
  EXPECT_EQ(sync.Find("S"), sync[0]);
  EXPECT_EQ(sync.Find("s"), nullptr);
}

// TableName is computed: without UseAction it is StaticValue, a dot and Extension, giving
// "stock."; with UseAction, ActionValue takes StaticValue's place. Find compares against this
// computed name, so "stock" finds nothing.
TEST(Collections, ComputedTableNames) {
  TFromTerminalDatabases from;
  TFromTerminalDatabase* stock = from.Add();
  stock->StaticValue = "stock";
  EXPECT_EQ(stock->TableName(), "stock.");
  EXPECT_EQ(from.Find("stock"), nullptr);
  EXPECT_EQ(from.Find("stock."), stock);
  stock->UseAction = true;
  stock->ActionValue = "tbl";
  stock->Extension = "csv";
  EXPECT_EQ(stock->TableName(), "tbl.csv");

  TServerDatabases server;
  TServerDatabase* d = server.Add();
  d->StaticValue = "x";
  d->UseAction = true;
  // For server databases, TableName is ActionValue alone while UseAction is set, here empty, and
  // Find("") matches it.
  EXPECT_EQ(d->TableName(), "");
  EXPECT_EQ(server.Find(""), d);
}

TEST(Collections, ItemsStartWithTheirInitialValues) {
  TFromTerminalDatabases from;
  // New items start from non-zero initial values: RowLength 500, StartPos 1 and Select true.
  EXPECT_EQ(from.Add()->RowLength, 500);
  EXPECT_EQ(from[0]->Columns.Add()->StartPos, 1);
  TToTerminalDatabases to;
  EXPECT_TRUE(to.Add()->Columns.Add()->Select);
  // An index outside the collection throws EListError, with "Argument out of range" for -1.
  EXPECT_THROW(to.GetField(1), rtl::EListError);
  try {
    to.GetField(-1);
  } catch (const rtl::EListError& e) {
    EXPECT_STREQ(e.what(), "Argument out of range");
  }
}

// Column Assign appends copies after the existing items instead of replacing them, so 3 + 2 gives
// 5 with x at index 3.
TEST(Collections, ColumnAssignmentAppends) {
  TServerDatabaseColumns target, source;
  for (const char* n : {"a", "b", "c"}) target.Add()->FieldName = n;
  for (const char* n : {"x", "y"}) {
    TServerDatabaseColumn* c = source.Add();
    c->FieldName = n;
    c->FieldId = std::string("id") + n;
  }
  target.Assign(&source);
  ASSERT_EQ(target.Count(), 5);
  EXPECT_EQ(target[0]->FieldName, "a");
  EXPECT_EQ(target[3]->FieldName, "x");
  EXPECT_EQ(target[4]->FieldId, "idy");
  // Assigning a collection to itself doubles it, the count taken once.
  source.Assign(&source);
  EXPECT_EQ(source.Count(), 4);

  TFromTerminalDatabaseColumns cols, more;
  cols.Add();
  TFromTerminalDatabaseColumn* c = more.Add();
  c->StartPos = 0;
  c->Size = 9;
  // The appended copy keeps StartPos 0 and Size 9 rather than the initial StartPos 1.
  cols.Assign(&more);
  ASSERT_EQ(cols.Count(), 2);
  EXPECT_EQ(cols[1]->StartPos, 0);
  EXPECT_EQ(cols[1]->Size, 9);
}

// Database Assign replaces the target's items: the "old" item is gone and one item with every
// field of the source remains. TableName "a" shows that UseAction and ActionValue came along.
TEST(Collections, DatabaseAssignmentCopiesEverything) {
  TServerDatabases source;
  TServerDatabase* d = source.Add();
  d->StaticValue = "s";
  d->UseAction = true;
  d->ActionValue = "a";
  d->IntegrationServer = true;
  d->DatabaseId = "7";
  d->WorkOffline = true;
  d->Columns.Add()->FieldName = "F";
  TServerDatabases copy;
  copy.Add()->StaticValue = "old";
  copy.Assign(&source);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy[0]->TableName(), "a");
  EXPECT_EQ(copy[0]->DatabaseId, "7");
  EXPECT_TRUE(copy[0]->WorkOffline);
  ASSERT_EQ(copy[0]->Columns.Count(), 1) << "a new item gets an exact copy";

  // Copying onto an item that has columns keeps them in front.
  copy.SetField(0, source[0]);
  EXPECT_EQ(copy[0]->Columns.Count(), 2);

  TFromTerminalDatabases from, fromCopy;
  TFromTerminalDatabase* f = from.Add();
  f->Separator = u'\t';
  f->RowLength = 12;
  f->PrimaryKey = "K";
  f->Columns.Add();
  fromCopy.Assign(&from);
  EXPECT_EQ(fromCopy[0]->Separator, u'\t');
  EXPECT_EQ(fromCopy[0]->RowLength, 12);
  EXPECT_EQ(fromCopy[0]->Columns.Count(), 1);
}

// Items of a class without its own assignment refuse with EConvertError naming both classes, and
// the target item keeps its value.
TEST(Collections, ItemsWithoutAssignRefuseAndLeaveTheTargetAsItWas) {
  TPrintTags tags;
  tags.Add()->TagName = "keep";
  TPrintTags other;
  other.Add()->TagName = "new";
  try {
    tags.SetField(0, other[0]);
    FAIL() << "no error";
  } catch (const rtl::EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TPrintTag to a TPrintTag");
  }
  EXPECT_EQ(tags[0]->TagName, "keep");

  // The whole-collection copy fails before touching the target.
  EXPECT_THROW(tags.Assign(&other), rtl::EConvertError);
  ASSERT_EQ(tags.Count(), 1);
  EXPECT_EQ(tags[0]->TagName, "keep");

  TServerDatabases server;
  server.Add()->StaticValue = "keep";
  TFromTerminalDatabases wrong;
  wrong.Add();
  try {
    // Items of different classes are refused the same way, with the source class named first, and
    // the target keeps its item.
    server.Assign(&wrong);
    FAIL() << "no error";
  } catch (const rtl::EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TFromTerminalDatabase to a TServerDatabase");
  }
  ASSERT_EQ(server.Count(), 1);
  EXPECT_EQ(server[0]->StaticValue, "keep");

  // An empty source of such items copies fine: it empties the target.
  TPrintTags none;
  // With no items there is nothing to refuse, so the copy only clears the target.
  tags.Assign(&none);
  EXPECT_EQ(tags.Count(), 0);
}

// Component text writes Select = False and StartPos = 0 but no StartPos = 1, and it writes
// RowLength = 500. TableName is never written, and ActionValue is left out while UseAction is
// false, so "lost" reads back empty; the text then reads back and writes identically.
TEST(Collections, ComponentTextOfItems) {
  TQuillonFile doc(nullptr);
  TToTerminalDatabase* to = doc.ToTerminalDatabases.Add();
  to->Columns.Add()->Select = false;
  TFromTerminalDatabase* from = doc.FromTerminalDatabases.Add();
  from->ActionValue = "lost";
  from->Columns.Add();
  from->Columns.Add()->StartPos = 0;
  std::string text = ds::ComponentToText(&doc);
  EXPECT_NE(text.find("Select = False"), std::string::npos);
  EXPECT_EQ(text.find("StartPos = 1"), std::string::npos);
  EXPECT_NE(text.find("StartPos = 0"), std::string::npos);
  EXPECT_NE(text.find("RowLength = 500"), std::string::npos);
  EXPECT_EQ(text.find("TableName"), std::string::npos) << "computed, never written";
  EXPECT_EQ(text.find("lost"), std::string::npos) << "ActionValue only while UseAction";

  TQuillonFile back(nullptr);
  apptest::ReadText(back, text);
  ASSERT_EQ(back.FromTerminalDatabases.Count(), 1);
  EXPECT_EQ(back.FromTerminalDatabases[0]->ActionValue, "");
  EXPECT_EQ(back.FromTerminalDatabases[0]->Columns[1]->StartPos, 0);
  EXPECT_FALSE(back.ToTerminalDatabases[0]->Columns[0]->Select);
  EXPECT_EQ(ds::ComponentToText(&back), text);
}

}  // namespace
