// The document's editing operations: adding, moving and finding actions and
// triggers, renaming and references across the app, translation, colours,
// bookmarks and the designer's pick lists. Most of them walk the actions
// (then the triggers) in container order and hand the work to each item.
#include <initializer_list>

#include "appfile/QuillonFile.h"
#include "appfile/UnitRoutines.h"
#include "appfile/actions/OperationCompare.h"
#include "appfile/actions/SaveSearch.h"
#include "appfile/actions/Screen.h"

namespace appfile {

namespace {

// Uses the same message text as TItemList::At, so bounds errors read the same whether the document
// or a container raises them.
[[noreturn]] void ListIndexError(int Index) {
  throw rtl::EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

// True when obj's class, or one of its bases, has one of the names. Classes
// are matched by name so that the lists need no link to every class.
bool IsOneOfClasses(const rtl::TPersistent& obj, std::initializer_list<std::string_view> names) {
  // Walks from obj's own class up through its parents until none is left, so a subclass of a named
  // class also matches. A class derived from TActionInput matches "TActionInput".
  for (const rtl::TClassInfo* c = &obj.ClassInfo(); c; c = c->Parent())
    for (std::string_view n : names)
      if (c->Name() == n) return true;
  // No class in the chain matched; an empty name list always ends here.
  return false;
}

// Appends the nine names Global1 to Global9, in order.
void AppendGlobals(TStrings& items) {
  for (char d = '1'; d <= '9'; ++d) items.push_back(std::string("Global") + d);
}

// The columns of a database: FieldName (and FieldId) of each, in order.
template <class Database>
void AppendColumns(const Database& db, TStrings& names, TStrings* ids) {
  // Names and ids stay index-aligned; a null ids pointer collects names only.
  for (int i = 0; i < db.Columns.Count(); ++i) {
    names.push_back(db.Columns[i]->FieldName);
    if (ids) ids->push_back(db.Columns[i]->FieldId);
  }
}

}  // namespace

// --- actions and triggers ---------------------------------------------------------------

void TQuillonFile::AddAction(TQuillonAction* Action) { FActionsContainer->Add(Action); }

// Unlike the container's Insert, which sends -1 or a past-the-end index to the end, only 0 to
// Count is allowed here. With 3 actions, Index 3 appends and Index 4 throws "List index out of
// bounds (4)".
void TQuillonFile::InsertAction(int Index, TQuillonAction* Action) {
  if (Index < 0 || Index > ActionsCount()) ListIndexError(Index);
  FActionsContainer->Insert(Index, Action);
}

// Both indexes go through At, so an out-of-range one throws before the list changes. Moving 0 to 2
// in [A,B,C] erases A to give [B,C], then inserts at 2 to give [B,C,A].
void TQuillonFile::MoveAction(int fromIndex, int toIndex) {
  FActionsContainer->Move(fromIndex, toIndex);
}

// GetAction throws on a bad index before anything is freed; the action's destructor unlists it
// from the container.
void TQuillonFile::DeleteAction(int Index) { delete GetAction(Index); }

// -1 when the action is not listed.
int TQuillonFile::IndexOfAction(const TQuillonAction* Action) const {
  return FActionsContainer->IndexOf(Action);
}

void TQuillonFile::AddTrigger(TQuillonTrigger* Trigger) { FTriggersContainer->Add(Trigger); }

// Same bounds rule as InsertAction: from 0 to TriggersCount.
void TQuillonFile::InsertTrigger(int Index, TQuillonTrigger* Trigger) {
  if (Index < 0 || Index > TriggersCount()) ListIndexError(Index);
  FTriggersContainer->Insert(Index, Trigger);
}

// GetTrigger throws EListError outside the list, before any delete.
void TQuillonFile::DeleteTrigger(int Index) { delete GetTrigger(Index); }

// --- lookups ----------------------------------------------------------------------------

TQuillonAction* TQuillonFile::FindAction(std::string_view s) const {
  // nullptr when no action name matches.
  int i = FindActionIndex(s);
  return i < 0 ? nullptr : GetAction(i);
}

// Looks up the part before the first '.', or the whole string when there is none. For example
// "Search1.Field" finds the action "Search1".
TQuillonAction* TQuillonFile::FindActionEx(std::string_view s) const {
  return FindAction(s.substr(0, s.find('.')));
}

// The first match in container order wins when names repeat.
int TQuillonFile::FindActionIndex(std::string_view s) const {
  const auto& items = FActionsContainer->Items();
  for (size_t i = 0; i < items.size(); ++i)
    if (rtl::SameText(items[i]->ActionName(), s)) return static_cast<int>(i);
  return -1;
}

// Compares with each action's ActionId, first match first.
TQuillonAction* TQuillonFile::FindBaseName(std::string_view s) const {
  for (TQuillonAction* a : FActionsContainer->Items())
    if (rtl::SameText(a->ActionId(), s)) return a;
  return nullptr;
}

// --- renaming, references, translation, colours -----------------------------------------

// An empty old name would match every empty or "."-prefixed reference, so
// renaming from it changes nothing.

void TQuillonFile::RenameAction(const std::string& oldName, const std::string& newName) {
  // Only the first action with the old name is renamed, and this happens before the walk. That
  // action is then also told of the rename, like every other action and every trigger.
  if (oldName.empty()) return;
  if (TQuillonAction* a = FindAction(oldName)) a->SetActionName(newName);
  for (TQuillonAction* a : FActionsContainer->Items()) a->ActionRenamed(oldName, newName);
  for (TQuillonTrigger* t : FTriggersContainer->Items()) t->ActionRenamed(oldName, newName);
}

// Actions first, then triggers.
void TQuillonFile::RenameTable(const std::string& oldName, const std::string& newName) {
  if (oldName.empty()) return;
  for (TQuillonAction* a : FActionsContainer->Items()) a->RenameTable(oldName, newName);
  for (TQuillonTrigger* t : FTriggersContainer->Items()) t->RenameTable(oldName, newName);
}

void TQuillonFile::RenameColumn(const std::string& tblName, const std::string& oldName,
                                const std::string& newName) {
  if (oldName.empty()) return;
  // The prefixes of the column renaming rule, and what they show, are the
  // same for every action: found once, the walk stays linear.
  FRenameScope.emplace(TRenameColumnScope{tblName, ColumnPrefixes(tblName), {}, {}});
  // Resets the cached scope on every exit, including an exception from an action, so later
  // ColumnPrefixes calls never see a stale table's prefixes.
  struct TEndScope {
    std::optional<TRenameColumnScope>& Scope;
    ~TEndScope() { Scope.reset(); }
  } end{FRenameScope};
  // Only actions are visited for a column rename; triggers are not.
  for (TQuillonAction* a : FActionsContainer->Items()) a->RenameColumn(tblName, oldName, newName);
}

void TQuillonFile::RenameColumnId(const std::string& tblName, const std::string& oldName,
                                  const std::string& newName) {
  // No scope is set up here, so each action's prefix lookups are computed afresh.
  if (oldName.empty()) return;
  for (TQuillonAction* a : FActionsContainer->Items()) a->RenameColumnId(tblName, oldName, newName);
}

// Inside a RenameColumn walk for the same table, the cached prefixes are shared. Otherwise the
// list is the table name and then the names of the search actions on that table: for "Orders"
// searched by S1 and S2, this gives ["Orders","S1","S2"].
std::shared_ptr<const TColumnPrefixes> TQuillonFile::ColumnPrefixes(
    const std::string& tblName) const {
  if (FRenameScope && FRenameScope->Table == tblName) return FRenameScope->Prefixes;
  TStrings prefixes{tblName};
  GetSearchActionsWithTable(tblName, prefixes);
  return std::make_shared<const TColumnPrefixes>(std::move(prefixes));
}

// With no matching scope, a temporary one is built, so the answer is computed but not cached.
bool TQuillonFile::PrefixShowsTable(const std::string& tblName, const std::string& table) const {
  if (FRenameScope && FRenameScope->Table == tblName) return ScopeShowsTable(*FRenameScope, table);
  return ScopeShowsTable(TRenameColumnScope{tblName, ColumnPrefixes(tblName), {}, {}}, table);
}

bool TQuillonFile::ScopeShowsTable(const TRenameColumnScope& scope,
                                   const std::string& table) const {
  // The entry is added as false before it is computed, so the next question about this table is
  // answered from the cache.
  auto [shown, added] = scope.Shown.try_emplace(table, false);
  if (!added) return shown->second;
  const TStrings& prefixes = scope.Prefixes->List();
  // Built once per scope: each upper-cased prefix maps to the first action with that name in
  // container order, or null. This matches FindAction's first-match rule in one pass over the
  // actions.
  if (!scope.Named) {
    // FindAction of every prefix in one walk.
    auto& named = scope.Named.emplace();
    for (const std::string& p : prefixes) named.try_emplace(rtl::UpperCase(p), nullptr);
    for (const TQuillonAction* a : FActionsContainer->Items()) {
      auto it = named.find(rtl::UpperCase(a->ActionName()));
      // Keeps the first action of a name, as FindAction would.
      if (it != named.end() && !it->second) it->second = a;
    }
  }
  // A prefix shows the table when it is the table itself or names a search action on it. With
  // prefixes ["Orders","S1"] and S1 searching "Orders", the table "Orders" matches on the first
  // prefix.
  for (const std::string& p : prefixes) {
    auto* search = dynamic_cast<const TActionSearch*>(scope.Named->at(rtl::UpperCase(p)));
    if (p == table || (search && search->TableName == table)) return shown->second = true;
  }
  // Stays false in the cache.
  return false;
}

void TQuillonFile::References(const std::string& name, TStrings& resultList,
                              const TActionScreen* ignoreScreen) const {
  // An action's screen is the nearest screen action before it, else the
  // default screen; walking in order keeps it at hand.
  const TActionScreen* screen = DefaultScreen();
  // The check runs before the screen is updated, so a screen action itself counts under the
  // previous screen. In [Scr1, A, Scr2, B] with Scr2 ignored, Scr2 is still checked (under Scr1)
  // and only B is skipped. Triggers are checked whatever the ignored screen is.
  for (TQuillonAction* a : FActionsContainer->Items()) {
    if (screen != ignoreScreen && a->References(name)) resultList.push_back(a->ActionName());
    if (auto* s = dynamic_cast<const TActionScreen*>(a)) screen = s;
  }
  for (TQuillonTrigger* t : FTriggersContainer->Items())
    if (t->References(name)) resultList.push_back(t->TriggerName());
}

// Only actions are recoloured.
void TQuillonFile::ChangeColor(rtl::TColor oldColor, rtl::TColor newColor) {
  for (TQuillonAction* a : FActionsContainer->Items()) a->ChangeColor(oldColor, newColor);
}

void TQuillonFile::Translate(int langIdx) {
  // Row 0 is never used as a pair. Column 0 gives the source text and column langIdx its
  // translation; a row with either field empty is skipped. Each pair goes to every action before
  // the next row is used.
  for (size_t row = 1; row < Translations.size(); ++row) {
    const std::string from = GetDelimitedField(Translations[row], '|', 0);
    const std::string to = GetDelimitedField(Translations[row], '|', langIdx);
    if (from.empty() || to.empty()) continue;
    for (TQuillonAction* a : FActionsContainer->Items()) a->Translate(from, to);
  }
}

// Every action holding the bookmark is cleared, not just the first.
void TQuillonFile::RemoveBookmark(uint8_t idx) {
  for (TQuillonAction* a : FActionsContainer->Items())
    if (a->Bookmark() == idx) a->SetBookmark(0);
}

// --- pick lists -------------------------------------------------------------------------

void TQuillonFile::GetItemsForSave(TStrings& items) const {
  // The order is from-terminal, to-terminal (by FileName, not table name), to-server, then
  // from-server. Names are appended without removing duplicates.
  for (int i = 0; i < FromTerminalDatabases.Count(); ++i)
    items.push_back(FromTerminalDatabases[i]->TableName());
  for (int i = 0; i < ToTerminalDatabases.Count(); ++i)
    items.push_back(ToTerminalDatabases[i]->FileName);
  for (int i = 0; i < ToServerDatabases.Count(); ++i)
    items.push_back(ToServerDatabases[i]->TableName());
  for (int i = 0; i < FromServerDatabases.Count(); ++i)
    items.push_back(FromServerDatabases[i]->TableName());
}

void TQuillonFile::GetItemsForTable(TStrings& items) const {
  // The table list is the save list plus the names of multi-search actions.
  GetItemsForSave(items);
  for (TQuillonAction* a : FActionsContainer->Items())
    if (auto* s = dynamic_cast<const TActionSearch*>(a); s && s->MultiSearch)
      items.push_back(s->ActionName());
}

// The table name must match exactly. Names are appended to sl, which is not cleared.
void TQuillonFile::GetSearchActionsWithTable(const std::string& tblName, TStrings& sl) const {
  for (TQuillonAction* a : FActionsContainer->Items())
    if (auto* s = dynamic_cast<const TActionSearch*>(a); s && s->TableName == tblName)
      sl.push_back(s->ActionName());
}

// Subclasses of the named classes count too.
void TQuillonFile::GetVisibleActions(TStrings& items) const {
  for (TQuillonAction* a : FActionsContainer->Items())
    if (IsOneOfClasses(
            *a, {"TActionTable", "TActionInput", "TActionOutput", "TActionText", "TActionButton"}))
      items.push_back(a->ActionName());
}

// The globals come after all the actions and only when Globals is set.
void TQuillonFile::GetActionsWithSetValue(TStrings& items) const {
  for (TQuillonAction* a : FActionsContainer->Items())
    if (IsOneOfClasses(*a, {"TActionOperation", "TActionInput", "TActionOutput"}))
      items.push_back(a->ActionName());
  if (Globals) AppendGlobals(items);
}

// The three fixed names come first, then the globals, then each action's own values.
void TQuillonFile::GetActionValues(TStrings& items) const {
  items.insert(items.end(), {"LastError", "SyncInfo", "AppVersion"});
  if (Globals) AppendGlobals(items);
  for (TQuillonAction* a : FActionsContainer->Items()) a->GetValues(items);
}

// The databases are searched from-server, to-server, from-terminal, then to-terminal; the first
// one with the name wins, and no match appends nothing.
void TQuillonFile::GetColumnNames(const std::string& TableName, TStrings& names) const {
  if (const auto* db = FromServerDatabases.Find(TableName))
    return AppendColumns(*db, names, nullptr);
  if (const auto* db = ToServerDatabases.Find(TableName)) return AppendColumns(*db, names, nullptr);
  if (const auto* db = FromTerminalDatabases.Find(TableName))
    return AppendColumns(*db, names, nullptr);
  if (const auto* db = ToTerminalDatabases.Find(TableName)) AppendColumns(*db, names, nullptr);
}

void TQuillonFile::GetTableColumns(const std::string& tableName, TStrings& fieldNames,
                                   TStrings& fieldids, bool withRowNumber) const {
  // The row-number entry is added before the lookup, so it is there even when no table matches.
  if (withRowNumber) {
    fieldNames.push_back("Row Number");
    fieldids.push_back("ItemNom");
  }
  // The search order is from-terminal, to-terminal, to-server, then from-server, which differs
  // from GetColumnNames.
  if (const auto* db = FromTerminalDatabases.Find(tableName))
    return AppendColumns(*db, fieldNames, &fieldids);
  if (const auto* db = ToTerminalDatabases.Find(tableName))
    return AppendColumns(*db, fieldNames, &fieldids);
  if (const auto* db = ToServerDatabases.Find(tableName))
    return AppendColumns(*db, fieldNames, &fieldids);
  if (const auto* db = FromServerDatabases.Find(tableName))
    AppendColumns(*db, fieldNames, &fieldids);
}

// Every variable an expression adds starts as an empty string, whatever its name.
void TQuillonFile::OnAddExpressionVariable(TdsRPNExpr* /*Sender*/,
                                           const std::string& /*VariableName*/, Variant& Value) {
  Value = Variant::UString("");
}

}  // namespace appfile
