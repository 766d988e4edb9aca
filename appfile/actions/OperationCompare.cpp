// The operation and compare actions.
#include "appfile/actions/OperationCompare.h"

#include <initializer_list>

#include "appfile/ClassRegistry.h"
#include "appfile/UnitRoutines.h"
#include "appfile/actions/ItemLists.h"
#include "lib/dsStringUtils.h"

namespace appfile {

namespace {

using O = TActionOperation;

// The line's flag items: True when the operation is one of kinds.
auto IsOneOf(std::initializer_list<TOperationType> kinds) {
  // Each kind sets one bit, and the lambda captures only the mask, so the initializer list need
  // not outlive this call. Kinds of value 0 and 2 give mask 0b101; the test shifts by the action's
  // kind and checks bit 0, so every kind must be below 32.
  uint32_t mask = 0;
  for (TOperationType k : kinds) mask |= 1u << k;
  return [mask](const O& a) { return ((mask >> a.Operation) & 1u) != 0; };
}

// The line's operator items: Operator1 for its own kind, a default word for
// every other kind.
auto OperatorOr(TOperationType kind, const char* word) {
  // Operator1 is written only for kind; every other kind writes word, so the item always carries
  // some operator.
  return [kind, word](const O& a) { return a.Operation == kind ? a.Operator1 : std::string(word); };
}

void ReadTextRange(O& a, const TStrings& items) {
  // A set "$0115" selects tfEnd, and anything else selects tfBeginning.
  a.TextFrom = AsBoolean("$0115", items) ? tfEnd : tfBeginning;
  a.TextStart = AsInteger("$0040", items, -1);
  a.TextEnd = AsInteger("$0041", items, -1);
}

// The kind is told by its flags, tested in an order in which every written
// kind reads back as itself ("$0037" stands also for five other kinds).
void ReadOperation(O& a, const TStrings& items) {
  // ShowDialog is read first, so every kind gets it before the early returns below.
  ReadShowDialog(a.ShowDialog, items);
  // Table, row and column are tested first and return early, so their lines never touch the value,
  // colour and expression fields.
  if (AsBoolean("$0095", items)) {
    a.Operation = otTable;
    a.Operator1 = AsString("$0096", items);
    a.TableName = AsString("$0093", items);
    return;
  }
  if (AsBoolean("$0097", items)) {
    a.Operation = otRow;
    a.Operator1 = AsString("$0098", items);
    a.TableName = AsString("$0093", items);
    a.UseRowActionValue = AsBoolean("$0102", items);
    a.RowActionValue = AsString("$0103", items);
    a.RowStaticValue = AsString("$0101", items);
    // Only a row count reads a result target, which matches the Stored rule for SendResultTo.
    if (a.Operator1 == "Num of Rows") a.SendResultTo = AsString("$0105", items);
    return;
  }
  if (AsBoolean("$0099", items)) {
    a.Operation = otColumn;
    a.Operator1 = AsString("$0100", items);
    a.TableName = AsString("$0093", items);
    a.ColumnName = AsString("$0104", items);
    a.SendResultTo = AsString("$0105", items);
    return;
  }
  // Every remaining kind reads the shared value items first, whichever flag then decides the kind.
  a.UseActionValue1 = AsBoolean("$0030", items);
  a.UseActionValue2 = AsBoolean("$0042", items);
  a.ActionValue1 = AsString("$0032", items);
  a.ActionValue2 = AsString("$0044", items);
  a.StaticValue1 = AsString("$0031", items);
  a.StaticValue2 = AsString("$0043", items);
  a.SendResultTo = AsString("$0029", items);
  a.ActionOperation = AsString("$0144", items);
  a.ActionToOperateOn = AsString("$0143", items);
  a.UseValueForOperate = AsBoolean("$0172", items);
  a.Color = AsColor("$0005", items);
  // The five kinds written with "$0037" set are tested before it. An expression line carries both
  // "$0167" and "$0037", so testing "$0037" first would read it back as otNone.
  if (AsBoolean("$0167", items)) {
    a.Operation = otExpression;
    a.Expression = AsString("$0168", items);
  } else if (AsBoolean("$0185", items)) {
    a.Operation = otSetting;
    a.Search = AsString("$0184", items);
  } else if (AsBoolean("$0189", items)) {
    a.Operation = otParameter;
  } else if (AsBoolean("$0183", items)) {
    a.Operation = otTranslate;
    a.Search = AsString("$0184", items);
  } else if (AsBoolean("$0186", items)) {
    a.Operation = otBarcode;
  } else if (AsBoolean("$0037", items)) {
    a.Operation = otNone;
  } else if (AsBoolean("$0038", items)) {
    a.Operation = otTextSize;
  } else if (AsBoolean("$0033", items)) {
    a.Operation = otMath;
    a.Operator1 = AsString("$0034", items);
  } else if (AsBoolean("$0035", items)) {
    a.Operation = otText;
    a.Operator1 = AsString("$0036", items);
    ReadTextRange(a, items);
  } else if (AsBoolean("$0039", items)) {
    a.Operation = otTextCopy;
    ReadTextRange(a, items);
  }
}

bool IsColourOperation(const O& a) {
  // Only these two ActionOperation texts make Color stored.
  return a.ActionOperation == "Color" || a.ActionOperation == "TextColor";
}

}  // namespace

// --- operation --------------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TActionOperation, TQuillonAction) {
  // Each Stored predicate follows the property it governs, so ActionValue1 is stored only while
  // UseActionValue1 is set. IsExpression at the end is computed from Operation, set through
  // SetIsExpression and never stored.
  return std::move(decl)
      .String("TableName", &O::TableName)
      .String("ColumnName", &O::ColumnName)
      .Boolean("UseRowActionValue", &O::UseRowActionValue, false)
      .String("RowActionValue", &O::RowActionValue)
      .String("RowStaticValue", &O::RowStaticValue)
      .Boolean("UseActionValue1", &O::UseActionValue1, false)
      .Boolean("UseActionValue2", &O::UseActionValue2, false)
      .String("ActionValue1", &O::ActionValue1)
      .Stored([](const O& a) { return a.UseActionValue1; })
      .String("ActionValue2", &O::ActionValue2)
      .Stored([](const O& a) { return a.UseActionValue2; })
      .String("StaticValue1", &O::StaticValue1)
      .String("StaticValue2", &O::StaticValue2)
      .String("SendResultTo", &O::SendResultTo)
      .Stored([](const O& a) {
        // SendResultTo is not stored for table or translate, and for a row only when Operator1 is
        // "Num of Rows": a row with "Delete" drops it.
        return a.Operation != otTable && a.Operation != otTranslate &&
               (a.Operation != otRow || a.Operator1 == "Num of Rows");
      })
      .Enumeration("Operation", &O::Operation,
                   rtl::MakeNames({"otNone", "otTextSize", "otMath", "otText", "otTextCopy",
                                   "otTable", "otRow", "otColumn", "otSetting", "otExpression",
                                   "otTranslate", "otBarcode", "otParameter"}))
      .String("Operator1", &O::Operator1)
      .Enumeration("TextFrom", &O::TextFrom, rtl::MakeNames({"tfBeginning", "tfEnd"}))
      .Stored([](const O& a) { return a.Operation == otTextCopy; })
      .Integer("TextStart", &O::TextStart)
      .Stored([](const O& a) { return a.Operation == otTextCopy; })
      .Integer("TextEnd", &O::TextEnd)
      .Stored([](const O& a) { return a.Operation == otTextCopy; })
      .String("ActionOperation", &O::ActionOperation)
      .Stored([](const O& a) { return a.ActionOperation != "Nothing"; })
      .String("ActionToOperateOn", &O::ActionToOperateOn)
      .Boolean("ShowDialog", &O::ShowDialog, true)
      .String("Expression", &O::Expression)
      .Stored([](const O& a) { return a.Operation == otExpression; })
      .Colour("Color", &O::Color)
      .Stored(IsColourOperation)
      .Boolean("UsePropValue", &O::UsePropValue, false)
      .String("PropValue", &O::PropValue)
      .Boolean("UseValueForOperate", &O::UseValueForOperate, false)
      .String("Search", &O::Search)
      .Boolean("IsExpression",
               {[](const O& a) { return a.Operation == otExpression; }, &O::SetIsExpression})
      .NotStored();
}

QUILLON_DEFINE_LINE(TActionOperation, "Mathematical ") {
  // Wraps a field so that its item is written through OrOwnName.
  auto ownName = [](std::string O::*field) {
    return [field](const O& a) { return a.OrOwnName(a.*field); };
  };
  // Items paired with nullptr are only written, from their getter, and ReadOperation reads them
  // back. "$0037" is written set for six kinds, which is why ReadOperation tests their own flags
  // first.
  return std::move(decl)
      .InputOutput()
      .Text("$0029", &O::SendResultTo)
      .Boolean("$0030", &O::UseActionValue1)
      .Text("$0031", &O::StaticValue1)
      .Text("$0032", {ownName(&O::ActionValue1), nullptr})
      .Boolean("$0033", {IsOneOf({otMath}), nullptr})
      .Text("$0034", {OperatorOr(otMath, "+"), nullptr})
      .Boolean("$0035", {IsOneOf({otText}), nullptr})
      .Text("$0036", {OperatorOr(otText, "Add"), nullptr})
      .Boolean("$0037",
               {IsOneOf({otNone, otSetting, otExpression, otTranslate, otBarcode, otParameter}),
                nullptr})
      .Boolean("$0038", {IsOneOf({otTextSize}), nullptr})
      .Boolean("$0039", {IsOneOf({otTextCopy}), nullptr})
      .Integer("$0040", &O::TextStart)
      .Integer("$0041", &O::TextEnd)
      .Boolean("$0115", {[](const O& a) { return a.TextFrom == tfEnd; }, nullptr})
      .Boolean("$0042", &O::UseActionValue2)
      .Text("$0043", &O::StaticValue2)
      .Text("$0044", {ownName(&O::ActionValue2), nullptr})
      .Text("$0093", &O::TableName)
      .Boolean("$0094", {[](const O& a) {
                           // Set for every kind except table, row and column; ReadOperation never
                           // reads it.
                           return !IsOneOf({otTable, otRow, otColumn})(a);
                         },
                         nullptr})
      .Boolean("$0095", {IsOneOf({otTable}), nullptr})
      .Text("$0096", {OperatorOr(otTable, "Delete"), nullptr})
      .Boolean("$0097", {IsOneOf({otRow}), nullptr})
      .Text("$0098", {OperatorOr(otRow, "Num of rows"), nullptr})
      .Boolean("$0099", {IsOneOf({otColumn}), nullptr})
      .Text("$0100", {OperatorOr(otColumn, "Sum"), nullptr})
      .Text("$0101", &O::RowStaticValue)
      .Boolean("$0102", &O::UseRowActionValue)
      .Text("$0103", &O::RowActionValue)
      .Text("$0104", {[](const O& a) {
                        // Kinds other than column write the fixed text "Row Number".
                        return a.Operation == otColumn ? a.ColumnName : std::string("Row Number");
                      },
                      nullptr})
      .Text("$0105", {ownName(&O::SendResultTo), nullptr})
      .Text("$0143", &O::ActionToOperateOn)
      .Colour("$0005", &O::Color)
      .Boolean("$0167", {IsOneOf({otExpression}), nullptr})
      .Text("$0168", &O::Expression)
      .Boolean("$0166", &O::ShowDialog)
      .Text("$0144", &O::ActionOperation)
      .Boolean("$0172", &O::UseValueForOperate)
      .Boolean("$0169", &O::UsePropValue)
      .Text("$0170", &O::PropValue)
      .Boolean("$0183", {IsOneOf({otTranslate}), nullptr})
      .Text("$0184", &O::Search)
      .Boolean("$0185", {IsOneOf({otSetting}), nullptr})
      .Boolean("$0186", {IsOneOf({otBarcode}), nullptr})
      .Boolean("$0189", {IsOneOf({otParameter}), nullptr})
      .ReadStep(ReadOperation);
}

QUILLON_REGISTER_CLASS(TActionOperation, 12)

void TActionOperation::InitNew() {
  // The base items come first, then Init's items, among them "$0029" with the action's own name as
  // the result target.
  TQuillonAction::InitNew();
  Init({"$00371", "$0029" + ActionName()});
}

// Only the action's own name is offered as a value.
void TActionOperation::GetValues(TStrings& items) const { items.push_back(ActionName()); }

bool TActionOperation::References(const std::string& name) const {
  // ActionValue1, ActionValue2 and RowActionValue count only while their Use flag is set.
  // Expression is searched as plain text, so name "A" also matches an expression holding "AB".
  if ((UseRowActionValue && NameMatches(name, RowActionValue)) ||
      (UseActionValue1 && NameMatches(name, ActionValue1)) ||
      (UseActionValue2 && NameMatches(name, ActionValue2)) || NameMatches(name, SendResultTo) ||
      NameMatches(name, Search) || NameMatches(name, ActionToOperateOn) ||
      Expression.find(name) != std::string::npos)
    return true;
  // Otherwise name may be one ";"-separated entry of ActionToOperateOn, unless ActionOperation is
  // "Nothing".
  return ActionOperation != "Nothing" && ds::DelimitedItemIndex(ActionToOperateOn, ';', name) >= 0;
}

void TActionOperation::ActionRenamed(const std::string& oldName, const std::string& newName) {
  // Without this guard, every empty SendResultTo, Search or action value would equal oldName and
  // become newName.
  if (oldName.empty()) return;
  RenameReference(RowActionValue, oldName, newName);
  RenameReference(ActionValue1, oldName, newName);
  RenameReference(ActionValue2, oldName, newName);
  RenameExact(SendResultTo, oldName, newName);
  // Only the first occurrence is replaced, as plain text: renaming "A" to "B" turns "AB+A" into
  // "BB+A".
  ReplaceFirst(Expression, oldName, newName);
  ReplaceFirst(ActionToOperateOn, oldName, newName);
  RenameExact(Search, oldName, newName);
}

void TActionOperation::RenameTable(const std::string& oldName, const std::string& newName) {
  if (oldName.empty()) return;
  RenameExact(TableName, oldName, newName);
}

void TActionOperation::RenameColumn(const std::string& tblName, const std::string& oldName,
                                    const std::string& newName) {
  if (oldName.empty()) return;
  // The prefixes are built once and shared by both fields.
  const auto prefixes = ColumnPrefixes(tblName);
  RenameColumnReference(ActionValue1, *prefixes, oldName, newName);
  RenameColumnReference(ActionValue2, *prefixes, oldName, newName);
  // The call is qualified, so this class's RenameColumnId runs even where an override exists.
  TActionOperation::RenameColumnId(tblName, oldName, newName);
}

void TActionOperation::RenameColumnId(const std::string& tblName, const std::string& oldName,
                                      const std::string& newName) {
  if (oldName.empty()) return;
  // The column follows only when its table equals tblName exactly.
  if (tblName == TableName && oldName == ColumnName) ColumnName = newName;
}

// --- compare ----------------------------------------------------------------------------

using C = TActionCompare;

STENDAR_DEFINE_CLASS(TActionCompare, TQuillonAction) {
  // NumericOperator and TextOperator are stored only while their comparison flag is set.
  return std::move(decl)
      .Boolean("UseActionValue1", &C::UseActionValue1, false)
      .Boolean("UseActionValue2", &C::UseActionValue2, false)
      .String("ActionValue1", &C::ActionValue1)
      .String("ActionValue2", &C::ActionValue2)
      .String("StaticValue1", &C::StaticValue1)
      .String("StaticValue2", &C::StaticValue2)
      .String("GoToTrue", &C::GoToTrue)
      .String("GoToFalse", &C::GoToFalse)
      .Boolean("CompareNumeric", &C::CompareNumeric, false)
      .Boolean("CompareText", &C::CompareText, false)
      .String("NumericOperator", &C::NumericOperator)
      .Stored([](const C& c) { return c.CompareNumeric; })
      .String("TextOperator", &C::TextOperator)
      .Stored([](const C& c) { return c.CompareText; })
      .Boolean("IsExpression", &C::IsExpression, false)
      .String("Expression", &C::Expression);
}

QUILLON_DEFINE_LINE(TActionCompare, "Comparison ") {
  // Items are written in the listed order but read back in another: use flags, action values,
  // static values, targets, comparison flags, operators, then the expression.
  return std::move(decl)
      .InputOutput()
      .Boolean("$0045", &C::UseActionValue1)
      .Text("$0046", &C::StaticValue1)
      .Text("$0047", &C::ActionValue1)
      .Boolean("$0048", &C::CompareNumeric)
      .Text("$0049", &C::NumericOperator)
      .Boolean("$0050", &C::CompareText)
      .Text("$0051", &C::TextOperator)
      .Boolean("$0052", &C::UseActionValue2)
      .Text("$0053", &C::StaticValue2)
      .Text("$0054", &C::ActionValue2)
      .Boolean("$0167", &C::IsExpression)
      .Text("$0168", &C::Expression)
      .Text("$0055", &C::GoToTrue)
      .Text("$0056", &C::GoToFalse)
      .Read("$0045")
      .Read("$0052")
      .Read("$0047")
      .Read("$0054")
      .Read("$0046")
      .Read("$0053")
      .Read("$0055")
      .Read("$0056")
      .Read("$0048")
      .Read("$0050")
      .Read("$0049")
      .Read("$0051")
      .Read("$0167")
      .Read("$0168");
}

QUILLON_REGISTER_CLASS(TActionCompare, 13)

void TActionCompare::InitNew() {
  // The base class's items come first, so the items Init sets here are applied after them.
  TQuillonAction::InitNew();
  Init({"$00481", "$0049=", "$00500", "$0051="});
}

bool TActionCompare::References(const std::string& name) const {
  // As in the operation, the action values count only with their flag set, while both targets
  // always count.
  return (UseActionValue1 && NameMatches(name, ActionValue1)) ||
         (UseActionValue2 && NameMatches(name, ActionValue2)) || NameMatches(name, GoToTrue) ||
         NameMatches(name, GoToFalse) || Expression.find(name) != std::string::npos;
}

void TActionCompare::ActionRenamed(const std::string& oldName, const std::string& newName) {
  // This is the same guard as in the operation; without it, an empty GoToTrue or GoToFalse would
  // take newName.
  if (oldName.empty()) return;
  RenameReference(ActionValue1, oldName, newName);
  RenameReference(ActionValue2, oldName, newName);
  // Both targets follow only whole renames, so "A.x" stays.
  RenameExact(GoToTrue, oldName, newName);
  RenameExact(GoToFalse, oldName, newName);
  ReplaceFirst(Expression, oldName, newName);
}

void TActionCompare::RenameColumn(const std::string& tblName, const std::string& oldName,
                                  const std::string& newName) {
  if (oldName.empty()) return;
  const auto prefixes = ColumnPrefixes(tblName);
  // The compare has no table or column fields of its own, so only the two action values follow the
  // rename.
  RenameColumnReference(ActionValue1, *prefixes, oldName, newName);
  RenameColumnReference(ActionValue2, *prefixes, oldName, newName);
}

}  // namespace appfile
