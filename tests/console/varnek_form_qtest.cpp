// The console's main window under the offscreen platform, on a real clients
// database in a temporary data folder.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>

#include "console/ClientCells.h"
#include "console/ClientsModel.h"
#include "console/ExtControls.h"
#include "console/FMainConfigure.h"
#include "console/ImageLists.h"
#include "lib/dsFileUtils.h"
#include "lib/dsIniUtils.h"
#include "platform/db/ClientsDatabase.h"
#include "platform/rtl/Cp1250.h"
#include "platform/db/Database.h"
#include "platform/files/Paths.h"
#include "platform/files/SafeFs.h"
#include "platform/os/SingleInstance.h"
#include "platform/files/TextFile.h"
#include "tests/console/OffscreenScreen.h"
#include "tests/console/PoolProcess.h"
#include "tests/support/AsUser.h"
#include "tests/support/LeaseHolder.h"
#include "tests/support/LinkSwapper.h"
#include "tests/support/TempDir.h"

namespace {

using testing_support::TempDir;
using Row = std::map<std::string, db::DbValue>;

// Notices are recorded instead of shown.
class TRecordingDialogs : public TConsoleDialogs {
 public:
  void Info(const std::string& Text) override { infos.push_back(Text); }
  void Error(const std::string& Text) override { errors.push_back(Text); }
  std::vector<std::string> infos, errors;
};

std::string Stamp(rtl::TDateTime dt) { return rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", dt); }

}  // namespace

class TVarnekFormTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> data_;
  std::shared_ptr<TRecordingDialogs> dialogs_;
  int instance_ = 0;

  std::string Data() const { return data_->path() + "Quillon/Stendar/"; }
  std::string Database() const { return Data() + "clients.abs"; }

  int64_t AddRow(const Row& row) {
    platform::ForceDirectories(Data());
    db::EnsureClientsDatabase(Database());
    db::TDatabase database;
    database.Open(Database());
    std::string names, marks;
    db::DbParams params;
    for (const auto& [name, value] : row) {
      names += (names.empty() ? "" : ", ") + name;
      marks += marks.empty() ? "?" : ", ?";
      params.push_back(value);
    }
    database.Execute(row.empty() ? "INSERT INTO clients DEFAULT VALUES"
                                 : "INSERT INTO clients (" + names + ") VALUES (" + marks + ")",
                     params);
    return database.LastInsertId();
  }

  std::unique_ptr<TVarnekForm> MakeForm(const std::string& name = "",
                                        TVarnekFormOptions options = {}) {
    options.Dialogs = dialogs_;
    options.InstanceName = name.empty() ? "VarnekTest" + std::to_string(++instance_) : name;
    auto form = std::make_unique<TVarnekForm>(options);
    form->show();
    return form;
  }

  static QString Cell(TVarnekForm& form, int row, int column, int role = Qt::DisplayRole) {
    return form.eClients->model()->index(row, column).data(role).toString();
  }

  static int RowOfClient(TVarnekForm& form, const std::string& clientId) {
    for (int r = 0; r < form.Model()->rowCount(); ++r) {
      if (form.Model()->FieldText(r, "ClientId") == clientId) return r;
    }
    return -1;
  }

  static void Select(TVarnekForm& form, int row) {
    form.eClients->setCurrentIndex(form.eClients->model()->index(row, 0));
  }

 private slots:
  void init() {
    data_ = std::make_unique<TempDir>();
    qputenv("PROGRAMDATA", QByteArray::fromStdString(data_->path()));
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(data_->MakePrivateDir("run")));
    dialogs_ = std::make_shared<TRecordingDialogs>();
    QApplication::restoreOverrideCursor();
  }
  void cleanup() { data_.reset(); }

  // --- the window ------------------------------------------------------------

  void windowLayout() {
    auto form = MakeForm();
    QCOMPARE(form->windowTitle(), QString("Varnek 4"));
    QCOMPARE(form->objectName(), QString("VarnekForm"));
    // The designed size, widened until every column fits (the screen is wide enough).
    QCOMPARE(form->height(), 652);
    QVERIFY(form->width() > 1126);
    QHeaderView* columns = form->eClients->horizontalHeader();
    QTRY_VERIFY(columns->sectionViewportPosition(10) + columns->sectionSize(10) <=
                form->eClients->viewport()->width());
    // The folders are made at start.
    for (const char* folder : {"", "Uploads", "Clients", "Apps"}) {
      QVERIFY2(platform::DirectoryExists(Data() + folder), folder);
    }
    // Ten actions in order, with their hints and the four separators.
    QStringList bar;
    for (QAction* a : form->ToolBar1->actions()) {
      bar << (a->isSeparator() ? QString("|") : a->toolTip());
      if (!a->isSeparator()) QVERIFY2(a->isEnabled(), qPrintable(a->toolTip()));
    }
    QCOMPARE(bar, QStringList({"Settings", "Manage Quillon clients", "|", "Edit client",
                               "Unregister client", "|", "Open client folder",
                               "Open to terminal folder", "Open from terminal folder", "|",
                               "Reset client uploads", "Clear client log", "|", "Info"}));
    QCOMPARE(form->ToolBar1->widgetForAction(form->acReset)->objectName(), QString("btnReset"));
    // Eleven columns with their titles; the Status column has none.
    QStringList titles;
    for (int c = 0; c < form->eClients->model()->columnCount(); ++c) {
      titles << form->eClients->model()->headerData(c, Qt::Horizontal).toString();
    }
    QCOMPARE(titles, QStringList({"Client id", "Platform", "Client name", "Group", "Version",
                                  "Last contact", "App path", "To terminal path",
                                  "From terminal path", "Client message", ""}));
    QCOMPARE(form->eClients->horizontalHeader()->sortIndicatorSection(), 2);
    QCOMPARE(form->eClientLog->height(), 152);
    QVERIFY(form->eClientLog->isReadOnly());
    QVERIFY(form->pInfo->isVisible());  // the server's state is shown at start
  }

  // --- cell rules ------------------------------------------------------------

  void statusRule_data() {
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<QVariant>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << "T" << QVariant(0) << "ok";
    QTest::newRow("null") << "T" << QVariant() << "ok";
    QTest::newRow("1") << "T" << QVariant(1) << "Pending (app)";
    QTest::newRow("2") << "T" << QVariant(2) << "Pending (client)";
    QTest::newRow("3") << "T" << QVariant(3) << "Pending (app, client)";
    QTest::newRow("4") << "T" << QVariant(4) << "Pending ()";
    QTest::newRow("7") << "T" << QVariant(7) << "Pending (app, client)";
    QTest::newRow("free row") << "" << QVariant(3) << "";
    QTest::newRow("free row 0") << "" << QVariant(0) << "";
  }
  void statusRule() {
    QFETCH(QString, clientId);
    QFETCH(QVariant, status);
    QFETCH(QString, text);
    Row row{{"ClientId", clientId.toStdString()}};
    if (status.isValid()) row["Status"] = int64_t{status.toInt()};
    AddRow(row);
    auto form = MakeForm();
    QCOMPARE(form->Model()->rowCount(), 1);
    QCOMPARE(Cell(*form, 0, 10), text);
  }

  void platformImage_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("image");
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("android") << "android" << 1;
    QTest::newRow("iOS") << "iOS" << 2;
    QTest::newRow("WP") << "WP" << 3;
    QTest::newRow("win") << "win" << 4;
    QTest::newRow("CE") << "CE" << 5;
    QTest::newRow("Android (case)") << "Android" << 0;
    QTest::newRow("other") << "linux" << 0;
  }
  void platformImage() {
    QFETCH(QString, type);
    QFETCH(int, image);
    QCOMPARE(console::PlatformImageIndex(type.toStdString()), image);
    AddRow({{"ClientId", "T"}, {"ClientType", type.toStdString()}});
    auto form = MakeForm();
    const QVariant shown = form->eClients->model()->index(0, 1).data(Qt::DecorationRole);
    QCOMPARE(Cell(*form, 0, 1), QString());  // the image stands for the text
    if (image < 0) {
      QVERIFY(!shown.isValid());
      return;
    }
    const QImage expected = console::PlatformImages().at(image).pixmap(16).toImage();
    QCOMPARE(shown.value<QIcon>().pixmap(16).toImage(), expected);
  }

  void silentRule_data() {
    QTest::addColumn<QVariant>("lastContact");
    QTest::addColumn<bool>("red");
    const rtl::TDateTime limit = console::Today() - 60.0;
    const double second = 1.0 / 86400.0;
    QTest::newRow("exactly 60 days") << QVariant(QString::fromStdString(Stamp(limit))) << false;
    QTest::newRow("one second more")
        << QVariant(QString::fromStdString(Stamp(limit - second))) << true;
    QTest::newRow("a year ago") << QVariant(QString::fromStdString(Stamp(limit - 300))) << true;
    QTest::newRow("today") << QVariant(QString::fromStdString(Stamp(rtl::Now()))) << false;
    QTest::newRow("date only, old") << QVariant("2001-01-01") << true;
    QTest::newRow("empty") << QVariant("") << false;
    QTest::newRow("null") << QVariant() << false;
    QTest::newRow("not a date") << QVariant("yesterday") << false;
  }
  void silentRule() {
    QFETCH(QVariant, lastContact);
    QFETCH(bool, red);
    Row row{{"ClientId", "T"}};
    if (lastContact.isValid()) row["LastContact"] = lastContact.toString().toStdString();
    AddRow(row);
    auto form = MakeForm();
    for (int column = 0; column < 11; ++column) {
      const QVariant colour = form->eClients->model()->index(0, column).data(Qt::ForegroundRole);
      QCOMPARE(colour.isValid() && colour.value<QColor>() == QColor(Qt::red), red);
    }
  }

  // --- the list ----------------------------------------------------------------

  void emptyTable() {
    AddRow({});  // creates the file
    {
      db::TDatabase database;
      database.Open(Database());
      database.Execute("DELETE FROM clients");
    }
    auto form = MakeForm();
    QCOMPARE(form->Model()->rowCount(), 0);
    form->Timer1Timer();
    QCOMPARE(form->CurrentRow(), -1);
    QCOMPARE(form->CurrentId(), int64_t{0});
    QVERIFY(form->eClientLog->toPlainText().isEmpty());
    QVERIFY(dialogs_->errors.empty());
  }

  void groupingAndTitleClick() {
    AddRow({{"ClientId", "c"}, {"ClientName", "Bravo"}, {"ClientGroup", "g2"}});
    AddRow({{"ClientId", "e"}, {"ClientName", ""}, {"ClientGroup", "g1"}});
    AddRow({{"ClientId", "n"}, {"ClientGroup", ""}});  // null name counts as a value
    AddRow({{"ClientId", "a"}, {"ClientName", "alpha"}, {"ClientGroup", "g3"}});
    auto form = MakeForm();
    QCOMPARE(form->SortField(), std::string("ClientName"));
    QCOMPARE(form->Model()->rowCount(), 4);
    QCOMPARE(form->Model()->FieldText(3, "ClientId"), std::string("e"));  // empty name last
    QCOMPARE(form->Model()->FieldText(2, "ClientId"), std::string("n"));  // null: a value
    QCOMPARE(RowOfClient(*form, "a") < RowOfClient(*form, "c"), true);
    QCOMPARE(form->CurrentRow(), 0);

    Select(*form, 2);
    form->eClientsTitleClick(3);  // Group
    QCOMPARE(form->SortField(), std::string("ClientGroup"));
    QCOMPARE(form->eClients->horizontalHeader()->sortIndicatorSection(), 3);
    QCOMPARE(form->Model()->FieldText(3, "ClientId"), std::string("n"));  // empty group last
    QCOMPARE(form->Model()->FieldText(0, "ClientId"), std::string("e"));  // g1
    QCOMPARE(form->CurrentRow(), 0);

    // The header's own click goes the same way.
    const QHeaderView* header = form->eClients->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 5, 5));
    QCOMPARE(form->SortField(), std::string("ClientId"));
    QCOMPARE(form->Model()->FieldText(0, "ClientId"), std::string("a"));
    QVERIFY(dialogs_->errors.empty());
  }

  void statusGroupsMissingWithOk() {
    AddRow({{"ClientId", "zero"}, {"Status", int64_t{0}}});
    AddRow({{"ClientId", "none"}});
    AddRow({{"ClientId", "app"}, {"Status", int64_t{1}}});
    AddRow({{"ClientId", "other"}, {"Status", int64_t{4}}});
    AddRow({{"ClientId", "zero2"}, {"Status", int64_t{0}}});
    auto form = MakeForm();
    form->eClientsTitleClick(10);
    QStringList order;
    for (int r = 0; r < form->Model()->rowCount(); ++r)
      order << Cell(*form, r, 0) + "=" + Cell(*form, r, 10);
    QCOMPARE(order, QStringList({"zero=ok", "none=ok", "zero2=ok", "app=Pending (app)",
                                 "other=Pending ()"}));
  }

  void keptSelection() {
    for (const char* name : {"m1", "m2", "m3", "m4"})
      AddRow({{"ClientId", name}, {"ClientName", name}});
    auto form = MakeForm();
    const int row = RowOfClient(*form, "m3");
    Select(*form, row);
    const int64_t id = form->CurrentId();
    // Rows that sort before it arrive: the same terminal stays selected.
    AddRow({{"ClientId", "a1"}, {"ClientName", "a1"}});
    AddRow({{"ClientId", "a2"}, {"ClientName", "a2"}});
    form->Timer1Timer();
    QCOMPARE(form->Model()->rowCount(), 6);
    QCOMPARE(form->CurrentId(), id);
    QCOMPARE(form->CurrentClientId(), std::string("m3"));
    QCOMPARE(form->CurrentRow(), row + 2);
    // A selected row that went away leaves the first row current.
    {
      db::TDatabase database;
      database.Open(Database());
      database.Execute("DELETE FROM clients WHERE Id = ?", {id});
    }
    form->Timer1Timer();
    QCOMPARE(form->CurrentRow(), 0);
  }

  void listRetriedAndErrorShownOnce() {
    // Before the service's first start: the window with an empty grid and a
    // notice, no error box.
    auto form = MakeForm();
    QVERIFY(form->isVisible());
    QVERIFY(dialogs_->errors.empty());
    QVERIFY(form->lblNoDatabase->isVisible());
    QVERIFY(form->lblNoDatabase->text().contains("start Stendar4"));
    QVERIFY(form->lblNoDatabase->text().contains(QString::fromStdString(Database())));
    QCOMPARE(form->Model()->rowCount(), 0);
    QVERIFY(QApplication::overrideCursor() == nullptr);
    form->Timer1Timer();
    form->Timer1Timer();
    QVERIFY(dialogs_->errors.empty());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    // The next tick after the service made the database shows the list.
    AddRow({{"ClientId", "late"}});
    form->Timer1Timer();
    QCOMPARE(form->Model()->rowCount(), 1);
    QCOMPARE(form->CurrentClientId(), std::string("late"));
    QVERIFY(!form->lblNoDatabase->isVisible());
    QVERIFY(dialogs_->errors.empty());
    // A table that breaks is reported once, then found again.
    {
      db::TDatabase database;
      database.Open(Database());
      database.Execute("ALTER TABLE clients RENAME TO clients_old");
    }
    form->Timer1Timer();
    form->Timer1Timer();
    QCOMPARE(dialogs_->errors.size(), size_t{1});
    QVERIFY(!form->lblNoDatabase->isVisible());
    QCOMPARE(form->Model()->rowCount(), 0);
    {
      db::TDatabase database;
      database.Open(Database());
      database.Execute("ALTER TABLE clients_old RENAME TO clients");
    }
    form->Timer1Timer();
    QCOMPARE(form->Model()->rowCount(), 1);
    QCOMPARE(dialogs_->errors.size(), size_t{1});
  }

  void refreshWhileAWriterHoldsTheDatabase() {
    const int64_t id = AddRow({{"ClientId", "T1"}, {"ClientMsg", "before"}});
    auto form = MakeForm();
    db::TDatabase service;
    service.Open(Database());
    service.Execute("BEGIN IMMEDIATE");
    service.Execute("UPDATE clients SET ClientMsg = 'after' WHERE Id = ?", {id});
    // The list is read beside an open write, which it neither waits for nor blocks.
    form->Timer1Timer();
    QVERIFY(dialogs_->errors.empty());
    QCOMPARE(Cell(*form, 0, 9), QString("before"));
    service.Execute("COMMIT");
    form->Timer1Timer();
    QCOMPARE(Cell(*form, 0, 9), QString("after"));
  }

  // --- a copy moved over the database -------------------------------------------

  // A clients database named Name in the data folder with one row for each
  // ClientId, complete in its one file.
  std::string MakeCopy(const std::string& Name, const std::vector<std::string>& ClientIds) {
    const std::string file = Data() + Name;
    db::EnsureClientsDatabase(file);
    db::TDatabase database;
    database.Open(file);
    for (const std::string& id : ClientIds)
      database.Execute("INSERT INTO clients (ClientId, ClientName) VALUES (?, ?)", {id, id});
    database.Close();
    return file;
  }

  // A -wal that holds no page: missing, or emptied at its last close.
  static bool NothingIn(const std::string& Wal) {
    struct stat st;
    return ::stat(Wal.c_str(), &st) != 0 || st.st_size <= 32;
  }

  // The names of the rows of a database file nobody has open.
  static std::string Names(const std::string& File) {
    db::TDatabase database;
    database.Open(File);
    db::TQuery query(database);
    query.Open("SELECT group_concat(ClientName) FROM clients");
    return query.Fields(0).AsString();
  }

  static std::string StillOpenError(const std::string& File) {
    return File +
           " was replaced or removed while another program still has its journal open: it is "
           "opened again once that program has closed it";
  }

  // A copy moved over clients.abs as an admin restores it, the service
  // running: the console lets go of the old file at its next refresh, so
  // the service goes on with the copy, and what the console wrote last is
  // in the old file moved aside.
  void restoredCopyIsShownAtTheNextRefresh() {
    AddRow({{"ClientId", "T1"}, {"ClientName", "T1"}});
    console_test::TPoolProcess service(Database());
    auto form = MakeForm();
    QCOMPARE(form->CurrentClientId(), std::string("T1"));
    QCOMPARE(service.Ask("take"), std::string("T1"));
    const std::string copy = MakeCopy("copy.abs", {"R1"});
    QVERIFY(NothingIn(copy + "-wal"));
    QVERIFY(form->OpenClientRecord());
    form->FQuery2.Edit();
    form->FQuery2.FieldByName("ClientName").SetAsString("written last");
    form->FQuery2.Post();
    form->FQuery2.Close();

    const std::string old = Data() + "clients.old";
    QCOMPARE(::rename(Database().c_str(), old.c_str()), 0);
    QCOMPARE(::rename(copy.c_str(), Database().c_str()), 0);
    // The console still has the old file open.
    QCOMPARE(service.Ask("take"), StillOpenError(Database()));
    form->Timer1Timer();
    QCOMPARE(form->Model()->rowCount(), 1);
    QCOMPARE(form->CurrentClientId(), std::string("R1"));
    QVERIFY(dialogs_->errors.empty());
    QCOMPARE(service.Ask("take"), std::string("R1"));
    QCOMPARE(Names(old), std::string("written last"));
    QVERIFY(NothingIn(old + "-wal"));
  }

  // A member puts its own clients.abs (as a restore puts one) and holds a
  // write lease on it: the root console's refresh returns at once, saying
  // the file is held by another program, and shows its rows at the first
  // tick after the lease is let go.
  void refreshNeverWaitsOnADatabaseLeasedByAnotherProgram() {
    if (!testing_support::CanSwitchUsers()) QSKIP(testing_support::kNeedsRoot);
    const auto& member = testing_support::kConsoleUser;
    AddRow({{"ClientId", "T1"}, {"ClientName", "T1"}});
    for (const std::string& folder : {data_->path(), data_->path() + "Quillon/", Data()})
      QCOMPARE(::chmod(folder.c_str(), 0755), 0);
    auto form = MakeForm();
    QCOMPARE(form->CurrentClientId(), std::string("T1"));
    const std::string copy = MakeCopy("copy.abs", {"R1"});
    QCOMPARE(::chown(copy.c_str(), member.uid, member.gid), 0);
    QCOMPARE(::rename(copy.c_str(), Database().c_str()), 0);
    {
      const testing_support::TLeaseHolder lease(Database(), member);
      QVERIFY(lease.Held());
      const auto start = std::chrono::steady_clock::now();
      form->Timer1Timer();
      // The kernel's lease break lasts 45 s by default.
      QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(5));
      QCOMPARE(dialogs_->errors.size(), size_t{1});
      QVERIFY2(dialogs_->errors[0].find(Database()) != std::string::npos &&
                   dialogs_->errors[0].find("another program") != std::string::npos,
               dialogs_->errors[0].c_str());
      QCOMPARE(form->Model()->rowCount(), 0);
    }
    form->Timer1Timer();
    QCOMPARE(form->CurrentClientId(), std::string("R1"));
  }

  // While another program still has the replaced file open, the refresh
  // says so once and tries again at each tick; a file removed shows the
  // notice of a missing database, and one moved in again its rows.
  void replacedFileHeldByAnotherProgram() {
    AddRow({{"ClientId", "T1"}, {"ClientName", "T1"}});
    console_test::TPoolProcess service(Database());
    auto form = MakeForm();
    QCOMPARE(service.Ask("hold"), std::string("T1"));
    const std::string copy = MakeCopy("copy.abs", {"R1", "R2"});
    QCOMPARE(::rename(copy.c_str(), Database().c_str()), 0);
    form->Timer1Timer();
    QCOMPARE(dialogs_->errors, std::vector<std::string>{StillOpenError(Database())});
    QCOMPARE(form->Model()->rowCount(), 0);
    form->Timer1Timer();
    QCOMPARE(dialogs_->errors.size(), size_t{1});
    // The service lets go of it at its next request.
    QCOMPARE(service.Ask("give"), std::string("given"));
    QCOMPARE(service.Ask("take"), std::string("R1,R2"));
    form->Timer1Timer();
    QCOMPARE(form->Model()->rowCount(), 2);

    const std::string aside = Data() + "clients.aside";
    QCOMPARE(::rename(Database().c_str(), aside.c_str()), 0);
    // The console keeps no connection between refreshes: nothing waits for it.
    QVERIFY(service.Ask("take").starts_with("unable to open database file"));
    form->Timer1Timer();
    QVERIFY(form->lblNoDatabase->isVisible());
    QCOMPARE(form->Model()->rowCount(), 0);
    QVERIFY(service.Ask("take").starts_with("unable to open database file"));
    const std::string again = MakeCopy("again.abs", {"R3"});
    QCOMPARE(::rename(again.c_str(), Database().c_str()), 0);
    form->Timer1Timer();
    QVERIFY(!form->lblNoDatabase->isVisible());
    QCOMPARE(form->CurrentClientId(), std::string("R3"));
    QCOMPARE(service.Ask("take"), std::string("R3"));
    QCOMPARE(Names(aside), std::string("R1,R2"));
    QCOMPARE(dialogs_->errors.size(), size_t{1});
  }

  // --- log view ----------------------------------------------------------------

  void logReloadedOnlyOnChange() {
    AddRow({{"ClientId", "T1"}, {"ClientName", "a"}});
    AddRow({{"ClientId", "T2"}, {"ClientName", "b"}});
    std::string log;
    for (int i = 0; i < 200; ++i) log += "2026-01-01 10:00:00: line " + std::to_string(i) + "\r\n";
    log += "Reset \x9a\xe8\r\n";  // CP1250 for "šč"
    data_->Write("Quillon/Stendar/Clients/T1/log.txt", log);
    auto form = MakeForm();
    QCOMPARE(form->CurrentClientId(), std::string("T1"));
    const QString text = form->eClientLog->toPlainText();
    QVERIFY(text.endsWith(QString::fromUtf8("Reset šč")));
    QCOMPARE(text.count('\n'), 200);
    QScrollBar* bar = form->eClientLog->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    // Unchanged: the memo keeps where the user scrolled to.
    bar->setValue(3);
    form->Timer1Timer();
    QCOMPARE(bar->value(), 3);
    // Grown: shown again, at its end.
    platform::AppendTextLine(Data() + "Clients/T1/log.txt", "one more");
    form->Timer1Timer();
    QVERIFY(form->eClientLog->toPlainText().endsWith("one more"));
    QCOMPARE(bar->value(), bar->maximum());
    // Read on from the last end, the memo holds what a whole read shows.
    platform::AppendTextLine(Data() + "Clients/T1/log.txt", "and \xc5\xa1");  // "š"
    form->Timer1Timer();
    std::string whole =
        rtl::JoinLines(platform::ReadTextLines(Data() + "Clients/T1/log.txt"), "\n");
    whole.pop_back();
    QCOMPARE(form->eClientLog->toPlainText(), QString::fromStdString(whole));
    QCOMPARE(bar->value(), bar->maximum());

    // Moving to a row without a log empties the view; back shows it.
    Select(*form, 1);
    QVERIFY(form->eClientLog->toPlainText().isEmpty());
    Select(*form, 0);
    QCOMPARE(form->eClientLog->toPlainText(), QString::fromStdString(whole));
  }

  void clientIdOutsideClients_data() {
    QTest::addColumn<QString>("clientId");
    QTest::newRow("parent") << "..";
    QTest::newRow("up and over") << "../Apps";
    QTest::newRow("backslash") << "..\\Apps";
    QTest::newRow("absolute") << "/etc";
  }
  void clientIdOutsideClients() {
    QFETCH(QString, clientId);
    data_->Write("Quillon/Stendar/Apps/log.txt", "secret\r\n");
    data_->Write("Quillon/Stendar/log.txt", "data folder log\r\n");
    AddRow({{"ClientId", clientId.toStdString()}});
    auto form = MakeForm();
    QCOMPARE(form->CurrentClientId(), clientId.toStdString());
    QVERIFY(form->eClientLog->toPlainText().isEmpty());
    QVERIFY_THROWS_EXCEPTION(rtl::Exception, form->AddClientLog("Reset uploads"));
    QCOMPARE(data_->Read("Quillon/Stendar/Apps/log.txt"), std::string("secret\r\n"));
    QCOMPARE(data_->Read("Quillon/Stendar/log.txt"), std::string("data folder log\r\n"));
  }

  void logThatIsALinkIsRefused() {
    AddRow({{"ClientId", "T1"}, {"ClientName", "a"}});
    AddRow({{"ClientId", "T2"}, {"ClientName", "b"}});
    data_->Write("Quillon/Stendar/Clients/T1/log.txt", "2026-01-01 10:00:00: T1 line\r\n");
    data_->Write("secret.txt", "secret\r\n");
    data_->MakeDir("Quillon/Stendar/Clients/T2");
    QCOMPARE(
        ::symlink((data_->path() + "secret.txt").c_str(), (Data() + "Clients/T2/log.txt").c_str()),
        0);
    auto form = MakeForm();
    QVERIFY(form->eClientLog->toPlainText().endsWith("T1 line"));
    Select(*form, 1);
    QVERIFY(form->eClientLog->toPlainText().isEmpty());  // neither T1's log nor the link's file
    form->Timer1Timer();
    QCOMPARE(dialogs_->errors.size(), size_t{1});  // told once, not every tick
    QVERIFY(QString::fromStdString(dialogs_->errors[0]).contains("link"));
  }

  void addClientLog() {
    AddRow({{"ClientId", "T1"}, {"ClientName", "a"}});
    AddRow({{"ClientId", "NoFolder"}, {"ClientName", "b"}});
    data_->MakeDir("Quillon/Stendar/Clients/T1");
    auto form = MakeForm();
    const std::string before = Stamp(rtl::Now());
    form->AddClientLog("Reset \xc5\xa1");  // "š"
    const std::string after = Stamp(rtl::Now());
    const std::string bytes = data_->Read("Quillon/Stendar/Clients/T1/log.txt");
    QVERIFY(bytes.size() == 19 + 2 + 7 + 2);
    const std::string stamp = bytes.substr(0, 19);
    QVERIFY(stamp >= before && stamp <= after);
    QCOMPARE(bytes.substr(19), std::string(": Reset \x9a\r\n"));
    // A terminal whose folder is missing: the file error, nothing written.
    Select(*form, 1);
    QVERIFY_THROWS_EXCEPTION(platform::EFCreateError, form->AddClientLog("x"));
    QVERIFY(!platform::DirectoryExists(Data() + "Clients/NoFolder"));
    // A log, or a terminal's folder, that is a link is refused: nothing goes through it.
    data_->Write("outside/log.txt", "kept\r\n");
    ::unlink((Data() + "Clients/T1/log.txt").c_str());
    for (const auto& [row, link, target] : {std::tuple{0, "Clients/T1/log.txt", "outside/log.txt"},
                                            std::tuple{1, "Clients/NoFolder", "outside"}}) {
      QCOMPARE(::symlink((data_->path() + target).c_str(), (Data() + link).c_str()), 0);
      Select(*form, row);
      QVERIFY_THROWS_EXCEPTION(platform::ELinkRefused, form->AddClientLog("x"));
      QCOMPARE(data_->Read("outside/log.txt"), std::string("kept\r\n"));
    }
  }

  // --- tooltips ------------------------------------------------------------------

  void tooltips() {
    AddRow({{"ClientId", "T1"},
            {"ClientName", "Alpha"},
            {"ClientType", "android"},
            {"Status", int64_t{3}}});
    AddRow({{"ClientId", "T2"}, {"ClientName", "Beta"}});
    auto form = MakeForm();
    QTableView* grid = form->eClients;
    auto centre = [grid](int row, int column) {
      const QRect r = grid->visualRect(grid->model()->index(row, column));
      return grid->viewport()->mapTo(grid, r.center());
    };
    form->eClientsMouseMove(centre(0, 2));
    QCOMPARE(form->OldGridCoord(), (TGridCoord{3, 1}));
    QCOMPARE(form->GridHint(), QString("Alpha"));
    QVERIFY(form->GridShowHint());
    form->eClientsMouseMove(centre(0, 1));
    QCOMPARE(form->GridHint(), QString("android"));  // the field's text
    form->eClientsMouseMove(centre(0, 10));
    QCOMPARE(form->GridHint(), QString("3"));
    form->eClientsMouseMove(centre(1, 1));
    QVERIFY(!form->GridShowHint());  // empty field: no tooltip
    // Within one cell nothing changes.
    form->eClientsMouseMove(centre(1, 2));
    QCOMPARE(form->GridHint(), QString("Beta"));
    form->eClientsMouseMove(centre(1, 2) + QPoint(3, 2));
    QCOMPARE(form->OldGridCoord(), (TGridCoord{3, 2}));
    QCOMPARE(form->GridHint(), QString("Beta"));
    // Titles show their caption; the Status title has none.
    const QHeaderView* header = grid->horizontalHeader();
    const QPoint title = header->geometry().topLeft() +
                         QPoint(header->sectionViewportPosition(4) + 5, header->height() / 2);
    form->eClientsMouseMove(title);
    QCOMPARE(form->OldGridCoord(), (TGridCoord{5, 0}));
    QCOMPARE(form->GridHint(), QString("Version"));
    QVERIFY(form->GridShowHint());
    form->eClientsMouseMove(header->geometry().topLeft() +
                            QPoint(header->sectionViewportPosition(10) + 5, 5));
    QVERIFY(!form->GridShowHint());
    // Real mouse moves over the grid and its titles reach the same rule.
    const QRect cell = grid->visualRect(grid->model()->index(0, 3));
    QTest::mouseMove(grid->viewport(), cell.center());
    QCOMPARE(form->OldGridCoord(), (TGridCoord{4, 1}));
    QCOMPARE(form->GridShowHint(), false);  // T1 has no group
    QTest::mouseMove(header->viewport(), QPoint(header->sectionViewportPosition(2) + 5, 5));
    QCOMPARE(form->OldGridCoord(), (TGridCoord{3, 0}));
    QCOMPARE(form->GridHint(), QString("Client name"));
    // Below the last row: no cell.
    form->eClientsMouseMove(QPoint(centre(1, 2).x(), grid->height() - 25));
    QCOMPARE(form->OldGridCoord().Y, -1);
    QVERIFY(!form->GridShowHint());
    QVERIFY(form->GridHint().isEmpty());
  }

  // --- info bar --------------------------------------------------------------------

  void infoBar() {
    auto form = MakeForm();
    QVERIFY(QTest::qWaitFor([&] { return !form->Service().Busy(); }, 30000));
    int clicks = 0;
    form->ShowInfo("Service is not running.", "Start service", [&] { ++clicks; });
    QVERIFY(form->pInfo->isVisible());
    QCOMPARE(form->lblInfo->text(), QString("Service is not running."));
    QVERIFY(form->lblAction->isVisible());
    QTest::mouseClick(form->lblAction, Qt::LeftButton);
    QCOMPARE(clicks, 1);
    // A failing handler is shown, not thrown into the event loop.
    form->ShowInfo("Again", "Fail", [] { throw rtl::Exception("Cannot start the service."); });
    QTest::mouseClick(form->lblAction, Qt::LeftButton);
    QCOMPARE(dialogs_->errors.back(), std::string("Cannot start the service."));
    form->ShowInfo("Service is running.", "", nullptr);
    QVERIFY(!form->lblAction->isVisible());
    QVERIFY(form->pInfo->isVisible());
  }

  // --- ini files -------------------------------------------------------------------

  void placementSavedAndRestored() {
    AddRow({{"ClientId", "T1"}});
    {
      auto form = MakeForm();
      form->setGeometry(120, 80, 900, 600);
      form->eClientLog->setFixedHeight(210);
      form->eClients->horizontalHeader()->resizeSection(0, 77);
      form->close();
      const std::string ini = form->IniFileName();
      QCOMPARE(platform::ExtractFilePath(ini), Data());
      QCOMPARE(ds::IniReadString(ini, "FormPlacement", "VarnekForm", ""),
               rtl::IntToStr(form->x()) + "|" + rtl::IntToStr(form->y()) + "|" +
                   rtl::IntToStr(form->x() + 900) + "|" + rtl::IntToStr(form->y() + 600) + "|0");
      QCOMPARE(ds::IniReadInteger(ini, "Saved", "LogHeight", 0), 210);
      QCOMPARE(ds::IniReadInteger(Data() + "Stendar4.ini", "Columns", "ClientId", 0), 77);
      // The last column's own width, not the width it stretches to.
      const int status = ds::IniReadInteger(Data() + "Stendar4.ini", "Columns", "Status", 0);
      QVERIFY(status >= 130 && status <= form->eClients->horizontalHeader()->sectionSize(10));
    }
    auto again = MakeForm();
    QCOMPARE(again->size(), QSize(900, 600));
    QCOMPARE(again->eClientLog->height(), 210);
    QCOMPARE(again->eClients->horizontalHeader()->sectionSize(0), 77);
    QVERIFY(dialogs_->errors.empty());
  }

  void columnWidths() {
    AddRow({{"ClientId", "T1"},
            {"ClientName", "Alpha"},
            {"LastContact", "2026-12-12 14:55:58"},
            {"Status", int64_t{3}}});
    QStringList widths;
    {
      auto form = MakeForm();
      QTableView* grid = form->eClients;
      QHeaderView* titles = grid->horizontalHeader();
      QCOMPARE(Cell(*form, 0, 10), QString("Pending (app, client)"));
      // Every title fits beside the sort marker, and the full date-time and
      // Status text fit, at the default font.
      for (int c = 0; c < 11; ++c) {
        QStyleOptionHeader header;
        header.initFrom(titles);
        header.state |= QStyle::State_Horizontal;
        header.orientation = Qt::Horizontal;
        header.sortIndicator = QStyleOptionHeader::SortDown;
        header.rect = QRect(0, 0, titles->sectionSize(c), titles->height());
        const QString title = grid->model()->headerData(c, Qt::Horizontal).toString();
        const int room =
            titles->style()->subElementRect(QStyle::SE_HeaderLabel, &header, titles).width();
        QVERIFY2(room >= titles->fontMetrics().horizontalAdvance(title), qPrintable(title));
        widths << QString::number(titles->sectionSize(c));
      }
      for (int c : {5, 10}) {
        const int needed = static_cast<QAbstractItemView*>(grid)->sizeHintForColumn(c);
        QVERIFY2(titles->sectionSize(c) >= needed, qPrintable(QString::number(c)));
      }
      // The last column reaches the grid's right edge when there is room.
      for (int width : {1700, 1900}) {
        form->resize(width, 652);
        QTRY_COMPARE(titles->sectionViewportPosition(10) + titles->sectionSize(10),
                     grid->viewport()->width());
      }
      form->close();
    }
    // Stored widths win, narrower or wider than the fitted ones.
    ds::IniWriteInteger(Data() + "Stendar4.ini", "Columns", "LastContact", 60);
    ds::IniWriteInteger(Data() + "Stendar4.ini", "Columns", "ClientMsg", 400);
    ds::IniWriteInteger(Data() + "Stendar4.ini", "Columns", "Status", 50);
    auto again = MakeForm();
    QHeaderView* titles = again->eClients->horizontalHeader();
    QCOMPARE(titles->sectionSize(5), 60);
    QCOMPARE(titles->sectionSize(9), 400);
    QCOMPARE(titles->sectionSize(0), widths[0].toInt());
    again->close();
    QCOMPARE(ds::IniReadInteger(Data() + "Stendar4.ini", "Columns", "Status", 0), 50);
    QVERIFY(dialogs_->errors.empty());
  }

  // Run by root, the window makes the data folders for the service, which
  // must write them: its account's and group's, 2770. The folder above them
  // stays root's, open to all.
  void asRootTheFoldersMadeAreTheServices() {
    if (::geteuid() != 0) QSKIP("needs root to give folders to another account");
    const passwd* pw = ::getpwnam("daemon");
    const group* gr = ::getgrnam("daemon");
    if (pw == nullptr || gr == nullptr) QSKIP("no account \"daemon\" to stand for the service's");
    const uid_t uid = pw->pw_uid;
    const gid_t gid = gr->gr_gid;
    TVarnekFormOptions options;
    options.ServiceAccount = "daemon";
    const mode_t mask = ::umask(077);  // the modes do not hang on it
    auto form = MakeForm("", options);
    ::umask(mask);
    auto owner = [](const std::string& path) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) return QString("missing");
      return QString("%1:%2 %3").arg(st.st_uid).arg(st.st_gid).arg(st.st_mode & 07777, 0, 8);
    };
    const QString service = QString("%1:%2 2770").arg(uid).arg(gid);
    QCOMPARE(owner(data_->path() + "Quillon"), QString("0:0 755"));
    for (const char* folder : {"", "Uploads", "Clients", "Apps"}) {
      QCOMPARE(owner(Data() + folder), service);
    }
  }

  void failedIniWritesToldOnce() {
    AddRow({{"ClientId", "T1"}});
    auto form = MakeForm();
    // Neither ini file can be written (each name is taken by a folder).
    platform::ForceDirectories(form->IniFileName());
    data_->MakeDir("Quillon/Stendar/Stendar4.ini");
    form->close();
    QCOMPARE(dialogs_->errors.size(), size_t{1});
    const QStringList lines = QString::fromStdString(dialogs_->errors[0]).split('\n');
    QCOMPARE(lines.size(), 3);  // the lead and one line per file, each with its reason
    QCOMPARE(lines[0], QString("The window's placement and column widths were not saved."));
    for (const std::string& file : {form->IniFileName(), Data() + "Stendar4.ini"}) {
      const QString path = QString::fromStdString(file);
      QVERIFY2(lines.filter("\"" + path + "\". ").size() == 1, qPrintable(path));
    }
  }

  // A FIFO or a link to /dev/zero at an ini file or at a terminal's log:
  // the window shows and closes at once, and the error names the file and
  // the reason. (A read that waits for ever ends the program.)
  void specialFilesNeverStopTheWindow() {
    ::alarm(240);
    AddRow({{"ClientId", "T1"}});
    data_->MakeDir("Quillon/Stendar/Clients/T1");
    const std::pair<const char*, const char*> kinds[] = {{"FIFO", "a FIFO"},
                                                         {"/dev/zero", "symbolic link"}};
    const std::string places[] = {Data() + "Stendar4.ini", ds::GetIniFileName(ds::DataSubDir),
                                  Data() + "Clients/T1/log.txt"};
    for (const auto& [kind, reason] : kinds) {
      for (const std::string& place : places) {
        const QByteArray where = QByteArray(kind) + " at " + QByteArray::fromStdString(place);
        ::unlink(place.c_str());  // written by the last close
        if (std::string(kind) == "FIFO")
          QVERIFY2(::mkfifo(place.c_str(), 0666) == 0, where.constData());
        else
          QVERIFY2(::symlink(kind, place.c_str()) == 0, where.constData());
        dialogs_->errors.clear();
        auto form = MakeForm();
        QVERIFY2(form->isVisible(), where.constData());
        form->Timer1Timer();
        form->close();
        std::string told;
        for (const std::string& e : dialogs_->errors) told += e + "\n";
        const QByteArray shown = where + ": " + QByteArray::fromStdString(told);
        QVERIFY2(told.find("\"" + place + "\"") != std::string::npos, shown.constData());
        QVERIFY2(told.find(reason) != std::string::npos, shown.constData());
        QCOMPARE(::unlink(place.c_str()), 0);  // left as it was: still there
      }
    }
    ::alarm(0);
  }

  // The service's account swaps Stendar4.ini again and again for links to a
  // root-only file and to a root set-user-ID program, and for a set-user-ID
  // file of its own, while root's console opens and closes (each close
  // writes the column widths): nothing root-owned and set-user-ID, no
  // root file with the account's bytes, no root-only text in the folder.
  void closeAsRootWhileTheAccountSwapsTheIni() {
    if (!testing_support::CanSwitchUsers()) QSKIP(testing_support::kNeedsRoot);
    ::alarm(600);
    AddRow({{"ClientId", "T1"}});
    const auto& account = testing_support::kServiceUser;
    for (const std::string& folder : {data_->path(), data_->path() + "Quillon/"})
      QCOMPARE(::chmod(folder.c_str(), 0755), 0);
    QCOMPARE(::chown(Data().c_str(), account.uid, testing_support::kSharedGroup), 0);
    QCOMPARE(::chmod(Data().c_str(), 02770), 0);
    const std::string secret = data_->Write("outside/secret", "[Columns]\r\nStatus=TOPSECRET\r\n");
    QCOMPARE(::chmod(secret.c_str(), 0600), 0);
    const std::string program = data_->Write("outside/program", "[Columns]\r\n");
    QCOMPARE(::chmod(program.c_str(), 04755), 0);
    testing_support::TLinkSwapper attacker(account, Data(), "Stendar4.ini", {program, secret},
                                           "[Columns]\r\nPAYLOAD=1\r\n");
    QVERIFY(attacker.Started());
    for (int i = 0; i < 15; ++i) {
      auto form = MakeForm();
      QVERIFY(form->isVisible());
      form->close();
    }
    for (const auto& entry : std::filesystem::directory_iterator(Data())) {
      const std::string path = entry.path().string();
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const std::string bytes = platform::ReadFileBytes(path);
      QVERIFY2(!(st.st_uid == 0 && (st.st_mode & 06000) != 0), path.c_str());
      QVERIFY2(!(st.st_uid == 0 && bytes.find("PAYLOAD") != std::string::npos), path.c_str());
      QVERIFY2(bytes.find("TOPSECRET") == std::string::npos, path.c_str());
    }
    QCOMPARE(data_->Read("outside/secret"), std::string("[Columns]\r\nStatus=TOPSECRET\r\n"));
    QCOMPARE(data_->Read("outside/program"), std::string("[Columns]\r\n"));
    ::alarm(0);
  }

  void maximizedKeepsLogHeight() {
    // A maximized window's stored log height is restored, though taller than
    // the window's normal size leaves room for.
    AddRow({{"ClientId", "T1"}});
    std::string ini;
    {
      auto form = MakeForm();
      form->showMaximized();
      QTRY_COMPARE(form->height(), 1080);
      form->eClientLog->setFixedHeight(700);
      ini = form->IniFileName();
      form->close();
    }
    QCOMPARE(ds::IniReadInteger(ini, "Saved", "LogHeight", 0), 700);
    QVERIFY(ds::IniReadString(ini, "FormPlacement", "VarnekForm", "").ends_with("|1"));
    auto again = MakeForm();
    QVERIFY(again->isMaximized());
    QCOMPARE(again->eClientLog->height(), 700);
  }

  void splitter() {
    using Dots = std::array<QPoint, 5>;
    QCOMPARE(TSplitter::GripDots(QRect(0, 0, 100, 3), false),
             (Dots{QPoint(44, 1), QPoint(47, 1), QPoint(50, 1), QPoint(53, 1), QPoint(56, 1)}));
    QCOMPARE(TSplitter::GripDots(QRect(0, 0, 3, 101), true),
             (Dots{QPoint(1, 44), QPoint(1, 47), QPoint(1, 50), QPoint(1, 53), QPoint(1, 56)}));
    auto form = MakeForm();
    QCOMPARE(form->Splitter1->height(), 3);
    QCOMPARE(form->Splitter1->Align(), TAlign::alBottom);
    // Dragging the bar up by 40 pixels makes the log 40 pixels higher, live.
    QTest::mousePress(form->Splitter1, Qt::LeftButton, {}, QPoint(50, 1));
    QTest::mouseMove(form->Splitter1, QPoint(50, -39));
    QCOMPARE(form->eClientLog->height(), 192);
    QTest::mouseRelease(form->Splitter1, Qt::LeftButton, {}, QPoint(50, -39));
  }

  // --- one instance ----------------------------------------------------------------

  void secondInstanceRefused() {
    AddRow({{"ClientId", "T1"}});
    auto first = MakeForm("VarnekSingle");
    QVERIFY(!first->Terminated());
    // Another start asks the first window to come to the front.
    QVERIFY(platform::RequestActivation("VarnekSingle"));
    QTRY_COMPARE(first->Activations(), 1);

    const std::string ini = first->IniFileName();
    auto second = MakeForm("VarnekSingle");
    QVERIFY(second->Terminated());
    QCOMPARE(dialogs_->infos,
             std::vector<std::string>{"Quillon Stendar Configure is already running."});
    QVERIFY(!second->Timer1.isActive());
    second->close();  // stores nothing
    QVERIFY(!platform::FileExists(ini));
    QVERIFY(!platform::FileExists(Data() + "Stendar4.ini"));
  }
};

int main(int argc, char* argv[]) {
  // An offscreen screen large enough for the window.
  return console_test::RunOnScreen<TVarnekFormTest>(argc, argv, 1920, 1080);
}

#include "varnek_form_qtest.moc"
