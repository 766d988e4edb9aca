// The console's main window: its parts, its life cycle, the info bar, the
// service state, the log view and the grid's tooltips (the list is in
// ClientList.cpp, the actions in ClientActions.cpp and SettingsActions.cpp).

#include "console/FMainConfigure.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTextCursor>
#include <QToolBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

#include "console/ClientsModel.h"
#include "console/DataFolders.h"
#include "console/ExtControls.h"
#include "console/ImageLists.h"
#include "console/LogTail.h"
#include "lib/dsFileUtils.h"
#include "lib/dsIniUtils.h"
#include "lib/dsUtils.h"
#include "lib/gui/dsIniUtilsForms.h"
#include "lib/gui/dsMsgBox.h"
#include "platform/rtl/Cp1250.h"
#include "platform/files/Paths.h"
#include "platform/files/PrivateProfile.h"

namespace {

constexpr const char* kAlreadyRunning = "Quillon Stendar Configure is already running.";
constexpr int kDefaultLogHeight = 152;
constexpr int kDesignWidth = 1126;
constexpr int kDesignHeight = 652;
// What a window manager's frame may take of the screen's width.
constexpr int kWindowFrameAllowance = 16;
// The info bar grows to this many lines; a longer text is whole in its tooltip.
constexpr int kInfoLines = 4;

QFont PixelFont(const char* family, int pixels, QFont::StyleHint hint = QFont::SansSerif) {
  QFont font{QString::fromLatin1(family)};
  font.setStyleHint(hint);
  font.setPixelSize(pixels);
  return font;
}

}  // namespace

// If Options gives no Dialogs, a default TConsoleDialogs is made. FList gets two callbacks: one
// refreshes the log view, the other reports a log error through ReportOnce with FLogError.
TVarnekForm::TVarnekForm(TVarnekFormOptions Options, QWidget* parent)
    : QMainWindow(parent),
      FDialogs(Options.Dialogs ? Options.Dialogs : std::make_shared<TConsoleDialogs>()),
      FList(FDialogs,
            {[this] { RefreshClientLog(); },
             [this](const std::string& Message) { FDialogs->ReportOnce(FLogError, Message); }}),
      FInstanceName(Options.InstanceName),
      FServiceAccount(Options.ServiceAccount) {
  // FService exists before CreateComponents and FormCreate, because ShowInfo and ShowServiceState
  // read it.
  FService = new TServiceControl(
      {Options.SystemctlPath, Options.ServiceProgram, Options.RunsAsAdmin}, this);
  connect(FService, &TServiceControl::Changed, this, [this] { ShowServiceState(); });
  connect(FService, &TServiceControl::Failed, this,
          [this](const QString& Message) { FDialogs->Error(Message.toStdString()); });
  CreateComponents();
  ConnectActions();
  FormCreate();
}

TVarnekForm::~TVarnekForm() {
  // FormDestroy: no more activation requests for a window that is gone.
  if (FActivationRegistered) ds::SetActivationHandler(FInstanceName, {});
  // The service control goes first: nothing of it outlives the window's parts.
  delete FService;
  // Deleting a QObject child also takes it out of its parent's children, so the window's own
  // teardown does not delete it again.
  FService = nullptr;
}

// --- building the window -----------------------------------------------------

void TVarnekForm::CreateActions() {
  const std::vector<QIcon> images = console::ToolBarImages();
  auto make = [&](QAction*& action, const char* name, int image, const char* hint) {
    // at() throws if the toolbar images are fewer than an index used below.
    action = new QAction(images.at(static_cast<size_t>(image)), QString::fromLatin1(hint), this);
    action->setObjectName(QString::fromLatin1(name));
    action->setToolTip(QString::fromLatin1(hint));
    action->setEnabled(false);  // built with the row, settings and about actions
  };
  make(acSettings, "acSettings", 0, "Settings");
  make(acManageClients, "acManageClients", 10, "Manage Quillon clients");
  make(acEditClient, "acEditClient", 2, "Edit client");
  make(acUnregisterClient, "acUnregisterClient", 3, "Unregister client");
  make(acOpenFolder, "acOpenFolder", 4, "Open client folder");
  make(acOpenToTerminalFolder, "acOpenToTerminalFolder", 7, "Open to terminal folder");
  make(acOpenFromTerminalFolder, "acOpenFromTerminalFolder", 8, "Open from terminal folder");
  make(acReset, "acReset", 9, "Reset client uploads");
  make(acClearLog, "acClearLog", 5, "Clear client log");
  make(acInfo, "acInfo", 6, "Info");

  ToolBar1 = new QToolBar(this);
  ToolBar1->setObjectName("ToolBar1");
  ToolBar1->setMovable(false);
  ToolBar1->setFloatable(false);
  ToolBar1->setIconSize(QSize(24, 24));
  ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
  struct Button {
    QAction* action;
    const char* name;
    bool separatorAfter;
  };
  // The order of this table is the order of the buttons. separatorAfter places a separator after
  // the button that carries it.
  const Button buttons[] = {
      {acSettings, "btnSettings", false},
      {acManageClients, "ToolButton2", true},
      {acEditClient, "btnEditClient", false},
      {acUnregisterClient, "btnUnregisterClient", true},
      {acOpenFolder, "btnOpenFolder", false},
      {acOpenToTerminalFolder, "btnOpenToTerminalFolder", false},
      {acOpenFromTerminalFolder, "btnOpenFromTerminalFolder", true},
      {acReset, "btnReset", false},
      {acClearLog, "btnClearLog", true},
      {acInfo, "ToolButton1", false},
  };
  for (const Button& b : buttons) {
    ToolBar1->addAction(b.action);
    // The button widget exists only after addAction, so it is looked up afterwards to get its name
    // and its fixed 32 by 32 size.
    QWidget* button = ToolBar1->widgetForAction(b.action);
    button->setObjectName(QString::fromLatin1(b.name));
    button->setFixedSize(32, 32);
    if (b.separatorAfter) ToolBar1->addSeparator();
  }
  addToolBar(Qt::TopToolBarArea, ToolBar1);
}

void TVarnekForm::CreateComponents() {
  setObjectName("VarnekForm");
  setWindowTitle("Varnek 4");
  setFont(PixelFont("MS Shell Dlg 2", 13));
  CreateActions();

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  pInfo = new QFrame(central);
  pInfo->setObjectName("pInfo");
  pInfo->setMinimumHeight(30);
  // Minimum lets the bar grow past 30 pixels as lblInfo wraps, up to kInfoLines lines.
  pInfo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);  // grows with its text
  pInfo->setAutoFillBackground(true);
  QPalette infoPalette = pInfo->palette();
  infoPalette.setColor(QPalette::Window, infoPalette.color(QPalette::ToolTipBase));
  pInfo->setPalette(infoPalette);
  pInfo->setFont(PixelFont("Tahoma", 13));
  auto* infoLayout = new QHBoxLayout(pInfo);
  infoLayout->setContentsMargins(7, 7, 7, 7);
  infoLayout->setSpacing(0);
  imgInfo = new QLabel(pInfo);
  imgInfo->setObjectName("imgInfo");
  imgInfo->setFixedSize(16, 16);
  imgInfo->setPixmap(console::InfoImage());
  lblInfo = new TWrapLabel(pInfo);
  lblInfo->setObjectName("lblInfo");
  lblInfo->setContentsMargins(5, 0, 0, 0);
  lblInfo->setStyleSheet("color: navy;");
  lblInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Example: with a line spacing of 16, the label is at most 64 pixels high. Longer text is cut,
  // and the whole text is shown in its tooltip.
  lblInfo->setMaximumHeight(lblInfo->fontMetrics().lineSpacing() * kInfoLines);
  pbService = new QProgressBar(pInfo);
  pbService->setObjectName("pbService");
  pbService->setRange(0, 0);  // busy: no known end
  pbService->setTextVisible(false);
  pbService->setFixedSize(80, 12);
  pbService->setVisible(false);
  lblAction = new TActionLabel(pInfo);
  lblAction->setObjectName("lblAction");
  lblAction->setContentsMargins(5, 0, 0, 0);
  lblAction->setStyleSheet("color: navy; text-decoration: underline;");
  lblAction->setCursor(Qt::PointingHandCursor);
  lblAction->setVisible(false);
  infoLayout->addWidget(imgInfo, 0, Qt::AlignTop);
  infoLayout->addWidget(lblInfo);
  infoLayout->addSpacing(8);
  infoLayout->addWidget(pbService, 0, Qt::AlignTop);
  infoLayout->addWidget(lblAction, 0, Qt::AlignTop);
  infoLayout->addStretch(1);
  pInfo->setVisible(false);  // until ShowInfo

  lblNoDatabase = new QLabel(central);
  lblNoDatabase->setObjectName("lblNoDatabase");
  lblNoDatabase->setWordWrap(true);
  lblNoDatabase->setContentsMargins(8, 8, 8, 8);
  lblNoDatabase->setVisible(false);

  eClients = new QTableView(central);
  eClients->setObjectName("eClients");
  // The model is set before the width loop below, because the loop takes its count from
  // columnCount.
  FModel = new console::TClientsModel(this);
  FModel->SetPlatformImages(console::PlatformImages());
  eClients->setModel(FModel);
  eClients->setSelectionBehavior(QAbstractItemView::SelectRows);
  eClients->setSelectionMode(QAbstractItemView::SingleSelection);
  eClients->setEditTriggers(QAbstractItemView::NoEditTriggers);
  eClients->setTabKeyNavigation(false);
  eClients->setWordWrap(false);
  eClients->setMouseTracking(true);
  eClients->setIconSize(QSize(16, 16));
  eClients->verticalHeader()->setDefaultSectionSize(20);
  eClients->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  eClients->verticalHeader()->setMinimumWidth(36);
  QHeaderView* titles = eClients->horizontalHeader();
  titles->setSectionsClickable(true);
  titles->setHighlightSections(false);
  titles->setSortIndicatorShown(true);
  titles->setStretchLastSection(true);  // no blank band right of the last column
  titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  titles->setMouseTracking(true);
  titles->setSortIndicator(2, Qt::AscendingOrder);  // ClientName, designed so
  for (int i = 0; i < FModel->columnCount(); ++i) SetColumnWidth(i, FittedColumnWidth(i));
  // The viewport, the header's viewport and the header itself all go through eventFilter, so moves
  // and tooltips anywhere on the grid feed the grid hint.
  eClients->viewport()->installEventFilter(this);
  titles->viewport()->installEventFilter(this);
  titles->installEventFilter(this);

  eClientLog = new QPlainTextEdit(central);
  eClientLog->setObjectName("eClientLog");
  eClientLog->setReadOnly(true);
  eClientLog->setFrameShape(QFrame::NoFrame);
  eClientLog->setFont(PixelFont("Courier New", 13, QFont::Monospace));
  eClientLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  eClientLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  eClientLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  eClientLog->setFixedHeight(kDefaultLogHeight);

  // alBottom: dragging the bar up makes the log taller and the client grid gives up the space.
  Splitter1 = new TSplitter(TAlign::alBottom, eClientLog, eClients, central);
  Splitter1->setObjectName("Splitter1");

  layout->addWidget(pInfo);
  layout->addWidget(lblNoDatabase);
  // Only the grid has a stretch factor. The log keeps its fixed height, and the grid takes what is
  // left.
  layout->addWidget(eClients, 1);
  layout->addWidget(Splitter1);
  layout->addWidget(eClientLog);
  setCentralWidget(central);
  resize(kDesignWidth, kDesignHeight);

  connect(eClients, &QAbstractItemView::doubleClicked, this, [this] { acEditClient->trigger(); });
  connect(titles, &QHeaderView::sectionClicked, this,
          [this](int section) { Guarded([&] { eClientsTitleClick(section); }); });
  connect(eClients->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { FList.CurrentRowChanged(); });
  Timer1.setInterval(kRefreshIntervalMs);
  // Each refresh goes through Guarded, so an exception from one tick is reported and the timer
  // keeps running.
  connect(&Timer1, &QTimer::timeout, this, [this] { Guarded([&] { Timer1Timer(); }); });
  Timer1.start();
}

void TVarnekForm::FormCreate() {
  ds::ShowButtonGlyphs = false;
  // ds::SpecialFolder(35) is used with a trailing delimiter as the base for MakeDataFolders.
  const std::string appData = platform::IncludeTrailingPathDelimiter(ds::SpecialFolder(35));
  FDataFolder = ds::CommonAppDataDir(ds::DataSubDir);
  FClientsFolder = FDataFolder + "Clients/";
  FAppsFolder = FDataFolder + "Apps/";
  FIniFileName = ds::GetIniFileName(ds::DataSubDir);
  // FList is given the model, the grid, the no-database label and the database file before the
  // label text and the first OpenDatabase.
  FList.SetView(FModel, eClients, lblNoDatabase, DatabaseFileName());
  lblNoDatabase->setText(QString::fromStdString(
      "The service has not created the clients database " + DatabaseFileName() +
      " yet: start Stendar4. Its terminals are listed here at the next refresh after that."));
  // KeepFilesForService is set up before MakeDataFolders, so files the console rewrites there as
  // root go to the service's account.
  console::KeepFilesForService(FServiceAccount);
  console::MakeDataFolders(appData, ds::DataSubDir, {"Uploads", "Clients", "Apps"},
                           FServiceAccount);
  const auto& columns = console::GridColumns();
  for (size_t i = 0; i < columns.size(); ++i) {
    const int column = static_cast<int>(i);
    // The default is the fitted width, so a column missing from the ini keeps its fitted width. A
    // stored negative width is ignored.
    const int width = ds::IniReadInteger(SettingsFileName(), "Columns", columns[i].FieldName,
                                         ColumnWidth(column));
    if (width >= 0) SetColumnWidth(column, width);
  }
  // The window is widened only after the stored widths are applied, so it fits the columns as they
  // were saved.
  FitWidthToGrid();
  // A database that cannot be opened now is opened by the next refresh.
  try {
    // Errors are swallowed here.
    FList.OpenDatabase();
  } catch (const std::exception&) {
  }
}

int TVarnekForm::FittedColumnWidth(int Column) const {
  const console::TGridColumn& design = console::GridColumns().at(static_cast<size_t>(Column));
  // The title, also while it carries the sort marker: grown until the label
  // area the style leaves beside the marker holds the whole caption.
  const QHeaderView* titles = eClients->horizontalHeader();
  QStyleOptionHeader header;
  header.initFrom(titles);
  header.state |= QStyle::State_Horizontal;
  header.orientation = Qt::Horizontal;
  header.sortIndicator = QStyleOptionHeader::SortDown;
  header.text = QString::fromUtf8(design.Title);
  const int caption = titles->fontMetrics().horizontalAdvance(header.text);
  int width = design.Width;
  // Example: a caption of 80 pixels in a 60-pixel column whose label area is 44 grows to 96. The
  // label area is measured again, up to four times, until the caption fits.
  for (int i = 0; i < 4; ++i) {
    header.rect = QRect(0, 0, width, std::max(titles->height(), titles->sizeHint().height()));
    const int room =
        titles->style()->subElementRect(QStyle::SE_HeaderLabel, &header, titles).width();
    if (room >= caption) break;
    width += caption - room;
  }
  // The widest usual cell text as the grid paints it (margins and the grid line included).
  if (design.Sample != nullptr) {
    QStyleOptionViewItem option;
    option.initFrom(eClients);
    option.font = eClients->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.text = QString::fromUtf8(design.Sample);
    option.features = QStyleOptionViewItem::HasDisplay;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    const QSize cell =
        eClients->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), eClients);
    // The column is widened to the sample only if the sample is wider. The extra pixel covers the
    // grid line when grid lines are shown.
    width = std::max(width, cell.width() + (eClients->showGrid() ? 1 : 0));
  }
  return width;
}

void TVarnekForm::FitWidthToGrid() {
  // Wide enough for every column beside the record numbers and the scroll
  // bar, as far as the screen allows; never narrower than designed.
  int columns = 0;
  for (int i = 0; i < FModel->columnCount(); ++i) columns += ColumnWidth(i);
  const QHeaderView* numbers = eClients->verticalHeader();
  // Example: columns 1200, record numbers 36, frame 2, scroll bar 17, plus 2 gives 1257. On a
  // screen 1280 wide the room is 1264, so the window becomes 1257 wide. It is never narrower than
  // 1126.
  const int needed = columns + std::max(numbers->minimumWidth(), numbers->sizeHint().width()) +
                     2 * eClients->frameWidth() +
                     eClients->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, eClients) +
                     2;
  int room = needed;
  if (screen() != nullptr) room = screen()->availableGeometry().width() - kWindowFrameAllowance;
  resize(std::max(kDesignWidth, std::min(needed, room)), height());
}

int TVarnekForm::ColumnWidth(int Column) const {
  // The last column's own width, not what it stretches to.
  if (Column == FModel->columnCount() - 1) return FLastColumnWidth;
  return eClients->horizontalHeader()->sectionSize(Column);
}

void TVarnekForm::SetColumnWidth(int Column, int Width) {
  // Stored here so that ColumnWidth and the ini hold the set width, not the stretched one.
  if (Column == FModel->columnCount() - 1) FLastColumnWidth = Width;
  eClients->horizontalHeader()->resizeSection(Column, Width);
}

// --- life cycle ----------------------------------------------------------------

void TVarnekForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // FormShow runs on the first show only. Later shows, such as after a restore from minimized,
  // skip it.
  if (FShown) return;
  FShown = true;
  Guarded([&] { FormShow(); });
}

void TVarnekForm::FormShow() {
  bool running = false;
  try {
    // The check for another instance comes first. Everything after it is skipped when another
    // console holds the lock.
    running = ds::IsAlreadyRunning(FInstanceName);
  } catch (const std::exception& e) {
    // Without a lock the console still works; only a second start goes unnoticed.
    FDialogs->Error(e.what());
  }
  if (running) {
    FTerminated = true;
    Timer1.stop();
    FDialogs->Info(kAlreadyRunning);
    ds::ActivatePrevInstance(FInstanceName);
    // Quitting is queued, so it happens after showEvent and the Info dialog have returned to the
    // event loop.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    return;
  }
  if (!FActivationRegistered) {
    // The handler holds a QPointer to the window. A request that arrives after the window is gone
    // finds it null and does nothing.
    QPointer<TVarnekForm> self(this);
    FActivationRegistered = ds::SetActivationHandler(FInstanceName, [self] {
      // Runs on the listener's thread: hand it to the window's own.
      QMetaObject::invokeMethod(
          qApp,
          [self] {
            if (self) self->BringToFront();
          },
          Qt::QueuedConnection);
    });
  }

  // The ini's folder is the data folder.
  console::MakeDataFolders(ds::SpecialFolder(35), ds::DataSubDir, {}, FServiceAccount);
  // The placement is loaded before SetLogHeight, so the log height is cut to the restored window
  // height.
  ds::LoadFormPlacement(this, FIniFileName);
  SetLogHeight(ds::IniReadInteger(FIniFileName, "Saved", "LogHeight", eClientLog->height()));
  UpdateServerStatus();
  RefreshDevices();
}

void TVarnekForm::closeEvent(QCloseEvent* event) {
  // A step on the service still waited for is left to systemd.
  FService->Abandon();
  Guarded([&] { FormClose(); });
  QMainWindow::closeEvent(event);
}

void TVarnekForm::FormClose() {
  if (FTerminated || !FShown) return;  // a refused second start keeps the first one's files
  // Every write is tried; what failed is told once, one line per file and reason.
  std::vector<std::string> failed;
  auto check = [&failed](bool written) {
    if (written) return;
    // Writes that fail with the same reason are told once. Example: two failed writes to one ini
    // that give the same ProfileWriteError add a single line.
    const std::string why = platform::ProfileWriteError();
    if (std::find(failed.begin(), failed.end(), why) == failed.end()) failed.push_back(why);
  };
  check(ds::SaveFormPlacement(this, FIniFileName));
  check(ds::IniWriteInteger(FIniFileName, "Saved", "LogHeight", eClientLog->height()));
  const auto& columns = console::GridColumns();
  for (size_t i = 0; i < columns.size(); ++i) {
    // Widths go to SettingsFileName under "Columns", keyed by each column's field name. This is
    // read back by FormCreate.
    check(ds::IniWriteInteger(SettingsFileName(), "Columns", columns[i].FieldName,
                              ColumnWidth(static_cast<int>(i))));
  }
  if (failed.empty()) return;
  std::string message = "The window's placement and column widths were not saved.";
  for (const std::string& why : failed) message += "\n" + why;
  FDialogs->Error(message);
}

void TVarnekForm::SetLogHeight(int Height) {
  // A stored height that no longer fits the window is cut to what does. A
  // window just maximized may not have its new size yet: it gets its screen's.
  int room = height();
  if (isMaximized() && screen() != nullptr) {
    room = std::max(room, screen()->availableGeometry().height());
  }
  // At least 150 pixels of the window are kept for the rest of it. Example: a window 652 high lets
  // the log be at most 502, so a stored 600 becomes 502 and a stored -20 becomes 0.
  const int most = std::max(0, room - 150);
  eClientLog->setFixedHeight(std::clamp(Height, 0, std::max(most, 0)));
}

void TVarnekForm::BringToFront() {
  // Counts every activation brought here by another start of the console.
  ++FActivations;
  // A minimized window is restored before it is raised, since raising alone would leave it
  // minimized.
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

// --- info bar --------------------------------------------------------------------

void TVarnekForm::ShowInfo(const std::string& Text, const std::string& ActionText,
                           std::function<void()> Handler) {
  const QString text = QString::fromStdString(Text);
  lblInfo->setText(text);
  lblInfo->setToolTip(text);
  lblAction->setText(QString::fromStdString(ActionText));
  lblAction->setVisible(!ActionText.empty());
  // The action runs through Guarded, so its exceptions are reported. A null Handler leaves the
  // link without a click handler.
  lblAction->OnClick = Handler ? [this, Handler] { Guarded(Handler); } : std::function<void()>();
  // No second step on the service while one runs.
  lblAction->setEnabled(!FService->Busy());
  // The first call to ShowInfo is what makes the info bar appear.
  pInfo->setVisible(true);
}

// --- the service -------------------------------------------------------------------

void TVarnekForm::ShowServiceState() {
  using TStep = TServiceControl::TStep;
  const TStep step = FService->Step();
  // The busy bar is shown only while a step on the service runs.
  pbService->setVisible(step != TStep::None);
  switch (step) {
    case TStep::Checking:
      return ShowInfo("Checking the server's state...", "", nullptr);
    case TStep::Starting:
      return ShowInfo("Starting the server...", "", nullptr);
    case TStep::Restarting:
      return ShowInfo("Restarting the server...", "", nullptr);
    case TStep::Installing:
      return ShowInfo("Installing the server...", "", nullptr);
    case TStep::None:
      break;
  }
  // The order of checks decides what is shown. A running step comes first, then the restart
  // notice, then a failed check, then the service's status.
  if (FRestartNotice) {
    return ShowInfo("Configuration has changed, restart server for changes to take effect.",
                    "Restart server", [this] { RestartServer(); });
  }
  if (!FService->CheckError().empty()) {
    return ShowInfo("The server's state could not be checked: " + FService->CheckError(), "",
                    nullptr);
  }
  switch (FService->Status()) {
    case TMyServiceStatus::ssNotInstalled:
      return ShowInfo("Server not found.", "Install and run the server",
                      [this] { InstallServer(); });
    case TMyServiceStatus::ssNotRunning:
      // Example: a retry note gives "Server not running: " followed by the note and a full stop.
      if (!FService->RetryNote().empty()) {
        return ShowInfo("Server not running: " + FService->RetryNote() + ".", "Run the server",
                        [this] { RunServer(); });
      }
      return ShowInfo("Server not running.", "Run the server", [this] { RunServer(); });
    case TMyServiceStatus::ssRunning:
      return ShowInfo("Server running", "", nullptr);
  }
}

void TVarnekForm::ShowRestartNotice() {
  FRestartNotice = true;
  ShowServiceState();
}

void TVarnekForm::UpdateServerStatus() {
  // Any pending restart notice is dropped before the service is checked again.
  FRestartNotice = false;
  // Only when Check returns false is the state shown from here.
  if (!FService->Check()) ShowServiceState();
}

void TVarnekForm::RunServer() { FService->Run(); }

void TVarnekForm::InstallServer() { FService->Install(); }

void TVarnekForm::RestartServer() {
  // The notice stays if Restart returns false.
  if (FService->Restart()) FRestartNotice = false;
}

// --- log view --------------------------------------------------------------------

std::string TVarnekForm::ClientLogFileName(const std::string& ClientId) const {
  // A ClientId that IsValidName rejects gives an empty name, and callers take that as no log.
  if (!platform::IsValidName(ClientId)) return "";
  return FClientsFolder + ClientId + "/log.txt";
}

void TVarnekForm::ClearLogView() {
  eClientLog->clear();
  FLogTail.Reset();
}

void TVarnekForm::RefreshClientLog() {
  const std::string clientId = CurrentClientId();
  // A ClientId that is not one folder name has no log: nothing outside "Clients" is read.
  const std::string path = ClientLogFileName(clientId);
  // When there is no log, the view and any log error are cleared, so the next error is reported
  // again.
  if (path.empty() || !platform::FileExists(path)) {
    ClearLogView();
    FLogError.clear();
    return;
  }
  using TChange = console::TLogTail::TChange;
  TChange change;
  try {
    // The path is given relative to the data folder as a TSafePath and read by FLogTail. Its
    // result says whether the text replaces the view, adds to it or leaves it unchanged.
    change = FLogTail.Read(platform::TSafePath(FDataFolder, "Clients/" + clientId + "/log.txt"));
  } catch (const std::exception&) {
    ClearLogView();  // never another terminal's log under this one
    // The error is passed on to the caller after the view is emptied.
    throw;
  }
  FLogError.clear();
  if (change == TChange::Unchanged) return;  // the memo and its scroll position stay
  const QString text = QString::fromStdString(FLogTail.Text());
  // Repaints are held off until the text is in place, and then the view scrolls to its last line.
  eClientLog->setUpdatesEnabled(false);
  if (change == TChange::Replaced) {
    eClientLog->setPlainText(text);
  } else {
    QTextCursor end(eClientLog->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
  }
  eClientLog->setUpdatesEnabled(true);
  QScrollBar* bar = eClientLog->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void TVarnekForm::AddClientLog(const std::string& Text) {
  const std::string clientId = CurrentClientId();
  const std::string path = ClientLogFileName(clientId);
  if (path.empty()) {
    // An invalid id is refused instead of writing anywhere.
    throw rtl::Exception("'" + clientId + "' is not a valid client folder name");
  }
  // Never through a link; the service writes on in a log the console began.
  console::AppendForService(
      platform::TSafePath(FDataFolder, "Clients/" + clientId + "/log.txt"),
      platform::Utf8ToCp1250(rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", rtl::Now()) + ": " + Text) +
          "\r\n",
      FServiceAccount);
}

// --- tooltips --------------------------------------------------------------------

void TVarnekForm::HideGridHint() {
  FGridShowHint = false;
  FGridHint.clear();
  QToolTip::hideText();
}

void TVarnekForm::eClientsMouseMove(QPoint Pos) {
  // Until the model is loaded, no hint is computed and the last cell is kept.
  if (!FModel->Loaded()) return;
  // The cell under Pos, the record numbers and the titles counting as 0.
  const QHeaderView* titles = eClients->horizontalHeader();
  const QHeaderView* numbers = eClients->verticalHeader();
  const QPoint origin = eClients->viewport()->geometry().topLeft();
  TGridCoord cell;
  // Positions are in grid coordinates. Left of or above the viewport falls on the record numbers
  // or the titles, which count as 0. Positions outside both count as -1.
  const int vx = Pos.x() - origin.x(), vy = Pos.y() - origin.y();
  if (Pos.x() < origin.x()) {
    cell.X = Pos.x() >= numbers->geometry().left() ? 0 : -1;
  } else {
    const int column = titles->logicalIndexAt(vx);
    // Example: the third column (index 2) gives X 3. A point past the last column gives -1.
    cell.X = column >= 0 ? column + 1 : -1;
  }
  if (Pos.y() < origin.y()) {
    cell.Y = Pos.y() >= titles->geometry().top() ? 0 : -1;
  } else {
    const int row = numbers->logicalIndexAt(vy);
    cell.Y = row >= 0 ? row + 1 : -1;
  }
  // Moving within the same cell keeps the shown tooltip, so it does not flicker.
  if (cell == FOldGridCoord) return;
  FOldGridCoord = cell;

  const int columns = FModel->columnCount();
  // Y runs from 0 (the titles) to rowCount. Example: with 5 rows, Y 1 to 5 are the rows, and the
  // record-number column (X 0) is never valid.
  const bool valid =
      cell.X >= 1 && cell.X <= columns && cell.Y >= 0 && cell.Y < FModel->rowCount() + 1;
  const std::string field = valid ? console::TClientsModel::ColumnField(cell.X - 1) : "";
  if (field.empty()) {
    HideGridHint();
    return;
  }
  if (cell.Y == 0) {
    const QString caption =
        FModel->headerData(cell.X - 1, Qt::Horizontal, Qt::DisplayRole).toString();
    // The hint is reset only when the caption differs, so moving along one title keeps the shown
    // tooltip.
    if (FGridHint != caption) {
      QToolTip::hideText();
      FGridHint = caption;
      FGridShowHint = !caption.isEmpty();
    }
    return;
  }
  QToolTip::hideText();
  // The text comes from the model's field for that row. An empty text means no tooltip.
  FGridHint = QString::fromStdString(FModel->FieldText(cell.Y - 1, field));
  FGridShowHint = !FGridHint.isEmpty();
}

bool TVarnekForm::eventFilter(QObject* watched, QEvent* event) {
  QWidget* widget = qobject_cast<QWidget*>(watched);
  if (widget != nullptr &&
      (event->type() == QEvent::MouseMove || event->type() == QEvent::ToolTip)) {
    const QPoint local = event->type() == QEvent::MouseMove
                             ? static_cast<QMouseEvent*>(event)->position().toPoint()
                             : static_cast<QHelpEvent*>(event)->pos();
    // Both positions are mapped into eClients, the frame eClientsMouseMove reads. This works
    // because the viewports and the header are its descendants.
    const QPoint inGrid = widget->mapTo(eClients, local);
    if (event->type() == QEvent::MouseMove) {
      Guarded([&] { eClientsMouseMove(inGrid); });
      // false lets the watched widget still get its mouse move, for hovering and dragging.
      return false;
    }
    if (FGridShowHint) {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), FGridHint, widget);
    } else {
      QToolTip::hideText();
    }
    // true consumes the tooltip event, so the widget shows no tooltip of its own over the grid's
    // hint.
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

// --- errors --------------------------------------------------------------------

void TVarnekForm::Guarded(const std::function<void()>& Handler) {
  try {
    Handler();
  } catch (const std::exception& e) {
    FDialogs->Error(e.what());
  } catch (...) {
    FDialogs->Error("Unknown error");
  }
}
