// The app model's collections: published properties, assignment and finds.
#include "appfile/Collections.h"

namespace appfile {

void TQuillonCollection::Assign(const rtl::TPersistent* Source) {
  // Any TCollection is accepted, whatever its item class; each of its items is copied through the
  // Assign of a new item of this collection's ItemClass.
  auto* src = dynamic_cast<const rtl::TCollection*>(Source);
  if (!src) AssignError(Source);
  // Assigning to itself keeps the present item objects as they are.
  if (src == this) return;
  // Copy into a scratch collection first, so that an item that cannot be
  // copied leaves this collection untouched.
  rtl::TCollection scratch(ItemClass());
  for (int i = 0; i < src->Count(); ++i) scratch.Add()->Assign(src->GetItem(i));
  Clear();
  for (int i = 0; i < scratch.Count(); ++i) TCollection::Add()->Assign(scratch.GetItem(i));
}

namespace {

// Appends copies of Source's items to Target (the count taken once), or
// returns False when Source is not of Target's class.
template <class Coll, class Copy>
bool AppendCopies(Coll& target, const rtl::TPersistent* Source, Copy copy) {
  auto* src = dynamic_cast<const Coll*>(Source);
  // Exact class identity is required, so a collection derived from Coll goes to the generic Assign
  // instead; the target is not cleared, so the copies follow its existing items.
  if (!src || &src->ClassInfo() != &target.ClassInfo()) return false;
  // With the count fixed, assigning a collection to itself doubles it once: 3 columns become 6
  // instead of the loop chasing its own additions.
  const int n = src->Count();
  for (int i = 0; i < n; ++i) copy(*target.Add(), *src->GetField(i));
  return true;
}

}  // namespace

// --- server databases ---------------------------------------------------------

STENDAR_DEFINE_CLASS(TServerDatabaseColumn, rtl::TCollectionItem) {
  // Published in this order, FieldName then FieldId; the Assign below copies the same two.
  return std::move(decl)
      .String("FieldName", &TServerDatabaseColumn::FieldName)
      .String("FieldId", &TServerDatabaseColumn::FieldId);
}

// Declares no properties of its own; the column items carry FieldName and FieldId.
STENDAR_DEFINE_CLASS(TServerDatabaseColumns, rtl::TCollection) { return std::move(decl); }

void TServerDatabaseColumns::Assign(const rtl::TPersistent* Source) {
  // A columns collection of this exact class is appended to; any other TCollection replaces all
  // items through TQuillonCollection::Assign, and a non-collection goes to AssignError.
  if (!AppendCopies(*this, Source,
                    [](TServerDatabaseColumn& to, const TServerDatabaseColumn& from) {
                      to.FieldName = from.FieldName;
                      to.FieldId = from.FieldId;
                    }))
    TQuillonCollection::Assign(Source);
}

STENDAR_DEFINE_CLASS(TServerDatabase, rtl::TCollectionItem) {
  // TableName is read through the TableName method and given no writer, so its value comes from
  // StaticValue, UseAction and ActionValue.
  return std::move(decl)
      .String("TableName", {&TServerDatabase::TableName, nullptr})
      .String("StaticValue", &TServerDatabase::StaticValue)
      .Boolean("UseAction", &TServerDatabase::UseAction)
      .String("ActionValue", &TServerDatabase::ActionValue)
      .Boolean("IntegrationServer", &TServerDatabase::IntegrationServer)
      .String("DatabaseId", &TServerDatabase::DatabaseId)
      .Collection("Columns", &TServerDatabase::Columns)
      .Boolean("WorkOffline", &TServerDatabase::WorkOffline);
}

void TServerDatabase::Assign(const rtl::TPersistent* Source) {
  auto* src = dynamic_cast<const TServerDatabase*>(Source);
  // A source of another class goes to the base Assign; TableName needs no copy since it follows
  // from the fields copied below.
  if (!src) return TCollectionItem::Assign(Source);
  if (src == this) return;
  StaticValue = src->StaticValue;
  UseAction = src->UseAction;
  ActionValue = src->ActionValue;
  IntegrationServer = src->IntegrationServer;
  DatabaseId = src->DatabaseId;
  // Columns of the same class are appended, so a database that already had 2 columns and is
  // assigned one with 3 ends with 5.
  Columns.Assign(&src->Columns);
  WorkOffline = src->WorkOffline;
}

STENDAR_DEFINE_CLASS(TServerDatabases, rtl::TCollection) { return std::move(decl); }

TServerDatabase* TServerDatabases::Find(std::string_view name) const {
  // The first item whose TableName equals name exactly, case included; with UseAction set,
  // StaticValue plays no part.
  return FindBy([](const TServerDatabase& d) { return d.TableName(); }, name);
}

// --- from-terminal databases --------------------------------------------------

STENDAR_DEFINE_CLASS(TFromTerminalDatabaseColumn, rtl::TCollectionItem) {
  return std::move(decl)
      .String("FieldId", &TFromTerminalDatabaseColumn::FieldId)
      .String("FieldName", &TFromTerminalDatabaseColumn::FieldName)
      .String("DataType", &TFromTerminalDatabaseColumn::DataType)
      .Integer("Size", &TFromTerminalDatabaseColumn::Size)
      .Integer("StartPos", &TFromTerminalDatabaseColumn::StartPos, 1);
}

STENDAR_DEFINE_CLASS(TFromTerminalDatabaseColumns, rtl::TCollection) { return std::move(decl); }

void TFromTerminalDatabaseColumns::Assign(const rtl::TPersistent* Source) {
  if (!AppendCopies(*this, Source,
                    [](TFromTerminalDatabaseColumn& to, const TFromTerminalDatabaseColumn& from) {
                      to.FieldId = from.FieldId;
                      to.FieldName = from.FieldName;
                      to.DataType = from.DataType;
                      to.Size = from.Size;
                      to.StartPos = from.StartPos;
                    }))
    TQuillonCollection::Assign(Source);
}

namespace {
// Given to Stored below, so ActionValue is written only for a database whose UseAction is set.
bool UsesAction(const TFromTerminalDatabase& d) { return d.UseAction; }
}  // namespace

STENDAR_DEFINE_CLASS(TFromTerminalDatabase, rtl::TCollectionItem) {
  return std::move(decl)
      .String("TableName", {&TFromTerminalDatabase::TableName, nullptr})
      .String("StaticValue", &TFromTerminalDatabase::StaticValue)
      .Boolean("UseAction", &TFromTerminalDatabase::UseAction, false)
      .String("ActionValue", &TFromTerminalDatabase::ActionValue)
      .Stored(UsesAction)
      .String("Extension", &TFromTerminalDatabase::Extension)
      .Collection("Columns", &TFromTerminalDatabase::Columns)
      .Char("Separator", &TFromTerminalDatabase::Separator)
      .Boolean("Sync", &TFromTerminalDatabase::Sync, false)
      .Boolean("DeleteAfterSync", &TFromTerminalDatabase::DeleteAfterSync, false)
      .String("CustomFileName", &TFromTerminalDatabase::CustomFileName)
      .Boolean("FixedColumnSize", &TFromTerminalDatabase::FixedColumnSize, false)
      .Integer("RowLength", &TFromTerminalDatabase::RowLength)
      .String("PrimaryKey", &TFromTerminalDatabase::PrimaryKey);
}

void TFromTerminalDatabase::Assign(const rtl::TPersistent* Source) {
  auto* src = dynamic_cast<const TFromTerminalDatabase*>(Source);
  // As for server databases, TableName is not copied; Columns are appended to the existing ones,
  // and RowLength, 500 on a new item, is copied like the rest.
  if (!src) return TCollectionItem::Assign(Source);
  if (src == this) return;
  StaticValue = src->StaticValue;
  UseAction = src->UseAction;
  ActionValue = src->ActionValue;
  Extension = src->Extension;
  Columns.Assign(&src->Columns);
  Separator = src->Separator;
  Sync = src->Sync;
  DeleteAfterSync = src->DeleteAfterSync;
  CustomFileName = src->CustomFileName;
  FixedColumnSize = src->FixedColumnSize;
  RowLength = src->RowLength;
  PrimaryKey = src->PrimaryKey;
}

STENDAR_DEFINE_CLASS(TFromTerminalDatabases, rtl::TCollection) { return std::move(decl); }

TFromTerminalDatabase* TFromTerminalDatabases::Find(std::string_view name) const {
  // TableName always carries the ".": with StaticValue "orders" and Extension "csv" it is
  // "orders.csv", and with Extension empty it is "orders.", so Find("orders") matches neither.
  return FindBy([](const TFromTerminalDatabase& d) { return d.TableName(); }, name);
}

// --- to-terminal databases ----------------------------------------------------

STENDAR_DEFINE_CLASS(TToTerminalDatabaseColumn, rtl::TCollectionItem) {
  return std::move(decl)
      .String("FieldId", &TToTerminalDatabaseColumn::FieldId)
      .String("FieldName", &TToTerminalDatabaseColumn::FieldName)
      .String("DataType", &TToTerminalDatabaseColumn::DataType)
      .Integer("Size", &TToTerminalDatabaseColumn::Size)
      .Boolean("IsIndex", &TToTerminalDatabaseColumn::IsIndex)
      .Boolean("Select", &TToTerminalDatabaseColumn::Select);
}

// With no Assign of its own, assigning another columns collection replaces the items through
// TQuillonCollection::Assign instead of appending as the other column collections do.
STENDAR_DEFINE_CLASS(TToTerminalDatabaseColumns, rtl::TCollection) { return std::move(decl); }

STENDAR_DEFINE_CLASS(TToTerminalDatabase, rtl::TCollectionItem) {
  return std::move(decl)
      .String("FileName", &TToTerminalDatabase::FileName)
      .Collection("Columns", &TToTerminalDatabase::Columns)
      .Boolean("Sync", &TToTerminalDatabase::Sync)
      .Char("Separator", &TToTerminalDatabase::Separator)
      .Boolean("HasHeader", &TToTerminalDatabase::HasHeader)
      .String("PrimaryKey", &TToTerminalDatabase::PrimaryKey);
}

STENDAR_DEFINE_CLASS(TToTerminalDatabases, rtl::TCollection) { return std::move(decl); }

TToTerminalDatabase* TToTerminalDatabases::Find(std::string_view name) const {
  // The key lambda returns a reference so each comparison reads FileName in place; the match is
  // exact and the first item wins.
  return FindBy([](const TToTerminalDatabase& d) -> const std::string& { return d.FileName; },
                name);
}

// --- labels and the small items -----------------------------------------------

STENDAR_DEFINE_CLASS(TPrintLabel, rtl::TCollectionItem) {
  return std::move(decl)
      .String("FileName", &TPrintLabel::FileName)
      .String("ComPort", &TPrintLabel::ComPort)
      .Integer("BaudRate", &TPrintLabel::BaudRate)
      .Boolean("Bluetooth", &TPrintLabel::Bluetooth)
      .String("IP", &TPrintLabel::IP)
      .Boolean("UseAction", &TPrintLabel::UseAction)
      .String("ActionValue", &TPrintLabel::ActionValue)
      .Integer("Port", &TPrintLabel::Port)
      .String("Local", &TPrintLabel::Local)
      .Boolean("RememberLocal", &TPrintLabel::RememberLocal)
      .TextList("Variables", &TPrintLabel::Variables);
}

STENDAR_DEFINE_CLASS(TPrintLabels, rtl::TCollection) { return std::move(decl); }

TPrintLabel* TPrintLabels::FindLabel(std::string_view name) const {
  // Matches FileName only; labels sharing a FileName after the first are never returned.
  return FindBy([](const TPrintLabel& l) -> const std::string& { return l.FileName; }, name);
}

STENDAR_DEFINE_CLASS(TPrintTag, rtl::TCollectionItem) {
  return std::move(decl)
      .Boolean("Enabled", &TPrintTag::Enabled)
      .String("TagName", &TPrintTag::TagName)
      .String("ActionValue", &TPrintTag::ActionValue);
}

STENDAR_DEFINE_CLASS(TPrintTags, rtl::TCollection) { return std::move(decl); }

TPrintTag* TPrintTags::FindTag(std::string_view name) const {
  // Exact match on TagName, whether the tag is Enabled or not.
  return FindBy([](const TPrintTag& t) -> const std::string& { return t.TagName; }, name);
}

STENDAR_DEFINE_CLASS(TQlxField, rtl::TCollectionItem) {
  // Size's 0 matches its initial value.
  return std::move(decl)
      .Boolean("Enabled", &TQlxField::Enabled)
      .String("DisplayName", &TQlxField::DisplayName)
      .String("LocalName", &TQlxField::LocalName)
      .String("ActionName", &TQlxField::ActionName)
      .String("CdsId", &TQlxField::CdsId)
      .String("DataType", &TQlxField::DataType)
      .Integer("Size", &TQlxField::Size, 0);
}

STENDAR_DEFINE_CLASS(TQlxFields, rtl::TCollection) { return std::move(decl); }

TQlxField* TQlxFields::FindField(std::string_view FieldName) const {
  // Looks up by DisplayName; LocalName and ActionName are not searched, and Enabled false does not
  // hide a field.
  return FindBy([](const TQlxField& f) -> const std::string& { return f.DisplayName; }, FieldName);
}

STENDAR_DEFINE_CLASS(TSplitField, rtl::TCollectionItem) {
  // Separator is a string here, while the database items keep a single char16_t.
  return std::move(decl)
      .String("Name", &TSplitField::Name)
      .String("Separator", &TSplitField::Separator)
      .Boolean("Dec", &TSplitField::Dec)
      .Boolean("Delete", &TSplitField::Delete);
}

STENDAR_DEFINE_CLASS(TSplitFields, rtl::TCollection) { return std::move(decl); }

STENDAR_DEFINE_CLASS(TTriggerProp, rtl::TCollectionItem) {
  return std::move(decl)
      .String("Name", &TTriggerProp::Name)
      .Boolean("Activate", &TTriggerProp::Activate)
      .Boolean("Deactivate", &TTriggerProp::Deactivate);
}

STENDAR_DEFINE_CLASS(TTriggerProps, rtl::TCollection) { return std::move(decl); }

TTriggerProp* TTriggerProps::Find(std::string_view name) const {
  // Exact match on Name; the first of duplicates wins.
  return FindBy([](const TTriggerProp& t) -> const std::string& { return t.Name; }, name);
}

STENDAR_DEFINE_CLASS(TKeyPressItem, rtl::TCollectionItem) {
  // KeyCode is published as an integer beside KeyName; nothing here ties the two together.
  return std::move(decl)
      .String("KeyName", &TKeyPressItem::KeyName)
      .String("GotoAction", &TKeyPressItem::GotoAction)
      .Integer("KeyCode", &TKeyPressItem::KeyCode);
}

STENDAR_DEFINE_CLASS(TKeyItems, rtl::TCollection) { return std::move(decl); }

STENDAR_DEFINE_CLASS(TSyncItem, rtl::TCollectionItem) {
  // Delete and Convert are published with Sync; TSyncItems::Find reads only TableName.
  return std::move(decl)
      .String("TableName", &TSyncItem::TableName)
      .Boolean("Sync", &TSyncItem::Sync)
      .Boolean("Delete", &TSyncItem::Delete)
      .Boolean("Convert", &TSyncItem::Convert);
}

STENDAR_DEFINE_CLASS(TSyncItems, rtl::TCollection) { return std::move(decl); }

TSyncItem* TSyncItems::Find(std::string_view name) const {
  // Exact match on TableName; here TableName is a plain field, not the derived one of the database
  // items.
  return FindBy([](const TSyncItem& s) -> const std::string& { return s.TableName; }, name);
}

}  // namespace appfile
