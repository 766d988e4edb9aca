// The save and search actions.
#include "appfile/actions/SaveSearch.h"

#include "appfile/ClassRegistry.h"
#include "appfile/UnitRoutines.h"
#include "appfile/actions/ItemLists.h"
#include "platform/rtl/Rtl.h"

namespace appfile {

namespace {

// Both classes read their field list in groups of four entries; the search
// leaves the action name (written as "NAN") unread. The save reads its list
// as a quoted list, the search splits it at every ";".
void ReadFieldList(TQlxFields& fields, const TStrings& items, bool withActionName) {
  // Each group of four entries is one field: indexes k to k+3 hold Enabled, DisplayName, action
  // name and LocalName, in the order FieldList writes them.
  const std::string list = AsString("$0027", items);
  const TStrings entries = withActionName ? GetList(list, ';') : SplitAt(list, ';');
  ForEachGroup(entries, 4, [&](const TStrings& e, size_t k) {
    // Each group adds one field to the collection; fields already in it are kept.
    TQlxField* f = fields.Add();
    // Only the exact text "1" enables a field; "0", an empty entry or anything else leaves it
    // disabled.
    f->Enabled = e[k] == "1";
    f->DisplayName = e[k + 1];
    // The search's slot k+2 holds "NAN" and is skipped, so its fields keep whatever ActionName
    // they were created with.
    if (withActionName) f->ActionName = e[k + 2];
    f->LocalName = e[k + 3];
  });
}

// Writes four entries per field in the same order ReadFieldList reads them back, so the offsets k
// to k+3 line up on reading.
std::string FieldList(const TQlxFields& fields, bool withActionName) {
  std::string list;
  for (int i = 0; i < fields.Count(); ++i) {
    const TQlxField* f = fields[i];
    AppendEntry(list, BoolTo01(f->Enabled), ';');
    AppendEntry(list, f->DisplayName, ';');
    // The search still fills the third slot, with "NAN", so each of its groups is four entries
    // long like the save's.
    AppendEntry(list, withActionName ? std::string_view(f->ActionName) : "NAN", ';');
    AppendEntry(list, f->LocalName, ';');
  }
  return list;
}

// Exact, case-sensitive match; every field whose DisplayName equals oldName is renamed, so
// duplicates are all changed.
void RenameDisplayNames(TQlxFields& fields, const std::string& oldName,
                        const std::string& newName) {
  for (int i = 0; i < fields.Count(); ++i)
    if (fields[i]->DisplayName == oldName) fields[i]->DisplayName = newName;
}

}  // namespace

// --- save -------------------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TActionSave, TQuillonAction) {
  using S = TActionSave;
  // Each Stored call guards the property just before it, so Fields is written only while UseScript
  // is off.
  return std::move(decl)
      .String("TableName", &S::TableName)
      .Boolean("DeleteRowsBeforeSave", &S::DeleteRowsBeforeSave, false)
      .Enumeration("Operation", &S::Operation, rtl::MakeNames({"soAdd", "soUpdate"}))
      .String("ActionValue", &S::ActionValue)
      .String("GoToError", &S::GoToError)
      .Collection("Fields", &S::Fields)
      .Stored([](const S& s) { return !s.UseScript; })
      .Boolean("UpdateOrAdd", &S::UpdateOrAdd, false)
      .Boolean("ShowDialog", &S::ShowDialog, true)
      .Boolean("UseScript", &S::UseScript, false)
      .String("Script", &S::Script);
}

// The Text and Boolean items give the written order; the Read and ReadStep calls give a separate
// reading order. Operation and FieldList have a getter and a nullptr setter, so they are only
// written here and are read back in the read step.
QUILLON_DEFINE_LINE(TActionSave, "Files ") {
  using S = TActionSave;
  return std::move(decl)
      .InputOutput()
      .Text("$0023", &S::TableName)
      .Boolean("$0085", {[](const S& s) { return s.Operation == soAdd; }, nullptr})
      .Boolean("$0086", {[](const S& s) { return s.Operation == soUpdate; }, nullptr})
      .Text("$0087", &S::ActionValue)
      .Boolean("$0110", &S::DeleteRowsBeforeSave)
      .Text("$0027", {&S::FieldList, nullptr})
      .Boolean("$0151", &S::UpdateOrAdd)
      .Boolean("$0166", &S::ShowDialog)
      .Text("$0078", &S::GoToError)
      .Boolean("$0219", &S::UseScript)
      .Text("$0220", &S::Script)
      .Read("$0023")
      .Read("$0110")
      .Read("$0087")
      .Read("$0078")
      .Read("$0151")
      .ReadStep([](S& s, const TStrings& items) {
        // Runs after "$0151" has been read and before "$0219", following the order of the Read
        // calls.
        ReadShowDialog(s.ShowDialog, items);
        // If both flags are set, Add wins; if neither is set, Operation keeps its current value.
        if (AsBoolean("$0085", items))
          s.Operation = soAdd;
        else if (AsBoolean("$0086", items))
          s.Operation = soUpdate;
        // True because the save writes real action names into the third slot of each group.
        ReadFieldList(s.Fields, items, true);
      })
      .Read("$0219")
      .Read("$0220");
}

QUILLON_REGISTER_CLASS(TActionSave, 7)

std::string TActionSave::FieldList() const { return appfile::FieldList(Fields, true); }

// Matches when the base action matches, or when the table name or the script contains s, ignoring
// case.
bool TActionSave::Find(const std::string& s) const {
  return TQuillonAction::Find(s) || ContainsIgnoringCase(TableName, s) ||
         ContainsIgnoringCase(Script, s);
}

// A save offers exactly one value, its name plus ".Id"; an action named Save1 gives "Save1.Id".
void TActionSave::GetValues(TStrings& items) const { items.push_back(ActionName() + ".Id"); }

// ActionValue is checked whatever else is set; any field whose ActionName matches also counts as a
// reference.
bool TActionSave::References(const std::string& name) const {
  if (NameMatches(name, GoToError) || NameMatches(name, ActionValue)) return true;
  for (int i = 0; i < Fields.Count(); ++i)
    if (NameMatches(name, Fields[i]->ActionName)) return true;
  return false;
}

void TActionSave::ActionRenamed(const std::string& oldName, const std::string& newName) {
  // An empty old name is ignored, so an unnamed action never rewrites references.
  if (oldName.empty()) return;
  for (int i = 0; i < Fields.Count(); ++i)
    RenameReference(Fields[i]->ActionName, oldName, newName, true);
  RenameReference(ActionValue, oldName, newName);
  // GoToError goes through RenameExact, while the value references above go through
  // RenameReference.
  RenameExact(GoToError, oldName, newName);
}

void TActionSave::RenameTable(const std::string& oldName, const std::string& newName) {
  if (oldName.empty()) return;
  RenameExact(TableName, oldName, newName);
}

void TActionSave::RenameColumn(const std::string& tblName, const std::string& oldName,
                               const std::string& newName) {
  if (oldName.empty()) return;
  // The prefixes returned for tblName are dereferenced and shared by every column reference below.
  const auto prefixes = ColumnPrefixes(tblName);
  RenameColumnReference(ActionValue, *prefixes, oldName, newName);
  for (int i = 0; i < Fields.Count(); ++i)
    RenameColumnReference(Fields[i]->ActionName, *prefixes, oldName, newName);
  // Display names are renamed only when the column belongs to this save's own table, compared
  // exactly.
  if (tblName == TableName) RenameDisplayNames(Fields, oldName, newName);
}

// --- search -----------------------------------------------------------------------------

STENDAR_DEFINE_CLASS(TActionSearch, TQuillonAction) {
  using S = TActionSearch;
  // ActionValue, ActionValue1, ActionValue2 and MultiSearchFunction are stored only while their
  // flag is on, which is UseActionValue, UseActionValue1, UseActionValue2 and MultiSearch in turn.
  return std::move(decl)
      .String("TableName", &S::TableName)
      .TextList("SearchFields", &S::SearchFields)
      .String("GoToTrue", &S::GoToTrue)
      .String("GoToFalse", &S::GoToFalse)
      .Collection("Fields", &S::Fields)
      .Boolean("MultiSearch", &S::MultiSearch, false)
      .Boolean("Split", &S::Split, false)
      .Boolean("CreateIfNotFound", &S::CreateIfNotFound, false)
      .Collection("SplitFields", &S::SplitFields)
      .String("SplitValue", &S::SplitValue)
      .Boolean("UseActionValue", &S::UseActionValue, false)
      .String("StaticValue", &S::StaticValue)
      .String("ActionValue", &S::ActionValue)
      .Stored([](const S& s) { return s.UseActionValue; })
      .Boolean("UseActionValue1", &S::UseActionValue1, false)
      .Boolean("UseActionValue2", &S::UseActionValue2, false)
      .String("ActionValue1", &S::ActionValue1)
      .Stored([](const S& s) { return s.UseActionValue1; })
      .String("ActionValue2", &S::ActionValue2)
      .Stored([](const S& s) { return s.UseActionValue2; })
      .String("StaticValue1", &S::StaticValue1)
      .String("StaticValue2", &S::StaticValue2)
      .String("MultiSearchFunction", &S::MultiSearchFunction)
      .Stored([](const S& s) { return s.MultiSearch; })
      .Boolean("UseScript", &S::UseScript, false)
      .Boolean("CustomFields", &S::CustomFields, false)
      .String("Script", &S::Script)
      .Boolean("ShowDialog", &S::ShowDialog, true)
      .Boolean("ShowDialogLocal", &S::ShowDialogLocal, false)
      .Boolean("IgnoreErrors", &S::IgnoreErrors, false);
}

namespace {

// Reading a search line back: the kind decides which items are read.
void ReadSearch(TActionSearch& s, const TStrings& items) {
  s.TableName = AsString("$0071", items);
  s.SearchFields = SplitAt(AsString("$0076", items), ';');
  s.GoToTrue = AsString("$0077", items);
  s.GoToFalse = AsString("$0078", items);
  // -1 is passed for a missing item. The lines write "0" for plain, "1" for multi and "2" for
  // split, so any value other than 1 or 2 reads as a plain search.
  const int32_t kind = AsInteger("$0110", items, -1);
  s.MultiSearch = kind == 1;
  s.Split = kind == 2;
  ReadShowDialog(s.ShowDialog, items);
  s.ShowDialogLocal = AsBoolean("$0180", items);
  s.IgnoreErrors = AsBoolean("$0217", items);
  // The split line carries only $0110, $0111, $0112, $0180 and $0217, so a split search reads
  // nothing past its split fields.
  if (s.Split) {
    s.SplitValue = AsString("$0112", items);
    // Groups of five are separated by the character with code 1. e[k] is the letter SplitList
    // wrote and is ignored, because each field's position comes from the order of the groups.
    ForEachGroup(SplitAt(AsString("$0111", items), '\x01'), 5, [&](const TStrings& e, size_t k) {
      TSplitField* f = s.SplitFields.Add();
      f->Name = e[k + 1];
      f->Separator = e[k + 2];
      // Dec and Delete are true only for the exact text "1".
      f->Dec = e[k + 3] == "1";
      f->Delete = e[k + 4] == "1";
    });
    return;
  }
  // Items $0073, $0074 and $0075 fill the first-value fields in a multi search and the
  // single-value fields in a plain one. The script sits in $0114/$0116 for a multi search and in
  // $0113/$0115 for a plain one.
  if (s.MultiSearch) {
    s.UseActionValue1 = AsBoolean("$0074", items);
    s.UseActionValue2 = AsBoolean("$0107", items);
    s.ActionValue1 = AsString("$0075", items);
    s.ActionValue2 = AsString("$0108", items);
    s.StaticValue1 = AsString("$0073", items);
    s.StaticValue2 = AsString("$0106", items);
    s.MultiSearchFunction = AsString("$0109", items);
    s.UseScript = AsBoolean("$0114", items);
    s.Script = AsString("$0116", items);
  } else {
    s.UseActionValue = AsBoolean("$0074", items);
    s.StaticValue = AsString("$0073", items);
    s.ActionValue = AsString("$0075", items);
    s.UseScript = AsBoolean("$0113", items);
    s.Script = AsString("$0115", items);
  }
  s.CustomFields = AsBoolean("$0229", items);
  s.CreateIfNotFound = AsBoolean("$0089", items);
  // False because the search writes "NAN" where the save writes action names.
  ReadFieldList(s.Fields, items, false);
}

}  // namespace

// Used only for a plain search. It writes $0110 as "0" and fills the multi-only slots $0114 and
// $0116 with fixed values.
QUILLON_DEFINE_LINE(TActionSearch, "Search ") {
  using S = TActionSearch;
  return std::move(decl)
      .InputOutput()
      .Text("$0071", &S::TableName)
      .Text("$0073", &S::StaticValue)
      .Boolean("$0074", &S::UseActionValue)
      .Text("$0075", &S::ActionValue)
      .Text("$0076", {&S::SearchList, nullptr})
      .Text("$0077", &S::GoToTrue)
      .Text("$0078", &S::GoToFalse)
      .Boolean("$0089", &S::CreateIfNotFound)
      .Text("$0027", {&S::FieldList, nullptr})
      .Fixed("$0110", "0")
      .Boolean("$0113", &S::UseScript)
      .Boolean("$0229", &S::CustomFields)
      .Fixed("$0114", "0")
      .Text("$0115", &S::Script)
      .Boolean("$0166", &S::ShowDialog)
      .Boolean("$0180", &S::ShowDialogLocal)
      .Boolean("$0217", &S::IgnoreErrors)
      .Fixed("$0116", "")
      .ReadStep(ReadSearch);
}

// Built once, on the first call, as a function-local static. It shares the "Search " tag with the
// plain line, and $0110 is fixed at 1, the kind ReadSearch takes as a multi search.
const TTerminalLine& TActionSearch::MultiLine() {
  using S = TActionSearch;
  static const TTerminalLine line = TLineDecl<S>("Search ")
                                        .InputOutput()
                                        .Text("$0071", &S::TableName)
                                        .Text("$0073", &S::StaticValue1)
                                        .Text("$0106", &S::StaticValue2)
                                        .Boolean("$0074", &S::UseActionValue1)
                                        .Boolean("$0107", &S::UseActionValue2)
                                        .Text("$0075", &S::ActionValue1)
                                        .Text("$0108", &S::ActionValue2)
                                        .Text("$0109", &S::MultiSearchFunction)
                                        .Text("$0076", {&S::SearchList, nullptr})
                                        .Text("$0077", &S::GoToTrue)
                                        .Text("$0078", &S::GoToFalse)
                                        .Boolean("$0089", &S::CreateIfNotFound)
                                        .Text("$0027", {&S::FieldList, nullptr})
                                        .Fixed("$0110", "1")
                                        .Fixed("$0113", "0")
                                        .Boolean("$0114", &S::UseScript)
                                        .Boolean("$0229", &S::CustomFields)
                                        .Fixed("$0115", "")
                                        .Boolean("$0166", &S::ShowDialog)
                                        .Boolean("$0180", &S::ShowDialogLocal)
                                        .Boolean("$0217", &S::IgnoreErrors)
                                        .Text("$0116", &S::Script);
  return line;
}

// Writes only the split items and two flags; TableName, the jump targets and the field list are
// not part of this line.
const TTerminalLine& TActionSearch::SplitLine() {
  using S = TActionSearch;
  static const TTerminalLine line = TLineDecl<S>("Search ")
                                        .InputOutput()
                                        .Fixed("$0110", "2")
                                        .Text("$0111", {&S::SplitList, nullptr})
                                        .Text("$0112", &S::SplitValue)
                                        .Boolean("$0217", &S::IgnoreErrors)
                                        .Boolean("$0180", &S::ShowDialogLocal);
  return line;
}

QUILLON_REGISTER_CLASS(TActionSearch, 8)

std::string TActionSearch::Write() const {
  // Split is checked first, so a search with both Split and MultiSearch set is written in the
  // split form.
  return WriteLine(Split ? SplitLine() : MultiSearch ? MultiLine() : Line());
}

// One entry per line of SearchFields, separated by ";", which ReadSearch splits apart again at
// ";".
std::string TActionSearch::SearchList() const {
  std::string list;
  for (const std::string& f : SearchFields) AppendEntry(list, f, ';');
  return list;
}

std::string TActionSearch::FieldList() const { return appfile::FieldList(Fields, false); }

std::string TActionSearch::SplitList() const {
  std::string list;
  for (int i = 0; i < SplitFields.Count(); ++i) {
    const TSplitField* f = SplitFields[i];
    // The character with code 65 + position, past "Z" too.
    AppendEntry(list, rtl::CodePointToUtf8(static_cast<char32_t>(U'A' + i)), '\x01');
    AppendEntry(list, f->Name, '\x01');
    AppendEntry(list, f->Separator, '\x01');
    AppendEntry(list, BoolTo01(f->Dec), '\x01');
    AppendEntry(list, BoolTo01(f->Delete), '\x01');
  }
  return list;
}

bool TActionSearch::Find(const std::string& s) const {
  return TQuillonAction::Find(s) || ContainsIgnoringCase(TableName, s) ||
         ContainsIgnoringCase(Script, s);
}

// "NumOfRows" always comes first. Action Find1 with one enabled field "Price" yields
// "Find1.NumOfRows" and "Find1.Price"; a split search lists its split field names instead.
void TActionSearch::GetValues(TStrings& items) const {
  const std::string head = ActionName() + ".";
  items.push_back(head + "NumOfRows");
  if (Split) {
    for (int i = 0; i < SplitFields.Count(); ++i) items.push_back(head + SplitFields[i]->Name);
    return;
  }
  for (int i = 0; i < Fields.Count(); ++i)
    if (Fields[i]->Enabled) items.push_back(head + Fields[i]->DisplayName);
}

// The jump targets always count. Each value reference counts only while its flag (or Split) is on.
// In the script, only the exact text "[name]" counts.
bool TActionSearch::References(const std::string& name) const {
  return NameMatches(name, GoToTrue) || NameMatches(name, GoToFalse) ||
         (UseActionValue && NameMatches(name, ActionValue)) ||
         (UseActionValue1 && NameMatches(name, ActionValue1)) ||
         (UseActionValue2 && NameMatches(name, ActionValue2)) ||
         (Split && NameMatches(name, SplitValue)) ||
         Script.find("[" + name + "]") != std::string::npos;
}

void TActionSearch::ActionRenamed(const std::string& oldName, const std::string& newName) {
  // Unlike References, every field is renamed whatever the flags are, so values that are off still
  // follow the rename.
  if (oldName.empty()) return;
  RenameExact(GoToTrue, oldName, newName);
  RenameExact(GoToFalse, oldName, newName);
  RenameReference(ActionValue, oldName, newName);
  RenameReference(ActionValue1, oldName, newName);
  RenameReference(ActionValue2, oldName, newName);
  RenameReference(SplitValue, oldName, newName);
  ReplaceEvery(Script, "[" + oldName + "]", "[" + newName + "]");
  // The second replacement covers dotted references: "[Find1.Price]" becomes "[Find2.Price]" when
  // Find1 is renamed to Find2.
  ReplaceEvery(Script, "[" + oldName + ".", "[" + newName + ".");
}

void TActionSearch::RenameTable(const std::string& oldName, const std::string& newName) {
  if (oldName.empty()) return;
  RenameExact(TableName, oldName, newName);
  // Replaces every occurrence of the old table name anywhere in the script, with no brackets
  // needed.
  ReplaceEvery(Script, oldName, newName);
}

void TActionSearch::RenameColumn(const std::string& tblName, const std::string& oldName,
                                 const std::string& newName) {
  if (oldName.empty()) return;
  // Only display names change here, and only for this search's own table; value references are
  // left alone.
  if (tblName == TableName) RenameDisplayNames(Fields, oldName, newName);
}

void TActionSearch::RenameColumnId(const std::string& tblName, const std::string& oldName,
                                   const std::string& newName) {
  // Applies only to this search's own table. Exact matches in LocalName and in SearchFields are
  // replaced.
  if (oldName.empty() || tblName != TableName) return;
  for (int i = 0; i < Fields.Count(); ++i)
    if (Fields[i]->LocalName == oldName) Fields[i]->LocalName = newName;
  for (std::string& line : SearchFields)
    if (line == oldName) line = newName;
}

}  // namespace appfile
