// The table action and its columns.
#include "appfile/actions/Table.h"

#include "appfile/ClassRegistry.h"
#include "appfile/QuillonFile.h"
#include "appfile/actions/ItemLists.h"
#include "appfile/actions/SaveSearch.h"
#include "platform/rtl/Rtl.h"

namespace appfile {

namespace {

// The column list uses kFieldSep both inside a column and between columns, so it reads back as one
// flat list that ReadColumns cuts into groups of kColumnFields.
constexpr char kFieldSep = '\x0b';   // between the fields of the column and edit lists
constexpr char kColumnSep = '\x01';  // between the columns of the edit list
// This count must stay equal to the number of fields that ColumnList appends per column;
// ReadColumns relies on it to find where each column starts.
constexpr int kColumnFields = 17;

// taLeftJustify and every other value give "Left".
const char* AlignmentWord(TAlignment a) {
  switch (a) {
    case taRightJustify:
      return "Right";
    case taCenter:
      return "Center";
    default:
      return "Left";
  }
}

// The words are compared case-sensitively; "right" or an empty word gives taLeftJustify.
TAlignment AlignmentFromWord(const std::string& w) {
  if (w == "Right") return taRightJustify;
  if (w == "Center") return taCenter;
  return taLeftJustify;
}

// The texts of every column, joined by sep.
template <class F>
std::string JoinColumns(const TTableColumns& columns, char sep, F text) {
  // A separator goes only between columns, never before the first or after the last; with no
  // columns the result is empty.
  std::string list;
  for (int i = 0; i < columns.Count(); ++i) {
    if (i) list += sep;
    text(list, *columns[i]);
  }
  return list;
}

void AppendFields(std::string& out, std::initializer_list<std::string> fields) {
  // Fields are separated by kFieldSep with none in front, so the separator between two columns
  // comes from JoinColumns alone.
  bool first = true;
  for (const std::string& f : fields) {
    if (!first) out += kFieldSep;
    out += f;
    first = false;
  }
}

std::string Decimal(int64_t v) {
  std::string s;
  AppendDecimal(s, v);
  return s;
}

}  // namespace

// --- columns ----------------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TTableColumn, rtl::TCollectionItem) {
  using C = TTableColumn;
  // Every column value is published, including FriendlyName, LocalName and the edit settings,
  // although some of them reach the terminal only through the name and edit lists.
  return std::move(decl)
      .String("FieldName", &C::FieldName)
      .String("LocalName", &C::LocalName)
      .String("FriendlyName", &C::FriendlyName)
      .String("Caption", &C::Caption)
      .Integer("Width", &C::Width)
      .Enumeration("Alignment", &C::Alignment, AlignmentNames())
      .String("GoToAction", &C::GoToAction)
      .String("ReturnValue", &C::ReturnValue)
      .Boolean("IsButton", &C::IsButton)
      .Integer("Color", &C::Color)
      .Integer("TextColor", &C::TextColor)
      .Integer("TextSize", &C::TextSize)
      .Boolean("Transparent", &C::Transparent)
      .Integer("X", &C::X)
      .Integer("Y", &C::Y)
      .Integer("Height", &C::Height)
      .String("Prefix", &C::Prefix)
      .String("Postfix", &C::Postfix)
      .Boolean("Bold", &C::Bold)
      .Boolean("Async", &C::Async)
      .Boolean("EditInTable", &C::EditInTable)
      .Boolean("FinishEditing", &C::FinishEditing)
      .String("GoToAfterEdit", &C::GoToAfterEdit)
      .Enumeration("EditType", &C::EditType,
                   rtl::MakeNames({"etInputAlphaNum", "etInputNumeric", "etCheck"}))
      .Boolean("IsImage", &C::IsImage);
}

void TTableColumn::Assign(const rtl::TPersistent* Source) {
  // Only another TTableColumn is copied here; any other source goes to the base class.
  auto* src = dynamic_cast<const TTableColumn*>(Source);
  if (!src) return TCollectionItem::Assign(Source);
  // Assigning through the TTableColumnData base copies only the column values, leaving the item's
  // place and owner in its collection unchanged.
  static_cast<TTableColumnData&>(*this) = *src;
}

STENDAR_DEFINE_CLASS(TTableColumns, rtl::TCollection) { return std::move(decl); }

// --- table ------------------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TActionTable, TQuillonVisibleAction) {
  using T = TActionTable;
  // Booleans given false are written only when they differ from it, whereas LockedCells and
  // HeaderTextBold have no such default and are always written.
  return std::move(decl)
      .String("TableName", &T::TableName)
      .Integer("RowHeight", &T::RowHeight)
      .Collection("Columns", &T::Columns)
      .Colour("HeaderColor", &T::HeaderColor)
      .Colour("Row1Color", &T::Row1Color)
      .Colour("Row2Color", &T::Row2Color)
      .Boolean("LockedCells", &T::LockedCells)
      .Boolean("EnableDelete", &T::EnableDelete, false)
      .Boolean("EnableSelect", &T::EnableSelect, false)
      .Boolean("EnableBrowse", &T::EnableBrowse, false)
      .Boolean("HeaderVisible", &T::HeaderVisible, false)
      .Integer("NumOfVisibleRows", &T::NumOfVisibleRows)
      .Integer("NumOfRowsToLoad", &T::NumOfRowsToLoad, 50)
      .String("SortColumn", &T::SortColumn)
      .Boolean("SortDesc", &T::SortDesc, false)
      .String("ColorColumn", &T::ColorColumn)
      .Colour("HeaderTextColor", &T::HeaderTextColor)
      .Integer("HeaderTextSize", &T::HeaderTextSize)
      .Boolean("HeaderTextBold", &T::HeaderTextBold)
      .Boolean("UsePager", &T::UsePager, false)
      .String("OnEnterGoto", &T::OnEnterGoto)
      .Boolean("DrawText", &T::DrawText, false)
      .Boolean("FontSmall", &T::FontSmall, false)
      .Boolean("FontMedium", &T::FontMedium, false)
      .Boolean("FontLarge", &T::FontLarge, false)
      .Integer("ColNumber", &T::ColNumber)
      .Boolean("GridView", &T::GridView, false);
}

QUILLON_DEFINE_LINE(TActionTable, "FileView") {
  using T = TActionTable;
  // The six column items have no setter, so they are rebuilt from Columns on every write and are
  // not read one by one; the final ReadStep decodes them together.
  return std::move(decl)
      .InputOutput()
      .Include(PlaceItems())
      .Integer("$0057", &T::ColNumber)
      .Integer("$0058", &T::NumOfVisibleRows)
      .Integer("$0227", &T::NumOfRowsToLoad)
      .Colour("$0059", &T::HeaderColor)
      .Colour("$0060", &T::Row1Color)
      .Boolean("$0061", &T::GridView)
      .Boolean("$0062", &T::EnableDelete)
      .Boolean("$0210", &T::EnableSelect)
      .Boolean("$0063", &T::EnableBrowse)
      .Boolean("$0064", &T::FontSmall)
      .Boolean("$0065", &T::FontMedium)
      .Boolean("$0066", &T::FontLarge)
      .Text("$0067", &T::TableName)
      .Text("$0068", {&T::FieldNameList, nullptr})
      .Text("$0069", {&T::CaptionList, nullptr})
      .Text("$0088", {&T::LocalNameList, nullptr})
      .Boolean("$0101", &T::LockedCells)
      .Boolean("$0102", &T::HeaderVisible)
      .Integer("$0103", &T::RowHeight)
      .Colour("$0104", &T::Row2Color)
      .Text("$0105", {&T::ColumnList, nullptr})
      .Text("$0174", {&T::EditList, nullptr})
      .Text("$0106", {&T::ButtonList, nullptr})
      .Fixed("$0133", "20")
      .Fixed("$0134", "<<--")
      .Fixed("$0135", "-->>")
      .Fixed("$0136", "8")
      .Text("$0153", &T::SortColumn)
      .Text("$0173", &T::ColorColumn)
      .Integer("$0175", &T::HeaderTextSize)
      .Boolean("$0176", &T::HeaderTextBold)
      .Colour("$0177", &T::HeaderTextColor)
      .Boolean("$0179", &T::UsePager)
      .Text("$0216", &T::OnEnterGoto)
      .Boolean("$0154", &T::SortDesc)
      .IncludeReads(PlaceItems())
      .Read("$0103", -1)
      .Read("$0067")
      .Read("$0059")
      .Read("$0060")
      .Read("$0104")
      .Read("$0101")
      .Read("$0062")
      .Read("$0210")
      .Read("$0063")
      .Read("$0102")
      .Read("$0058", -1)
      .Read("$0227", 50)
      .Read("$0153")
      .Read("$0154")
      .Read("$0064")
      .Read("$0065")
      .Read("$0066")
      .Read("$0173")
      .Read("$0177")
      .Read("$0175", 12)
      .Read("$0176")
      .Read("$0179")
      .Read("$0216")
      .Read("$0057", -1)
      .Read("$0061")
      .ReadStep([](T& t, const TStrings& items) { t.ReadColumns(items); });
}

QUILLON_REGISTER_CLASS(TActionTable, 22)

void TActionTable::InitNew() {
  // Each string is an item key of five characters followed directly by its value, the same form
  // Init receives from the text actions' InitNew.
  Init({"$00010", "$00020", "$000380", "$0004240", "$010320", "$0059-12407296", "$0060-10630038",
        "$0104-12797109", "$01021", "$00583"});
}

std::string TActionTable::FieldNameList() const {
  // The field names are joined by ';', so columns "Qty" and "Price" give "Qty;Price".
  return JoinColumns(Columns, ';', [](std::string& s, const TTableColumn& c) { s += c.FieldName; });
}

std::string TActionTable::CaptionList() const {
  return JoinColumns(Columns, ';', [](std::string& s, const TTableColumn& c) { s += c.Caption; });
}

std::string TActionTable::LocalNameList() const {
  return JoinColumns(Columns, ';', [](std::string& s, const TTableColumn& c) { s += c.LocalName; });
}

std::string TActionTable::ColumnList() const {
  // Each column writes 17 fields, with Width at both 0 and 7; ReadColumns takes the width from
  // field 0 and skips field 7.
  return JoinColumns(Columns, kFieldSep, [](std::string& s, const TTableColumn& c) {
    // Colours are converted with ColorToARGB on write, and ReadColumns undoes this with
    // SwapRedBlue.
    AppendFields(s, {Decimal(c.Width), c.FieldName, BoolTo01(c.IsButton), c.GoToAction,
                     c.ReturnValue, Decimal(c.X), Decimal(c.Y), Decimal(c.Width),
                     Decimal(c.Height), Decimal(ColorToARGB(c.Color)), Decimal(c.TextSize),
                     BoolTo01(c.Bold), AlignmentWord(c.Alignment),
                     Decimal(ColorToARGB(c.TextColor)), c.Prefix, c.Postfix,
                     BoolTo01(c.Transparent)});
  });
}

std::string TActionTable::EditList() const {
  // This list has two levels: a column's six fields are split by kFieldSep, and columns by
  // kColumnSep, matching the two splits in ReadColumns.
  return JoinColumns(Columns, kColumnSep, [](std::string& s, const TTableColumn& c) {
    AppendFields(s, {BoolTo01(c.EditInTable), BoolTo01(c.FinishEditing), c.GoToAfterEdit,
                     Decimal(c.EditType), BoolTo01(c.Async), BoolTo01(c.IsImage)});
  });
}

std::string TActionTable::ButtonList() const {
  // Each column gives four ';' entries, so a plain column "A" followed by a button column "B"
  // going to G with value R gives "A;0;;;B;1;G;R".
  return JoinColumns(Columns, ';', [](std::string& s, const TTableColumn& c) {
    s += c.FieldName;
    if (c.IsButton) {
      s += ";1;";
      s += c.GoToAction;
      s += ';';
      s += c.ReturnValue;
    } else {
      s += ";0;;";
    }
  });
}

void TActionTable::ReadColumns(const TStrings& items) {
  // The field list decides how many columns are made; names, captions and edit settings are
  // matched to them by position.
  const TStrings fields = GetList(AsString("$0105", items), kFieldSep);
  const TStrings localNames = GetList(AsString("$0088", items), ';');
  const TStrings captions = GetList(AsString("$0069", items), ';');
  const TStrings edits = GetList(AsString("$0174", items), kColumnSep);
  // Integer division drops an incomplete last group, so 35 fields give two columns and the last
  // field is ignored.
  const size_t count = fields.size() / kColumnFields;
  for (size_t i = 0; i < count; ++i) {
    const std::string* f = fields.data() + i * kColumnFields;
    // Columns are appended to those already present, not replacing them.
    TTableColumn& c = *Columns.Add();
    c.Width = rtl::StrToInt(f[0]);
    c.FieldName = f[1];
    // The terminal line has no friendly name, so it starts out equal to the field name.
    c.FriendlyName = f[1];
    c.IsButton = f[2] == "1";
    c.GoToAction = f[3];
    c.ReturnValue = f[4];
    c.X = rtl::StrToInt(f[5]);
    c.Y = rtl::StrToInt(f[6]);
    c.Height = rtl::StrToInt(f[8]);
    c.Color = SwapRedBlue(rtl::StrToInt(f[9]));
    c.TextSize = rtl::StrToInt(f[10]);
    c.Bold = f[11] == "1";
    c.Alignment = AlignmentFromWord(f[12]);
    c.TextColor = SwapRedBlue(rtl::StrToInt(f[13]));
    c.Prefix = f[14];
    c.Postfix = f[15];
    c.Transparent = f[16] == "1";
    // A list shorter than the field list leaves the remaining columns with an empty local name or
    // caption.
    c.LocalName = i < localNames.size() ? localNames[i] : std::string();
    c.Caption = i < captions.size() ? captions[i] : std::string();
    // A column without an edit entry keeps the default edit settings.
    if (i >= edits.size()) continue;
    const TStrings e = GetList(edits[i], kFieldSep);
    // A short edit entry yields the empty default, so a missing field reads as false.
    c.EditInTable = getListItem(e, 0, "") == "1";
    c.FinishEditing = getListItem(e, 1, "") == "1";
    c.GoToAfterEdit = getListItem(e, 2, "");
    // A number that names no edit type gives the first one.
    const int32_t editType = rtl::StrToInt(getListItem(e, 3, "0"));
    c.EditType = editType >= etInputAlphaNum && editType <= etCheck ? static_cast<TEditType>(editType)
                                                                    : etInputAlphaNum;
    c.Async = getListItem(e, 4, "") == "1";
    c.IsImage = getListItem(e, 5, "") == "1";
  }
}

void TActionTable::Resize(double factX, double factY) {
  // The base class scales the placement; the number of visible rows is then scaled vertically, for
  // example 10 rows by 1.5.
  TQuillonVisibleAction::Resize(factX, factY);
  NumOfVisibleRows = Scaled(NumOfVisibleRows, factY);
}

bool TActionTable::Find(const std::string& s) const {
  // The table name is also searched, ignoring case.
  return TQuillonVisibleAction::Find(s) || ContainsIgnoringCase(TableName, s);
}

void TActionTable::GetValues(TStrings& items) const {
  // One value per column, named action.caption, then SelectedRow; table "T1" with one column
  // captioned "Qty" gives "T1.Qty" and "T1.SelectedRow", and with no columns only
  // "T1.SelectedRow".
  for (int i = 0; i < Columns.Count(); ++i) items.push_back(ActionName() + "." + Columns[i]->Caption);
  items.push_back(ActionName() + ".SelectedRow");
}

bool TActionTable::References(const std::string& name) const {
  // Only the table name and each column's two go-to targets are checked.
  if (NameMatches(name, TableName)) return true;
  for (int i = 0; i < Columns.Count(); ++i)
    if (NameMatches(name, Columns[i]->GoToAction) || NameMatches(name, Columns[i]->GoToAfterEdit))
      return true;
  return false;
}

void TActionTable::ActionRenamed(const std::string& oldName, const std::string& newName) {
  RenameExact(TableName, oldName, newName);
  for (int i = 0; i < Columns.Count(); ++i) {
    RenameExact(Columns[i]->GoToAction, oldName, newName);
    RenameExact(Columns[i]->GoToAfterEdit, oldName, newName);
  }
}

void TActionTable::RenameTable(const std::string& oldName, const std::string& newName) {
  RenameExact(TableName, oldName, newName);
}

void TActionTable::RenameColumn(const std::string& tblName, const std::string& oldName,
                                const std::string& newName) {
  // An empty old name renames nothing.
  if (oldName.empty()) return;
  const TQuillonFile* doc = Document();
  // Inside a document, PrefixShowsTable decides whether tblName refers to this table; outside one,
  // the names must be identical.
  if (doc ? !doc->PrefixShowsTable(tblName, TableName) : tblName != TableName) return;
  // Field name, friendly name and caption change together; the local name is handled by
  // RenameColumnId.
  for (int i = 0; i < Columns.Count(); ++i) {
    TTableColumn& c = *Columns[i];
    RenameExact(c.FieldName, oldName, newName);
    RenameExact(c.FriendlyName, oldName, newName);
    RenameExact(c.Caption, oldName, newName);
  }
}

void TActionTable::RenameColumnId(const std::string& tblName, const std::string& oldName,
                                  const std::string& newName) {
  // The table name must match exactly, and only local names are renamed.
  if (TableName != tblName) return;
  for (int i = 0; i < Columns.Count(); ++i) RenameExact(Columns[i]->LocalName, oldName, newName);
}

}  // namespace appfile
