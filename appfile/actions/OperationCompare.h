#pragma once
// The operation action (one of thirteen kinds of computation whose result
// goes to an action) and the compare action (compares two values and
// continues at one of two actions). An action belongs to its document's
// thread.

#include <cstdint>
#include <string>

#include "appfile/QuillonAction.h"

namespace appfile {

enum TOperationType : uint8_t {
  otNone,
  otTextSize,
  otMath,
  otText,
  otTextCopy,
  otTable,
  otRow,
  otColumn,
  otSetting,
  otExpression,
  otTranslate,
  otBarcode,
  otParameter,
};
enum TTextFrom : uint8_t { tfBeginning, tfEnd };

class TActionOperation : public TQuillonAction {
  STENDAR_CLASS(TActionOperation, TQuillonAction)
  QUILLON_LINE(TActionOperation)

 public:
  using TQuillonAction::TQuillonAction;

  int GetImageIndex() const override { return 13; }
  // An otNone operation that sends its result to itself.
  void InitNew() override;
  void GetValues(TStrings& items) const override;
  bool References(const std::string& name) const override;
  void ActionRenamed(const std::string& oldName, const std::string& newName) override;
  void RenameTable(const std::string& oldName, const std::string& newName) override;
  void RenameColumn(const std::string& tblName, const std::string& oldName,
                    const std::string& newName) override;
  void RenameColumnId(const std::string& tblName, const std::string& oldName,
                      const std::string& newName) override;

  // Assigning True makes the operation an expression; False does nothing.
  void SetIsExpression(bool v) {
    if (v) Operation = otExpression;
  }
  // The value, or the action's own name when it is empty.
  std::string OrOwnName(const std::string& value) const {
    return value.empty() ? ActionName() : value;
  }

  std::string TableName;
  std::string ColumnName;
  bool UseRowActionValue = false;
  std::string RowActionValue;
  std::string RowStaticValue;
  bool UseActionValue1 = false;
  bool UseActionValue2 = false;
  std::string ActionValue1;
  std::string ActionValue2;
  std::string StaticValue1;
  std::string StaticValue2;
  std::string SendResultTo;
  TOperationType Operation = otNone;
  std::string Operator1;
  TTextFrom TextFrom = tfBeginning;
  int32_t TextStart = 1;
  int32_t TextEnd = 1;
  std::string ActionOperation;
  std::string ActionToOperateOn;
  bool ShowDialog = true;
  std::string Expression;
  rtl::TColor Color = 0;
  std::string PropValue;
  bool UsePropValue = false;
  bool UseValueForOperate = false;
  std::string Search;
};

class TActionCompare : public TQuillonAction {
  STENDAR_CLASS(TActionCompare, TQuillonAction)
  QUILLON_LINE(TActionCompare)

 public:
  using TQuillonAction::TQuillonAction;

  int GetImageIndex() const override { return 9; }
  // Compares numerically with "=".
  void InitNew() override;
  bool Next() const override { return false; }
  bool References(const std::string& name) const override;
  void ActionRenamed(const std::string& oldName, const std::string& newName) override;
  void RenameColumn(const std::string& tblName, const std::string& oldName,
                    const std::string& newName) override;

  std::string ActionValue2;
  std::string ActionValue1;
  bool UseActionValue2 = false;
  bool UseActionValue1 = false;
  bool CompareNumeric = false;
  std::string GoToFalse;
  std::string GoToTrue;
  bool CompareText = false;
  std::string StaticValue2;
  std::string StaticValue1;
  std::string NumericOperator = "=";
  std::string TextOperator = "=";
  bool IsExpression = false;
  std::string Expression;
};

}  // namespace appfile
