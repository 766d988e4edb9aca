#pragma once
// The save action (stores a record into a table from other actions' values,
// or by a script) and the search action (looks rows up in a table: a plain
// search on one value, a multi search on two, or a split search that cuts a
// value into parts, and continues at one of two actions).
//
// Each action owns its collections and text list for its whole life;
// assigning them copies. An action belongs to its document's thread.

#include <cstdint>
#include <string>

#include "appfile/Collections.h"
#include "appfile/QuillonAction.h"

namespace appfile {

enum TSaveOperation : uint8_t { soAdd, soUpdate };

class TActionSave : public TQuillonAction {
  STENDAR_CLASS(TActionSave, TQuillonAction)
  QUILLON_LINE(TActionSave)

 public:
  using TQuillonAction::TQuillonAction;

  int GetImageIndex() const override { return 10; }
  bool Find(const std::string& s) const override;
  void GetValues(TStrings& items) const override;
  bool References(const std::string& name) const override;
  void ActionRenamed(const std::string& oldName, const std::string& newName) override;
  void RenameTable(const std::string& oldName, const std::string& newName) override;
  void RenameColumn(const std::string& tblName, const std::string& oldName,
                    const std::string& newName) override;

  void SetFields(const TQlxFields& v) { Fields.Assign(&v); }
  // "$0027": Enabled, DisplayName, ActionName, LocalName of every field.
  std::string FieldList() const;

  std::string TableName;
  bool DeleteRowsBeforeSave = false;
  std::string ActionValue;
  std::string GoToError;
  TSaveOperation Operation = soAdd;
  TQlxFields Fields;
  bool UpdateOrAdd = false;
  bool ShowDialog = true;
  std::string Script;
  bool UseScript = false;
};

class TActionSearch : public TQuillonAction {
  STENDAR_CLASS(TActionSearch, TQuillonAction)
  // The plain search's line; Write picks the split or multi form instead
  // when the flags say so.
  QUILLON_LINE(TActionSearch)

 public:
  using TQuillonAction::TQuillonAction;

  int GetImageIndex() const override { return 11; }
  std::string Write() const override;
  bool Next() const override { return false; }
  bool IsMultisearch() const override { return MultiSearch; }
  bool Find(const std::string& s) const override;
  void GetValues(TStrings& items) const override;
  bool References(const std::string& name) const override;
  void ActionRenamed(const std::string& oldName, const std::string& newName) override;
  void RenameTable(const std::string& oldName, const std::string& newName) override;
  void RenameColumn(const std::string& tblName, const std::string& oldName,
                    const std::string& newName) override;
  void RenameColumnId(const std::string& tblName, const std::string& oldName,
                      const std::string& newName) override;

  void SetFields(const TQlxFields& v) { Fields.Assign(&v); }
  void SetSplitFields(const TSplitFields& v) { SplitFields.Assign(&v); }
  // "$0076": the lines of SearchFields joined by ";".
  std::string SearchList() const;
  // "$0027": Enabled, DisplayName, "NAN", LocalName of every field.
  std::string FieldList() const;
  // "$0111": letter, Name, Separator, Dec, Delete of every split field,
  // joined by the character with code 1.
  std::string SplitList() const;

  std::string TableName;
  TStrings SearchFields;
  std::string GoToTrue;
  std::string GoToFalse;
  TQlxFields Fields;
  bool MultiSearch = false;
  bool CreateIfNotFound = false;
  bool UseActionValue = false;
  std::string StaticValue;
  std::string ActionValue;
  bool UseActionValue1 = false;
  bool UseActionValue2 = false;
  std::string ActionValue1;
  std::string ActionValue2;
  std::string StaticValue1;
  std::string StaticValue2;
  std::string MultiSearchFunction = "Equal";
  bool UseScript = false;
  std::string Script;
  bool Split = false;
  TSplitFields SplitFields;
  std::string SplitValue;
  bool ShowDialog = true;
  bool ShowDialogLocal = false;
  bool IgnoreErrors = false;
  bool CustomFields = false;

 private:
  static const TTerminalLine& MultiLine();
  static const TTerminalLine& SplitLine();
};

}  // namespace appfile
