#pragma once
// The main window's list of terminals: the database it reads, kept open and
// let go when the file at its name was replaced, and the grid's rows,
// selection and sort order. The window builds the grid and gives it here.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/db/Database.h"

class QLabel;
class QTableView;
class TConsoleDialogs;

namespace console {

class TClientsModel;

class TClientList {
 public:
  // What the list asks of the window around it.
  struct THooks {
    // Loads the current row's log; raises what failed.
    std::function<void()> RefreshLog;
    // Shows an error of the log view (once, until a load succeeds).
    std::function<void(const std::string&)> LogError;
  };
  TClientList(std::shared_ptr<TConsoleDialogs> Dialogs, THooks Hooks);
  TClientList(const TClientList&) = delete;
  TClientList& operator=(const TClientList&) = delete;

  // The grid the list fills (showing Model), the notice shown while the
  // service has not created the database, and the database's file. Given
  // once the window has built them; nothing below is called before.
  void SetView(TClientsModel* Model, QTableView* Grid, QLabel* NoDatabase,
               std::string DatabaseFileName);
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }

  // The connection to the database, as OpenDatabase left it.
  db::TDatabase& Database() { return FDB; }
  // The one-row live query for edits of a row, on FDB.
  db::TQuery& RowQuery() { return FQuery2; }
  // Opens FDB on the file at the database's name, when it is not open on it
  // yet: a connection on a file replaced or removed since is closed first and
  // the old file's journal let go, as the service does. Raises ENoDatabase
  // while there is no file, and the error while another program still has the
  // old file open (the next call tries again).
  void OpenDatabase();

  // Re-reads the list, selects the row of the remembered Id again, reloads the log.
  void RefreshDevices();
  // The refresh timer's tick: the current row is kept by its Id.
  void Timer1Timer();
  // The current row changed: its log is loaded, unless a refresh moves it.
  void CurrentRowChanged();
  // Sorts by the grid column's field, if it has one, and reads the list again.
  void SortByColumn(int Column);
  // The row the next refresh selects, found by its Id (0: the first row).
  void SelectOnRefresh(int64_t Id) { FLastSelected = Id; }

  // The current row (-1 without one) and its ClientId and Id.
  int CurrentRow() const;
  std::string CurrentClientId() const;
  int64_t CurrentId() const;
  const std::string& SortField() const { return FSortField; }

 private:
  void SetCurrentRow(int Row);

  std::shared_ptr<TConsoleDialogs> FDialogs;
  THooks FHooks;
  TClientsModel* FModel = nullptr;
  QTableView* FGrid = nullptr;
  QLabel* FNoDatabase = nullptr;
  std::string FDatabaseFileName;
  // The connection to the database; a refresh closes it once it has read.
  db::TDatabase FDB;
  // The file FDB was last opened on, kept until its journal is let go once
  // another file took its name (a restored copy) or it was removed.
  db::TFilePin FDBFile;
  // The list's query; nothing stays open on it between refreshes.
  db::TQuery FQuery1{FDB};
  // The row edits' query, closed with the connection.
  db::TQuery FQuery2{FDB};
  std::string FSortField = "ClientName";
  int64_t FLastSelected = 0;
  bool FDisableRefreshMemo = false;
  bool FInRefresh = false;
  std::string FRefreshError;  // the list's error last shown, until a refresh succeeds
};

}  // namespace console
