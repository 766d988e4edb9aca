#pragma once
// TVarnekForm: the console's main window. A tool bar, the info bar, the grid
// of every row of table `clients` (re-read every 10 seconds, keeping the
// selected row by Id) and the selected terminal's log below a splitter.

#include <QLabel>
#include <QMainWindow>
#include <QPoint>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/ClientList.h"
#include "console/ConsoleDialogs.h"
#include "console/InfoLabels.h"
#include "console/LogTail.h"
#include "console/ServiceControl.h"
#include "console/dsPipes.h"
#include "platform/db/Database.h"

class QAction;
class QPlainTextEdit;
class QTableView;
class QToolBar;
class QFrame;
class QProgressBar;
class TSplitter;

namespace console {
class TClientsModel;
}

// A grid cell: column X and row Y, the record-number column and the title
// row counting as 0.
struct TGridCoord {
  int X = -1;
  int Y = -1;
  bool operator==(const TGridCoord&) const = default;
};

struct TVarnekFormOptions {
  // The notices; null shows the message boxes.
  std::shared_ptr<TConsoleDialogs> Dialogs;
  // The single-instance lock's name.
  std::string InstanceName = "QuillonStendarConfigure";
  // The service program run to install the service; empty: Stendar4 beside the console.
  std::string ServiceProgram;
  // Whether installing needs no rights asked for; unset: when the console runs as root.
  std::optional<bool> RunsAsAdmin;
  // The systemctl program; empty: $STENDAR_SYSTEMCTL, else the one on PATH.
  std::string SystemctlPath;
  // The service's account, which gets the data folders the console makes as root.
  std::string ServiceAccount = "stendar";
};

class TVarnekForm : public QMainWindow {
  std::shared_ptr<TConsoleDialogs> FDialogs;
  // The grid's rows and the connection to clients.abs.
  console::TClientList FList;

 public:
  explicit TVarnekForm(TVarnekFormOptions Options = {}, QWidget* parent = nullptr);
  ~TVarnekForm() override;

  // Re-reads the list, selects the remembered row again, reloads the log.
  void RefreshDevices() { FList.RefreshDevices(); }
  // Fills the info bar and shows it; the action text is shown when not empty.
  void ShowInfo(const std::string& Text, const std::string& ActionText,
                std::function<void()> Handler);
  // Loads the current row's log into eClientLog when it changed.
  void RefreshClientLog();
  // Appends "yyyy-mm-dd hh:nn:ss: " + Text to the current row's log.
  void AddClientLog(const std::string& Text);

  // Events, public so that tests can drive them as the window does.
  void FormShow();
  void FormClose();
  void Timer1Timer() { FList.Timer1Timer(); }
  void eClientsTitleClick(int Column) { FList.SortByColumn(Column); }
  // Pos in eClients' own coordinates.
  void eClientsMouseMove(QPoint Pos);

  // The current row (-1 without one) and its ClientId and Id.
  int CurrentRow() const { return FList.CurrentRow(); }
  std::string CurrentClientId() const { return FList.CurrentClientId(); }
  int64_t CurrentId() const { return FList.CurrentId(); }

  // Folders and files the window works with.
  const std::string& DataFolder() const { return FDataFolder; }
  const std::string& ClientsFolder() const { return FClientsFolder; }
  const std::string& IniFileName() const { return FIniFileName; }
  std::string SettingsFileName() const { return FDataFolder + "Stendar4.ini"; }
  std::string DatabaseFileName() const { return FDataFolder + "clients.abs"; }
  // The log file of a ClientId; "" when the ClientId is not one folder name.
  std::string ClientLogFileName(const std::string& ClientId) const;

  const std::string& SortField() const { return FList.SortField(); }
  TGridCoord OldGridCoord() const { return FOldGridCoord; }
  // True after a second start was refused: the window closes without saving.
  bool Terminated() const { return FTerminated; }
  // How many times another start brought this window to the front.
  int Activations() const { return FActivations; }
  console::TClientsModel* Model() const { return FModel; }

  // Components (the window's published parts).
  QToolBar* ToolBar1 = nullptr;
  QAction* acSettings = nullptr;
  QAction* acManageClients = nullptr;
  QAction* acEditClient = nullptr;
  QAction* acUnregisterClient = nullptr;
  QAction* acOpenFolder = nullptr;
  QAction* acOpenToTerminalFolder = nullptr;
  QAction* acOpenFromTerminalFolder = nullptr;
  QAction* acReset = nullptr;
  QAction* acClearLog = nullptr;
  QAction* acInfo = nullptr;
  QFrame* pInfo = nullptr;
  QLabel* imgInfo = nullptr;
  QLabel* lblInfo = nullptr;
  // Runs while a step on the service is under way.
  QProgressBar* pbService = nullptr;
  TActionLabel* lblAction = nullptr;
  // Shown while the service has not created the clients database.
  QLabel* lblNoDatabase = nullptr;
  QTableView* eClients = nullptr;
  TSplitter* Splitter1 = nullptr;
  QPlainTextEdit* eClientLog = nullptr;
  QTimer Timer1;

  // The one-row live query for edits of a row.
  db::TQuery& FQuery2{FList.RowQuery()};

  // --- service control (TServiceControl, observed by the window) ---
  // Each asks the service control to start its step and returns at once; a
  // request while a step runs is refused. The info bar follows the steps.
  void UpdateServerStatus();
  // "Configuration has changed..." with the link "Restart server", kept
  // until the next restart or status check.
  void ShowRestartNotice();
  void RunServer();
  void InstallServer();
  void RestartServer();
  TServiceControl& Service() const { return *FService; }

  // --- row actions (ClientActions.cpp) ---
  // Opens FQuery2 on the current row by Id; True when the row is there.
  bool OpenClientRecord();
  void acEditClientExecute();
  void acUnregisterClientExecute();
  void acOpenFolderExecute();
  void acOpenToTerminalFolderExecute();
  void acOpenFromTerminalFolderExecute();
  void acResetExecute();
  void acClearLogExecute();

  // --- settings and client programs (SettingsActions.cpp) ---
  void acSettingsExecute();
  void acManageClientsExecute();
  void acInfoExecute();

  static constexpr int kRefreshIntervalMs = 10000;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateComponents();
  void CreateActions();
  void FormCreate();
  void SetLogHeight(int Height);
  // The designed width, widened to fit the title and the column's usual text.
  int FittedColumnWidth(int Column) const;
  // A column's width as stored; the last column stretches beyond its own.
  int ColumnWidth(int Column) const;
  // The window's default width: the grid's columns fit when the screen allows.
  void FitWidthToGrid();
  void SetColumnWidth(int Column, int Width);
  void HideGridHint();
  void BringToFront();
  void ClearLogView();
  // Runs a handler the way the window library runs an event: an error is
  // shown by its message, never thrown into the event loop.
  void Guarded(const std::function<void()>& Handler);

  // Binds the row and service actions to their handlers and enables them.
  void ConnectActions();
  bool OpenClientRecordById(int64_t Id);
  // Opens FQuery2 on the row Id on the connection as it is open (inside a transaction).
  bool ReadClientRecord(int64_t Id);
  // Raises a clear error unless ClientId is one folder name.
  static void RequireFolderName(const std::string& ClientId);
  void OpenTerminalFolder(const char* Field, const char* What);
  // Empties the rows of Ids (one transaction) and deletes their logs.
  void UnregisterRows(const std::vector<std::pair<int64_t, std::string>>& Rows);

  // Shows the service control's step or, when none runs, the state it found.
  void ShowServiceState();

  std::string FInstanceName;
  TServiceControl* FService = nullptr;  // a child of the window
  bool FRestartNotice = false;
  std::unique_ptr<TPipeServer> FPipeServer;  // never assigned: no pipe is served
  console::TClientsModel* FModel = nullptr;
  std::string FDataFolder;
  std::string FClientsFolder;
  std::string FAppsFolder;
  std::string FIniFileName;
  std::string FServiceAccount;
  TGridCoord FOldGridCoord;
  int FLastColumnWidth = 0;
  QString FGridHint;
  bool FGridShowHint = false;
  bool FShown = false;
  bool FTerminated = false;
  bool FActivationRegistered = false;
  int FActivations = 0;
  std::string FLogError;  // the log view's error last shown, until a load succeeds

  // What the log view shows, read on from where the last read ended.
  console::TLogTail FLogTail;

 public:
  // The grid's tooltip text and whether it shows (for tests).
  const QString& GridHint() const { return FGridHint; }
  bool GridShowHint() const { return FGridShowHint; }
};
