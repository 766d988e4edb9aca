#pragma once
// The app document: a terminal application's settings, its ordered actions
// and triggers, its database and label descriptions. Read from component
// text, written as the sectioned terminal text (or component text again).
//
// Ownership: the document owns its two containers (which own the actions
// and triggers), DefaultScreen, its lists, collections and expression
// environment; nothing of it is shared with another document. A document
// belongs to the thread that created it; any number of documents may live
// in different threads at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "appfile/ClassRegistry.h"
#include "appfile/Collections.h"
#include "appfile/Containers.h"
#include "appfile/QuillonAction.h"
#include "appfile/TerminalCodec.h"
#include "appfile/UnitRoutines.h"
#include "appfile/triggers/Trigger.h"
#include "platform/component/Component.h"

namespace appfile {

class TActionScreen;

class TQuillonFile : public rtl::TComponent {
  STENDAR_CLASS(TQuillonFile, rtl::TComponent)

 public:
  static constexpr int32_t kDefaultWidth = 240;
  static constexpr int32_t kDefaultHeight = 320;

  // The owner may be absent.
  explicit TQuillonFile(rtl::TComponent* AOwner);
  ~TQuillonFile() override;

  // Writes the document as terminal text (Format ".qlxxxx" or ".qlx", any
  // case: appended to sl) or as component text (any other format: replaces
  // sl). withDebugInfo adds the "Breakpoints" section to terminal text.
  void SaveToStrings(std::vector<std::string>& sl, const std::string& Format, bool withDebugInfo);

  // Reads FileName (component text or terminal text, chosen by content; a
  // ".qlx" file through the converter; malformed UTF-8 as U+FFFD). Raises
  // the file and reader errors; what was read before an error stays.
  void LoadFromFile();
  // Writes FileName in the form its extension selects, after a numbered
  // history copy in the folder "history" beside it; clears Changed. A
  // linked FileName is written through its link; one that cannot be
  // written raises EFCreateError before anything is written.
  void SaveToFile();
  // Reads component text into the document, skipping what it cannot read.
  bool ReadComponentText(const TStrings& sl);
  // Reads the sectioned terminal text into the document.
  void ReadTerminalText(const TStrings& sl);

  // --- published settings ---
  // The running program's version, three parts; assigning does nothing.
  std::string Version() const;
  void SetVersion(const std::string&) {}
  int32_t Width = kDefaultWidth;
  int32_t Height = kDefaultHeight;
  std::string Telmar, ScriptServer, SoapServer, JSonServer, CdsServer, CdsUser, CdsPassword;
  TStrings DuplicatedNames;  // names read twice from terminal text; not streamed
  bool Globals = false;
  bool ExitToOS = false;
  std::string ExitPassword;
  int32_t Timeout = 60;
  int32_t SyncInterval = 0;
  std::string SyncScreen;
  bool KeepTables = false;
  bool NewApi = true;
  bool LoadData = false;
  bool PublishCsv = false;
  bool NoErrorDialogs = false;
  bool ScrollBars = false;
  bool AutoCheckClient = false;
  bool AutoCheckApp = false;
  std::string AppVersion;
  bool AutoIncVersion = false;
  int32_t CheckHour = 0;
  bool AskToUpdate = false;
  bool EnableCom = false;
  std::string ComGoto, ComExpr;
  TStrings ComParams, Replacements;
  std::string FontName;
  rtl::TColor WebBackground = 0;
  std::string WebGradient;
  TServerDatabases ToServerDatabases, FromServerDatabases;
  TToTerminalDatabases ToTerminalDatabases;
  TFromTerminalDatabases FromTerminalDatabases;
  TPrintLabels Labels;
  TStrings Translations, Images;
  bool Test = false;
  std::string TestTelmar, TestScriptServer, TestJSonServer, TestCdsServer, TestCdsUser,
      TestCdsPassword, TestPrefix, TestParameters;

  // --- further state ---
  bool Changed = false;
  std::string FileName;
  TStrings secret;                // lines of the "secret" section read; written back
  bool DesignKeepTables = false;  // makes "KeepTables=" carry 1
  bool IsQlxxFormat() const { return FIsQlxxFormat; }
  TActionScreen* DefaultScreen() const { return FDefaultScreen.get(); }
  TQuillonExprEnvironment& ExprEnvironment() const { return *FExprEnvironment; }

  TActionsContainer* ActionsContainer() const { return FActionsContainer; }
  TTriggersContainer* TriggersContainer() const { return FTriggersContainer; }
  int ActionsCount() const { return FActionsContainer->Count(); }
  int TriggersCount() const { return FTriggersContainer->Count(); }
  // EListError "List index out of bounds (%d)" outside the list.
  TQuillonAction* GetAction(int Index) const { return FActionsContainer->GetAction(Index); }
  TQuillonTrigger* GetTrigger(int Index) const { return FTriggersContainer->GetTrigger(Index); }

  // The actions container, then the triggers container.
  void GetChildren(const std::function<void(rtl::TComponent*)>& Proc,
                   rtl::TComponent* Root) const override;

  // A container read as this document's child takes the place of the one it
  // has, which is freed with what it lists.
  void SetActionsContainer(TActionsContainer* Container);
  void SetTriggersContainer(TTriggersContainer* Container);
  // Told by a container of this document that it is being freed; the
  // document takes a new empty one in its place.
  void ContainerGone(const rtl::TComponent* Container);

  // --- the item codec, as class operations (see TerminalCodec.h) ---
  static std::string WriteBool(std::string_view prop, bool value) {
    return appfile::WriteBool(prop, value);
  }
  static std::string WriteInteger(std::string_view prop, int32_t value) {
    return appfile::WriteInteger(prop, value);
  }
  static std::string WriteString(std::string_view prop, std::string_view value) {
    return appfile::WriteString(prop, value);
  }
  static std::string WriteColor(std::string_view prop, rtl::TColor value) {
    return appfile::WriteColor(prop, value);
  }

  // --- editing (DocumentEditing.cpp) ---
  // Indexes are 0-based; out of range raises EListError. Adding or
  // inserting hands the item to the container, which frees it from then on.
  void AddAction(TQuillonAction* Action);
  void InsertAction(int Index, TQuillonAction* Action);  // Index 0..ActionsCount()
  void MoveAction(int fromIndex, int toIndex);
  void DeleteAction(int Index);
  int IndexOfAction(const TQuillonAction* Action) const;  // -1 when absent
  void AddTrigger(TQuillonTrigger* Trigger);
  void InsertTrigger(int Index, TQuillonTrigger* Trigger);
  void DeleteTrigger(int Index);
  // By ActionName, folding A to Z only; FindActionEx looks at the part
  // before the first "."; FindBaseName compares ActionId. nullptr or -1.
  TQuillonAction* FindAction(std::string_view s) const;
  TQuillonAction* FindActionEx(std::string_view s) const;
  int FindActionIndex(std::string_view s) const;
  TQuillonAction* FindBaseName(std::string_view s) const;
  // Each walks the actions (then, where the operation concerns them, the
  // triggers) and hands the work to the item. An empty old name changes
  // nothing.
  void RenameAction(const std::string& oldName, const std::string& newName);
  void RenameTable(const std::string& oldName, const std::string& newName);
  void RenameColumn(const std::string& tblName, const std::string& oldName,
                    const std::string& newName);
  void RenameColumnId(const std::string& tblName, const std::string& oldName,
                      const std::string& newName);
  // The prefixes of the column renaming rule: tblName, then the names of
  // the search actions on that table.
  std::shared_ptr<const TColumnPrefixes> ColumnPrefixes(const std::string& tblName) const;
  // True when one of tblName's prefixes is table or the name of a search
  // action on table: a table action on table then follows tblName's column
  // renames.
  bool PrefixShowsTable(const std::string& tblName, const std::string& table) const;
  // Appends the names of the actions whose screen is not ignoreScreen and
  // of the triggers that refer to name.
  void References(const std::string& name, TStrings& resultList,
                  const TActionScreen* ignoreScreen) const;
  void ChangeColor(rtl::TColor oldColor, rtl::TColor newColor);
  // Applies the rows of Translations (the first excepted) to every action.
  void Translate(int langIdx);
  void RemoveBookmark(uint8_t idx);
  // Pick lists: each appends and clears nothing.
  void GetItemsForSave(TStrings& items) const;
  void GetItemsForTable(TStrings& items) const;
  void GetSearchActionsWithTable(const std::string& tblName, TStrings& sl) const;
  void GetVisibleActions(TStrings& items) const;
  void GetActionsWithSetValue(TStrings& items) const;
  void GetActionValues(TStrings& items) const;
  void GetColumnNames(const std::string& TableName, TStrings& names) const;
  void GetTableColumns(const std::string& tableName, TStrings& fieldNames, TStrings& fieldids,
                       bool withRowNumber) const;
  // An expression's unknown identifier becomes a variable holding "".
  void OnAddExpressionVariable(TdsRPNExpr* Sender, const std::string& VariableName, Variant& Value);
  void RemoveHandles() {}
  void ResetHandels() {}

 private:
  void WriteTerminalText(std::vector<std::string>& sl, bool withDebugInfo) const;

  TActionsContainer* FActionsContainer = nullptr;    // owned as a component
  TTriggersContainer* FTriggersContainer = nullptr;  // owned as a component
  std::unique_ptr<TActionScreen> FDefaultScreen;
  std::unique_ptr<TQuillonExprEnvironment> FExprEnvironment;
  bool FIsQlxxFormat = false;
  // Set while RenameColumn walks the actions: the table and its prefixes,
  // then, once a table action asks, the first action bearing each prefix's
  // name (folded as FindAction folds; found in one walk) and
  // PrefixShowsTable's answer for each table asked about.
  struct TRenameColumnScope {
    std::string Table;
    std::shared_ptr<const TColumnPrefixes> Prefixes;
    mutable std::optional<std::unordered_map<std::string, const TQuillonAction*>> Named;
    mutable std::unordered_map<std::string, bool> Shown;
  };
  bool ScopeShowsTable(const TRenameColumnScope& scope, const std::string& table) const;
  std::optional<TRenameColumnScope> FRenameScope;
};

}  // namespace appfile
