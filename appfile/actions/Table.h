#pragma once
// The table action: shows the rows of a table (or of a search action's
// result) on a terminal screen as a list or grid of columns, with a header,
// alternating row colours, paging, sorting, button cells and editing in
// place. Its columns pack into six items of its terminal line.
//
// The action owns its columns for its whole life; assigning Columns copies.
// It belongs to its document's thread.

#include <cstdint>
#include <string>

#include "appfile/Collections.h"
#include "appfile/actions/VisibleAction.h"

namespace appfile {

enum TEditType : uint8_t { etInputAlphaNum, etInputNumeric, etCheck };

// A column's values; a copy of them is the same column.
struct TTableColumnData {
  bool IsButton = false;
  bool Transparent = false;
  std::string LocalName;
  int32_t TextColor = 0;
  std::string GoToAction;
  int32_t Width = 0;
  int32_t Color = 0;
  std::string FieldName;
  std::string Postfix;
  int32_t TextSize = 0;
  std::string ReturnValue;
  int32_t X = 0;
  std::string Caption;
  int32_t Y = 0;
  TAlignment Alignment = taLeftJustify;
  std::string FriendlyName;
  int32_t Height = 0;
  std::string Prefix;
  bool Bold = false;
  bool EditInTable = false;
  std::string GoToAfterEdit;
  TEditType EditType = etInputAlphaNum;
  bool FinishEditing = false;
  bool Async = false;
  bool IsImage = false;
};

class TTableColumn : public rtl::TCollectionItem, public TTableColumnData {
  STENDAR_CLASS(TTableColumn, rtl::TCollectionItem)

 public:
  using TCollectionItem::TCollectionItem;
  // From another column: every value; any other source raises.
  void Assign(const rtl::TPersistent* Source) override;
};

class TTableColumns : public TTypedCollection<TTableColumn> {
  STENDAR_CLASS(TTableColumns, rtl::TCollection)
};

class TActionTable : public TQuillonVisibleAction {
  STENDAR_CLASS(TActionTable, TQuillonVisibleAction)
  QUILLON_LINE(TActionTable)

 public:
  using TQuillonVisibleAction::TQuillonVisibleAction;

  int GetImageIndex() const override { return 4; }
  void InitNew() override;
  void Resize(double factX, double factY) override;
  bool Find(const std::string& s) const override;
  void GetValues(TStrings& items) const override;
  bool References(const std::string& name) const override;
  void ActionRenamed(const std::string& oldName, const std::string& newName) override;
  void RenameTable(const std::string& oldName, const std::string& newName) override;
  void RenameColumn(const std::string& tblName, const std::string& oldName,
                    const std::string& newName) override;
  void RenameColumnId(const std::string& tblName, const std::string& oldName,
                      const std::string& newName) override;

  // Replaces the columns with copies of v's.
  void SetColumns(const TTableColumns& v) { Columns.Assign(&v); }

  // The column sub-formats of the terminal line.
  std::string FieldNameList() const;  // "$0068"
  std::string CaptionList() const;    // "$0069"
  std::string LocalNameList() const;  // "$0088"
  std::string ColumnList() const;     // "$0105"
  std::string EditList() const;       // "$0174"
  std::string ButtonList() const;     // "$0106"

  int32_t RowHeight = 0;
  TTableColumns Columns;
  rtl::TColor HeaderColor = 0;
  rtl::TColor Row1Color = 0;
  rtl::TColor Row2Color = 0;
  bool LockedCells = false;
  bool EnableDelete = false;
  bool EnableSelect = false;
  bool EnableBrowse = false;
  bool HeaderVisible = false;
  int32_t NumOfVisibleRows = 0;
  std::string TableName;
  int32_t ColNumber = 0;
  bool GridView = false;
  std::string SortColumn;
  bool SortDesc = false;
  bool FontSmall = false;
  bool FontLarge = false;
  bool FontMedium = false;
  std::string ColorColumn;
  bool HeaderTextBold = true;
  rtl::TColor HeaderTextColor = 0;
  int32_t HeaderTextSize = 12;
  bool UsePager = false;
  std::string OnEnterGoto;
  int32_t NumOfRowsToLoad = 50;
  bool DrawText = false;

 private:
  // Appends the columns read from the line's column, name and edit lists.
  void ReadColumns(const TStrings& items);
};

}  // namespace appfile
