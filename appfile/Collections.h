#pragma once
// The typed collections of the app model and their items: the tables the
// app exchanges (server, to-terminal, from-terminal) with their columns, the
// label printers, and the fields, tags, switches, keys and sync items some
// actions and triggers keep. Items carry their properties as public members
// named after the published property.
//
// Ownership: a collection owns its items; an item joins its collection when
// constructed and leaves it when freed; the database items own their
// Columns, a label its Variables. An object with collections belongs to one
// thread.

#include <string>
#include <string_view>
#include <vector>

#include "platform/component/Component.h"

namespace appfile {

// A collection whose generic assignment copies all or nothing: when copying
// an item fails, the collection keeps the items it had.
class TQuillonCollection : public rtl::TCollection {
 public:
  using TCollection::TCollection;
  void Assign(const rtl::TPersistent* Source) override;
};

// Typed access over the items of class Item.
template <class Item>
class TTypedCollection : public TQuillonCollection {
 public:
  TTypedCollection() : TQuillonCollection(Item::StaticClassInfo()) {}
  // A new item with its initial values, appended.
  Item* Add() { return static_cast<Item*>(TCollection::Add()); }
  // EListError "Argument out of range" outside 0..Count-1.
  Item* GetField(int Index) const { return static_cast<Item*>(GetItem(Index)); }
  // Copies Value into the item at Index with that item's Assign.
  void SetField(int Index, const rtl::TPersistent* Value) { GetField(Index)->Assign(Value); }
  Item* operator[](int Index) const { return GetField(Index); }

 protected:
  // The first item whose key equals name exactly; nullptr when none.
  template <class Key>
  Item* FindBy(Key key, std::string_view name) const {
    for (int i = 0; i < Count(); ++i) {
      Item* item = GetField(i);
      if (key(*item) == name) return item;
    }
    return nullptr;
  }
};

// --- server databases -------------------------------------------------------

class TServerDatabaseColumn : public rtl::TCollectionItem {
  STENDAR_CLASS(TServerDatabaseColumn, rtl::TCollectionItem)

 public:
  using TCollectionItem::TCollectionItem;
  std::string FieldName, FieldId;
};

// Assigning a collection of this class appends copies of its columns.
class TServerDatabaseColumns : public TTypedCollection<TServerDatabaseColumn> {
  STENDAR_CLASS(TServerDatabaseColumns, rtl::TCollection)

 public:
  void Assign(const rtl::TPersistent* Source) override;
};

class TServerDatabase : public rtl::TCollectionItem {
  STENDAR_CLASS(TServerDatabase, rtl::TCollectionItem)

 public:
  using TCollectionItem::TCollectionItem;
  // ActionValue when UseAction, else StaticValue.
  std::string TableName() const { return UseAction ? ActionValue : StaticValue; }
  void Assign(const rtl::TPersistent* Source) override;

  std::string StaticValue;
  bool UseAction = false;
  std::string ActionValue;
  bool IntegrationServer = false;
  std::string DatabaseId;
  TServerDatabaseColumns Columns;
  bool WorkOffline = false;
};

class TServerDatabases : public TTypedCollection<TServerDatabase> {
  STENDAR_CLASS(TServerDatabases, rtl::TCollection)

 public:
  TServerDatabase* Find(std::string_view name) const;  // by TableName
};

// --- from-terminal databases ------------------------------------------------

class TFromTerminalDatabaseColumn : public rtl::TCollectionItem {
  STENDAR_CLASS(TFromTerminalDatabaseColumn, rtl::TCollectionItem)

 public:
  using TCollectionItem::TCollectionItem;
  std::string FieldId, FieldName, DataType;
  int32_t Size = 0;
  int32_t StartPos = 1;
};

// Assigning a collection of this class appends copies of its columns.
class TFromTerminalDatabaseColumns : public TTypedCollection<TFromTerminalDatabaseColumn> {
  STENDAR_CLASS(TFromTerminalDatabaseColumns, rtl::TCollection)

 public:
  void Assign(const rtl::TPersistent* Source) override;
};

class TFromTerminalDatabase : public rtl::TCollectionItem {
  STENDAR_CLASS(TFromTerminalDatabase, rtl::TCollectionItem)

 public:
  using TCollectionItem::TCollectionItem;
  // The base name (ActionValue when UseAction, else StaticValue), ".",
  // Extension; the "." stands also when Extension is empty.
  std::string TableName() const {
    return (UseAction ? ActionValue : StaticValue) + "." + Extension;
  }
  void Assign(const rtl::TPersistent* Source) override;

  std::string StaticValue;
  bool UseAction = false;
  std::string ActionValue;
  std::string Extension;
  TFromTerminalDatabaseColumns Columns;
  char16_t Separator = 0;
  bool Sync = false;
  bool DeleteAfterSync = false;
  std::string CustomFileName;
  bool FixedColumnSize = false;
  int32_t RowLength = 500;
  std::string PrimaryKey;
};

class TFromTerminalDatabases : public TTypedCollection<TFromTerminalDatabase> {
  STENDAR_CLASS(TFromTerminalDatabases, rtl::TCollection)

 public:
  TFromTerminalDatabase* Find(std::string_view name) const;  // by TableName
};

// --- to-terminal databases --------------------------------------------------

class TToTerminalDatabaseColumn : public rtl::TCollectionItem {
  STENDAR_CLASS(TToTerminalDatabaseColumn, rtl::TCollectionItem)

 public:
  using TCollectionItem::TCollectionItem;
  std::string FieldId, FieldName, DataType;
  int32_t Size = 0;
  bool IsIndex = false;
  bool Select = true;
};

class TToTerminalDatabaseColumns : public TTypedCollection<TToTerminalDatabaseColumn> {
  STENDAR_CLASS(TToTerminalDatabaseColumns, rtl::TCollection)
};

class TToTerminalDatabase : public rtl::TCollectionItem {
  STENDAR_CLASS(TToTerminalDatabase, rtl::TCollectionItem)

 public:
  using TCollectionItem::TCollectionItem;
  std::string FileName;
  TToTerminalDatabaseColumns Columns;
  bool Sync = false;
  char16_t Separator = 0;
  bool HasHeader = false;
  std::string PrimaryKey;
};

class TToTerminalDatabases : public TTypedCollection<TToTerminalDatabase> {
  STENDAR_CLASS(TToTerminalDatabases, rtl::TCollection)

 public:
  TToTerminalDatabase* Find(std::string_view name) const;  // by FileName
};

// --- labels and the small items -------------------------------------------------

class TPrintLabel : public rtl::TCollectionItem {
  STENDAR_CLASS(TPrintLabel, rtl::TCollectionItem)

 public:
  using TCollectionItem::TCollectionItem;
  std::string FileName, ComPort;
  int32_t BaudRate = 0;
  bool Bluetooth = false;
  std::string IP;
  bool UseAction = false;
  std::string ActionValue;
  int32_t Port = 0;
  std::string Local;
  bool RememberLocal = false;
  std::vector<std::string> Variables;
};

class TPrintLabels : public TTypedCollection<TPrintLabel> {
  STENDAR_CLASS(TPrintLabels, rtl::TCollection)

 public:
  TPrintLabel* FindLabel(std::string_view name) const;  // by FileName
};

class TPrintTag : public rtl::TCollectionItem {
  STENDAR_CLASS(TPrintTag, rtl::TCollectionItem)

 public:
  using TCollectionItem::TCollectionItem;
  bool Enabled = false;
  std::string TagName, ActionValue;
};

class TPrintTags : public TTypedCollection<TPrintTag> {
  STENDAR_CLASS(TPrintTags, rtl::TCollection)

 public:
  TPrintTag* FindTag(std::string_view name) const;  // by TagName
};

class TQlxField : public rtl::TCollectionItem {
  STENDAR_CLASS(TQlxField, rtl::TCollectionItem)

 public:
  using TCollectionItem::TCollectionItem;
  bool Enabled = false;
  std::string DisplayName, LocalName, ActionName, CdsId, DataType;
  int32_t Size = 0;
};

class TQlxFields : public TTypedCollection<TQlxField> {
  STENDAR_CLASS(TQlxFields, rtl::TCollection)

 public:
  TQlxField* FindField(std::string_view FieldName) const;  // by DisplayName
};

class TSplitField : public rtl::TCollectionItem {
  STENDAR_CLASS(TSplitField, rtl::TCollectionItem)

 public:
  using TCollectionItem::TCollectionItem;
  std::string Name, Separator;
  bool Dec = false;
  bool Delete = false;
};

class TSplitFields : public TTypedCollection<TSplitField> {
  STENDAR_CLASS(TSplitFields, rtl::TCollection)
};

class TTriggerProp : public rtl::TCollectionItem {
  STENDAR_CLASS(TTriggerProp, rtl::TCollectionItem)

 public:
  using TCollectionItem::TCollectionItem;
  std::string Name;
  bool Activate = false;
  bool Deactivate = false;
};

class TTriggerProps : public TTypedCollection<TTriggerProp> {
  STENDAR_CLASS(TTriggerProps, rtl::TCollection)

 public:
  TTriggerProp* Find(std::string_view name) const;  // by Name
};

class TKeyPressItem : public rtl::TCollectionItem {
  STENDAR_CLASS(TKeyPressItem, rtl::TCollectionItem)

 public:
  using TCollectionItem::TCollectionItem;
  std::string KeyName, GotoAction;
  int32_t KeyCode = 0;
};

class TKeyItems : public TTypedCollection<TKeyPressItem> {
  STENDAR_CLASS(TKeyItems, rtl::TCollection)
};

class TSyncItem : public rtl::TCollectionItem {
  STENDAR_CLASS(TSyncItem, rtl::TCollectionItem)

 public:
  using TCollectionItem::TCollectionItem;
  std::string TableName;
  bool Sync = false;
  bool Delete = false;
  bool Convert = false;
};

class TSyncItems : public TTypedCollection<TSyncItem> {
  STENDAR_CLASS(TSyncItems, rtl::TCollection)

 public:
  TSyncItem* Find(std::string_view name) const;  // by TableName
};

}  // namespace appfile
