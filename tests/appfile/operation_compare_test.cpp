// The operation and compare actions: their lines, every operation kind
// read back, component text conditions, references and renaming.
#include <gtest/gtest.h>

#include "appfile/actions/OperationCompare.h"
#include "tests/appfile/AppFixture.h"

using namespace appfile;

namespace {

std::unique_ptr<TActionOperation> NewOperation(const std::string& name) {
  auto a = std::make_unique<TActionOperation>(nullptr);
  a->SetActionName(name);
  a->SetActionId("Mathematical 1");
  a->InitNew();
  return a;
}

// The default line fixes the order of every item that Write emits, so any change to InitNew
// defaults or to Write's item order fails here as a single string mismatch. GetValues then gives
// only the action's own name.
TEST(OperationAction, NewActionLine) {
  auto op = NewOperation("Op1");
  EXPECT_EQ(op->Operation, otNone);
  EXPECT_EQ(op->SendResultTo, "Op1");
  EXPECT_EQ(op->Write(),
            "Op1|Mathematical 1|Input data|Output data|$0029Op1|$00300|$0031|$0032Op1|$00330|"
            "$0034+|$00350|$0036Add|$00371|$00380|$00390|$00401|$00411|$01150|$00420|$0043|"
            "$0044Op1|$0093|$00941|$00950|$0096Delete|$00970|$0098Num of rows|$00990|$0100Sum|"
            "$0101|$01020|$0103|$0104Row Number|$0105Op1|$0143|$0005-16777216|$01670|$0168|"
            "$01661|$0144|$01720|$01690|$0170|$01830|$0184|$01850|$01860|$01890");
  // For the id "Mathematical 1", BaseName keeps the trailing blank and drops the number.
  EXPECT_EQ(op->BaseName(), "Mathematical ");
  EXPECT_EQ(op->GetImageIndex(), 13);
  TStrings values;
  op->GetValues(values);
  EXPECT_EQ(values, (TStrings{"Op1"}));
}

// This is a round trip for each kind. Write must emit that kind's flag item, and Init must then
// restore the same kind and the same line.
TEST(OperationAction, EveryKindReadsBackAsItself) {
  struct Case {
    TOperationType kind;
    // The expected fragment includes its surrounding bars, so a longer item that starts the same
    // way cannot match.
    const char* flagItem;  // the item that tells the kind
  };
  const Case cases[] = {
      {otNone, "|$00371|"},       {otTextSize, "|$00381|"},  {otMath, "|$00331|"},
      {otText, "|$00351|"},       {otTextCopy, "|$00391|"},  {otTable, "|$00951|"},
      {otRow, "|$00971|"},        {otColumn, "|$00991|"},    {otSetting, "|$01851|"},
      {otExpression, "|$01671|"}, {otTranslate, "|$01831|"}, {otBarcode, "|$01861|"},
      {otParameter, "|$01891|"},
  };
  for (const Case& c : cases) {
    auto op = NewOperation("Op");
    op->Operation = c.kind;
    op->Operator1 = "Num of Rows";
    const std::string line = op->Write();
    // The test appends one "|" so that a flag item written last on the line still matches its
    // closing-bar pattern.
    EXPECT_NE((line + "|").find(c.flagItem), std::string::npos) << c.kind << ": " << line;
    // This relies on enum order: otNone and every kind from otSetting onward write "|$00371|", and
    // every other kind must not.
    const bool generalKind = c.kind == otNone || c.kind >= otSetting;
    EXPECT_EQ(line.find("|$00371|") != std::string::npos, generalKind) << c.kind;
    auto back = NewOperation("Op");
    // The reader starts at otMath, so a passing test shows the kind comes from the line rather
    // than from the value held before Init.
    back->Operation = otMath;
    back->Init(SplitItemLine(line));
    EXPECT_EQ(back->Operation, c.kind) << line;
    // Writing the action that was read must give the original line byte for byte.
    EXPECT_EQ(back->Write(), line) << c.kind;
  }
}

TEST(OperationAction, TableAndRowPathsReadOnlyTheirItems) {
  auto op = NewOperation("Op");
  op->Operation = otTable;
  op->Operator1 = "Clear";
  op->TableName = "Items";
  const std::string table = op->Write();
  EXPECT_NE(table.find("|$00940|$00951|$0096Clear|"), std::string::npos) << table;
  auto back = NewOperation("Back");
  // The preset StaticValue1 and the name Back show that the table path reads only the kind,
  // operator and table name, and leaves every other field as it was.
  back->StaticValue1 = "keep";
  back->Init(SplitItemLine(table));
  EXPECT_EQ(back->Operation, otTable);
  EXPECT_EQ(back->Operator1, "Clear");
  EXPECT_EQ(back->TableName, "Items");
  EXPECT_EQ(back->SendResultTo, "Back") << "nothing else is read";
  EXPECT_EQ(back->StaticValue1, "keep");

  // A row operation reads its result target only for "Num of Rows".
  for (const char* oper : {"Num of Rows", "Num of rows", "Delete"}) {
    auto row = NewOperation("Row");
    row->Operation = otRow;
    row->Operator1 = oper;
    row->SendResultTo = "Out1";
    auto read = NewOperation("Read");
    read->Init(SplitItemLine(row->Write()));
    // The comparison is case-sensitive. "Num of rows" therefore counts as a different operator, so
    // it neither reads nor streams SendResultTo.
    const bool numOfRows = std::string(oper) == "Num of Rows";
    EXPECT_EQ(read->SendResultTo, numOfRows ? "Out1" : "Read") << oper;
    EXPECT_EQ(ds::ComponentToText(row.get()).find("SendResultTo") != std::string::npos, numOfRows)
        << oper;
  }
}

TEST(OperationAction, TextRangeAndConversionErrors) {
  auto op = NewOperation("Op");
  // The line has only the text flag and an operator, so both bounds come out as -1.
  op->Init(SplitItemLine("Op|Mathematical 1|$00351|$0036Left"));
  EXPECT_EQ(op->Operation, otText);
  EXPECT_EQ(op->TextStart, -1) << "a missing start gives -1";
  EXPECT_EQ(op->TextEnd, -1);
  // Here the copy path reads where to count from and both bounds. The values 3 and 7 come straight
  // from their items.
  op->Init(SplitItemLine("Op|Mathematical 1|$00391|$01151|$00403|$00417"));
  EXPECT_EQ(op->Operation, otTextCopy);
  EXPECT_EQ(op->TextFrom, tfEnd);
  EXPECT_EQ(op->TextStart, 3);
  EXPECT_EQ(op->TextEnd, 7);

  // A bound that is not a number makes Init raise EConvertError.
  EXPECT_THROW(op->Init(SplitItemLine("Op|M|$00391|$0040x")), rtl::EConvertError);
  // "red" is not a valid colour, so Init throws. Init does not undo earlier steps, so StaticValue1
  // still holds the "s" it read first.
  EXPECT_THROW(op->Init(SplitItemLine("Op|M|$0031s|$0005red")), rtl::EConvertError);
  EXPECT_EQ(op->StaticValue1, "s") << "what was read before the error stays";
  // The table path never reads the colour.
  EXPECT_NO_THROW(op->Init(SplitItemLine("Op|M|$00951|$0005red")));
}

TEST(OperationAction, ComponentTextConditions) {
  // Component text streams only the properties that apply to the current kind and target.
  auto op = NewOperation("Op");
  op->SetName("Op1");
  std::string text = ds::ComponentToText(op.get());
  EXPECT_EQ(text.find("TextStart"), std::string::npos) << text;
  EXPECT_NE(text.find("Operation = otNone"), std::string::npos) << text;
  op->Operation = otTextCopy;
  op->ActionOperation = "Nothing";
  // Color streams only while ActionOperation is "TextColor". With "Nothing", neither
  // ActionOperation nor Color appears.
  op->Color = rtl::clRed;
  text = ds::ComponentToText(op.get());
  EXPECT_NE(text.find("TextFrom = tfBeginning"), std::string::npos) << text;
  EXPECT_NE(text.find("TextStart = 1"), std::string::npos);
  // The two leading blanks tie the match to a property line rather than to other text that
  // contains the name.
  EXPECT_EQ(text.find("  ActionOperation ="), std::string::npos);
  EXPECT_EQ(text.find("Color"), std::string::npos);
  op->ActionOperation = "TextColor";
  text = ds::ComponentToText(op.get());
  EXPECT_NE(text.find("Color = clRed"), std::string::npos) << text;
  EXPECT_EQ(text.find("IsExpression"), std::string::npos);

  // IsExpression has no reader but is read: True makes an expression.
  TQuillonFile doc(nullptr);
  // Reading component text with IsExpression = True turns the otMath in the same object into
  // otExpression.
  apptest::ReadText(doc,
                    "object TQuillonFile\r\n"
                    "  object TActionsContainer\r\n"
                    "    object TActionOperation\r\n"
                    "      ActionName = 'E'\r\n"
                    "      Operation = otMath\r\n"
                    "      IsExpression = True\r\n"
                    "      Expression = 'A+1'\r\n"
                    "    end\r\n"
                    "  end\r\n"
                    "end\r\n");
  ASSERT_EQ(doc.ActionsCount(), 1);
  auto* read = dynamic_cast<TActionOperation*>(doc.GetAction(0));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Operation, otExpression);
  EXPECT_EQ(read->Expression, "A+1");
}

TEST(OperationAction, ReferencesThroughTheOperatedList) {
  auto op = NewOperation("Op");
  op->SendResultTo = "Out";
  // ActionToOperateOn is a ";" list. It is consulted only while ActionOperation is not "Nothing".
  op->ActionToOperateOn = "Label1;Edit2";
  op->ActionOperation = "Visible";
  EXPECT_TRUE(op->References("edit2")) << "list elements compare ignoring case";
  EXPECT_TRUE(op->References("Label1"));
  op->ActionOperation = "Nothing";
  EXPECT_FALSE(op->References("edit2"));
  EXPECT_FALSE(op->References("Label1"));
  // SendResultTo counts whatever ActionOperation is.
  EXPECT_TRUE(op->References("Out"));
  // ActionValue1 counts only once UseActionValue1 is set, and the name is the part before the ".".
  op->ActionValue1 = "In1.Text";
  EXPECT_FALSE(op->References("In1"));
  op->UseActionValue1 = true;
  EXPECT_TRUE(op->References("In1"));
}

// In an expression and in the operated list, a rename replaces only the first occurrence:
// "Price*2+Price" becomes "Cost*2+Price". Single names and the part before "." follow in full.
TEST(OperationCompareRenaming, ExpressionFollowsOnlyAtItsFirstOccurrence) {
  TQuillonFile doc(nullptr);
  auto* op = new TActionOperation(nullptr);
  op->SetActionName("Op");
  op->Expression = "Price*2+Price";
  op->ActionToOperateOn = "Price;Price";
  op->RowActionValue = "Price.Value";
  op->Search = "Price";
  doc.AddAction(op);
  auto* cmp = new TActionCompare(nullptr);
  cmp->Expression = "Price*2+Price";
  cmp->GoToTrue = "Price";
  cmp->ActionValue2 = "Price.Text";
  doc.AddAction(cmp);
  doc.RenameAction("Price", "Cost");
  EXPECT_EQ(op->Expression, "Cost*2+Price");
  EXPECT_EQ(op->ActionToOperateOn, "Cost;Price");
  EXPECT_EQ(op->RowActionValue, "Cost.Value");
  EXPECT_EQ(op->Search, "Cost");
  EXPECT_EQ(cmp->Expression, "Cost*2+Price");
  EXPECT_EQ(cmp->GoToTrue, "Cost");
  EXPECT_EQ(cmp->ActionValue2, "Cost.Text");
}

// RenameColumn changes ColumnName and values qualified by the same table, so "Items.Price" changes
// but "Other.Price" does not. RenameColumnId changes only ColumnName. RenameTable changes
// TableName.
TEST(OperationCompareRenaming, ColumnsAndTables) {
  TQuillonFile doc(nullptr);
  auto* op = new TActionOperation(nullptr);
  op->Operation = otColumn;
  op->TableName = "Items";
  op->ColumnName = "Price";
  op->ActionValue1 = "Items.Price";
  op->ActionValue2 = "Other.Price";
  doc.AddAction(op);
  auto* cmp = new TActionCompare(nullptr);
  cmp->ActionValue1 = "Items.Price";
  doc.AddAction(cmp);

  doc.RenameColumn("Items", "Price", "Cost");
  EXPECT_EQ(op->ColumnName, "Cost");
  EXPECT_EQ(op->ActionValue1, "Items.Cost");
  EXPECT_EQ(op->ActionValue2, "Other.Price");
  EXPECT_EQ(cmp->ActionValue1, "Items.Cost");

  doc.RenameColumnId("Items", "Cost", "C2");
  EXPECT_EQ(op->ColumnName, "C2");
  EXPECT_EQ(op->ActionValue1, "Items.Cost") << "local names touch only the column";

  doc.RenameTable("Items", "Goods");
  EXPECT_EQ(op->TableName, "Goods");
}

TEST(CompareAction, NewActionAndReadingBack) {
  TActionCompare c(nullptr);
  c.SetActionName("Cmp1");
  c.SetActionId("Comparison 1");
  c.InitNew();
  // This is the default compare line. Next reports false for a compare.
  EXPECT_EQ(c.Write(),
            "Cmp1|Comparison 1|Input data|Output data|$00450|$0046|$0047|$00481|$0049=|$00500|"
            "$0051=|$00520|$0053|$0054|$01670|$0168|$0055|$0056");
  EXPECT_FALSE(c.Next());
  EXPECT_EQ(c.GetImageIndex(), 9);

  // The line has no numeric operator item, so NumericOperator reads as empty instead of keeping
  // InitNew's "=".
  c.Init(SplitItemLine("Cmp1|Comparison 1|$00501|$0051<>|$0055Yes"));
  EXPECT_EQ(c.NumericOperator, "") << "a missing operator reads as empty";
  EXPECT_FALSE(c.CompareNumeric);
  EXPECT_TRUE(c.CompareText);
  EXPECT_EQ(c.TextOperator, "<>");
  EXPECT_EQ(c.GoToTrue, "Yes");

  c.SetName("Cmp1");
  // After that read, component text leaves NumericOperator out and writes TextOperator with its
  // value.
  const std::string text = ds::ComponentToText(&c);
  EXPECT_EQ(text.find("NumericOperator"), std::string::npos) << text;
  EXPECT_NE(text.find("TextOperator = '<>'"), std::string::npos) << text;
}

TEST(CompareAction, References) {
  TActionCompare c(nullptr);
  c.ActionValue1 = "In1.Text";
  c.GoToFalse = "Retry";
  // The expression is matched as plain text: "Scan" is found inside "[Scan1]>0".
  c.Expression = "[Scan1]>0";
  EXPECT_FALSE(c.References("In1"));
  c.UseActionValue1 = true;
  EXPECT_TRUE(c.References("In1"));
  EXPECT_TRUE(c.References("Retry"));
  EXPECT_TRUE(c.References("Scan"));  // anywhere in the expression
  EXPECT_FALSE(c.References("Other"));
}

}  // namespace
