// The main window's list of terminals: the database it reads, kept open
// and let go when the file at its name was replaced, and the grid's rows,
// selection and grouping.

#include "console/ClientList.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>

#include "console/ClientsModel.h"
#include "console/ConsoleDialogs.h"
#include "console/WaitCursor.h"
#include "platform/files/Paths.h"

namespace {

// The service has not created the clients database yet.
class ENoDatabase : public db::EDatabaseError {
 public:
  using db::EDatabaseError::EDatabaseError;
};

// Sets a flag for the life of the object.
class TFlagScope {
 public:
  explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~TFlagScope() { flag_ = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

namespace console {

TClientList::TClientList(std::shared_ptr<TConsoleDialogs> Dialogs, THooks Hooks)
    : FDialogs(std::move(Dialogs)), FHooks(std::move(Hooks)) {}

void TClientList::SetView(TClientsModel* Model, QTableView* Grid, QLabel* NoDatabase,
                          std::string DatabaseFileName) {
  FModel = Model;
  FGrid = Grid;
  FNoDatabase = NoDatabase;
  FDatabaseFileName = std::move(DatabaseFileName);
}

// --- the database --------------------------------------------------------------

void TClientList::OpenDatabase() {
  if (FDB.Connected() && !FDB.FileReplaced()) return;
  const std::string file = DatabaseFileName();
  if (FDB.Connected()) {
    // Nothing may stay open on the old file when the one at the name is
    // opened, as both would share the journal's names.
    FQuery1.Close();
    FQuery2.Close();
    FDB.Close();
  }
  if (!FDBFile.Empty() && !FDBFile.Same(db::TFilePin::Of(file))) {
    db::LetGoOfReplacedFile(file, FDBFile);
    FDBFile = db::TFilePin();
  }
  if (!platform::FileExists(file)) {
    throw ENoDatabase("The clients database " + file + " does not exist yet.");
  }
  FDB.Open(file);
  FDBFile = FDB.File();
}

// --- the list ------------------------------------------------------------------

void TClientList::RefreshDevices() {
  if (FInRefresh) return;  // a tick while an error box of a refresh is open
  TFlagScope inRefresh(FInRefresh);
  std::string error;
  {
    TFlagScope disableMemo(FDisableRefreshMemo);
    TWaitCursor wait;
    try {
      OpenDatabase();
      FNoDatabase->setVisible(false);
      FQuery1.Close();
      // Rows whose sort field is empty come last; within each group by the
      // field, nulls (free rows) after the values. A missing Status reads
      // "ok" and is grouped with Status 0.
      const std::string field = "\"" + FSortField + "\"";
      const std::string order = rtl::SameText(FSortField, "Status")
                                    ? "IFNULL(" + field + ", 0)"
                                    : field + " COLLATE NOCASE NULLS LAST";
      // The grid's fields and Id; Uploads and ClientQlx, which may be long, stay behind.
      FQuery1.Open(
          "SELECT Id, ClientId, ClientType, ClientName, ClientGroup, ClientVersion,"
          " LastContact, AppPath, ToTerminalPath, FromTerminalPath, ClientMsg, Status,"
          " CASE " +
          field +
          " WHEN '' THEN 2 ELSE 1 END AS mysort\n"
          "FROM clients\n"
          "ORDER BY mysort, " +
          order + ", Id");
      FModel->Load(FQuery1);
      FQuery1.Close();  // the rows live in the model; nothing stays open
      // Nor the connection: a journal held idle would keep the service from
      // letting go of a replaced file, and meet a program opening the copy.
      FDB.Close();
      int row = FModel->rowCount() > 0 ? 0 : -1;
      if (FLastSelected != 0) {
        const int found = FModel->FindId(FLastSelected);
        if (found >= 0) row = found;
        FLastSelected = 0;
      }
      SetCurrentRow(row);
      FRefreshError.clear();
    } catch (const ENoDatabase&) {
      // Before the service's first start: a notice in the window, not an
      // error; the next refresh looks again.
      FModel->Clear();
      FRefreshError.clear();
      FNoDatabase->setVisible(true);
    } catch (const std::exception& e) {
      error = e.what();
      FQuery1.Close();
      FModel->Clear();
      // A broken connection is opened afresh by the next tick.
      FDB.Close();
    }
  }
  std::string logError;
  try {
    FHooks.RefreshLog();
  } catch (const std::exception& e) {
    logError = e.what();
  }
  if (!error.empty()) FDialogs->ReportOnce(FRefreshError, error);
  if (!logError.empty()) FHooks.LogError(logError);
}

void TClientList::SetCurrentRow(int Row) {
  if (Row < 0) {
    FGrid->selectionModel()->clearCurrentIndex();
    FGrid->clearSelection();
    return;
  }
  const QModelIndex index = FModel->index(Row, 0);
  FGrid->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  FGrid->scrollTo(index);
}

void TClientList::Timer1Timer() {
  // On a list that could not be read, the row to select again stays pending.
  if (FModel->Loaded()) FLastSelected = CurrentRow() >= 0 ? CurrentId() : 0;
  RefreshDevices();
}

void TClientList::CurrentRowChanged() {
  if (FDisableRefreshMemo) return;
  try {
    FHooks.RefreshLog();
  } catch (const std::exception& e) {
    FHooks.LogError(e.what());
  }
}

void TClientList::SortByColumn(int Column) {
  const std::string field = TClientsModel::ColumnField(Column);
  if (field.empty()) return;
  FSortField = field;
  FGrid->horizontalHeader()->setSortIndicator(Column, Qt::AscendingOrder);
  FLastSelected = 0;
  RefreshDevices();
}

int TClientList::CurrentRow() const {
  const QModelIndex current = FGrid->selectionModel()->currentIndex();
  return current.isValid() ? current.row() : -1;
}

std::string TClientList::CurrentClientId() const {
  return FModel->FieldText(CurrentRow(), "ClientId");
}

int64_t TClientList::CurrentId() const { return FModel->FieldInteger(CurrentRow(), "Id"); }

}  // namespace console
