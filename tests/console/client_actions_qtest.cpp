// The row actions and the edit dialog on a real clients database, with real
// log files, and the real service answering check-ins on the same row.

#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <thread>

#include "console/ClientsModel.h"
#include "console/FEditClient.h"
#include "platform/files/TextFile.h"
#include "tests/console/ConsoleTestSupport.h"
#include "tests/console/PoolProcess.h"
#include "tests/support/AsUser.h"
#include "tests/support/HttpClient.h"
#include "tests/support/SqliteShell.h"

extern char** environ;

using namespace console_test;

namespace {

// Runs the dialog's edits, then answers OK.
std::function<int(QDialog&)> EditWith(std::function<void(TEditClientForm&)> edit) {
  // Returns a script for TScriptedDialogs::onExecute that captures the edit by value, so it
  // outlives this call. It runs the edit on the shown dialog and then reports OK. The dynamic_cast
  // to a reference throws std::bad_cast if the executed dialog is not a TEditClientForm.
  return [edit](QDialog& dialog) {
    auto& form = dynamic_cast<TEditClientForm&>(dialog);
    edit(form);
    return int(QDialog::Accepted);
  };
}

// These are the columns unregister must set to NULL. Id is not among them, so the row itself stays
// and only its contents go.
const std::vector<std::string> kClearedColumns = {
    "ClientId",         "ClientType",  "ClientName", "ClientGroup", "ClientVersion",
    "ClientQlx",        "LastContact", "ClientMsg",  "AppPath",     "ToTerminalPath",
    "FromTerminalPath", "Status",      "Uploads"};

}  // namespace

// Each test gets a fresh TConsoleData and scripted dialogs in init(). cleanup() drops the data and
// checks that no action left an override cursor behind, which would mean a set cursor was never
// restored.
class TClientActionsTest : public QObject {
  Q_OBJECT

 private:
  // This is the temporary console data folder with its clients database, recreated for each test.
  std::unique_ptr<TConsoleData> data_;
  // These scripted answers stand in for every question, file picker and opener the console uses,
  // and they record what was asked or opened.
  std::shared_ptr<TScriptedDialogs> dialogs_;

  // This is the per-client log the console shows, clears and deletes:
  // "<data>Clients/<clientId>/log.txt".
  std::string Log(const std::string& clientId) {
    return data_->Data() + "Clients/" + clientId + "/log.txt";
  }
  // Creates the client's folder first, so the log can be written into it.
  void WriteLog(const std::string& clientId, const std::string& text) {
    platform::ForceDirectories(data_->Data() + "Clients/" + clientId);
    platform::WriteFileBytes(Log(clientId), text);
  }

 private slots:
  // STENDAR_SYSTEMCTL is pointed at a path inside this test's own temporary folder, so every test
  // gets its own value.
  void init() {
    data_ = std::make_unique<TConsoleData>();
    dialogs_ = std::make_shared<TScriptedDialogs>();
    qputenv("STENDAR_SYSTEMCTL", QByteArray::fromStdString(data_->dir / "no-systemctl"));
  }
  // Destroying the data before the check lets the folder go even if the cursor check fails.
  void cleanup() {
    data_.reset();
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  // T0 is added first so that T1 is not the first row, which makes SelectClient really move the
  // selection. Status 4|1 is 5: bit 1 shows as eReloadApp checked and the missing bit 2 as
  // eReloadClient unchecked.
  void editWritesTheDialogAndKeepsOtherBits() {
    data_->AddRow({{"ClientId", "T0"}});
    const int64_t id = data_->AddRow({{"ClientId", "T1"},
                                      {"ClientName", "Old name"},
                                      {"ClientGroup", "G"},
                                      {"AppPath", "/apps/Stock"},
                                      {"ToTerminalPath", "/in/"},
                                      {"Status", int64_t{4 | 1}}});
    auto form = MakeForm(dialogs_);
    SelectClient(*form, "T1");
    dialogs_->onExecute = EditWith([&](TEditClientForm& f) {
      // Filled from the row, bits shown in the boxes.
      QCOMPARE(f.windowTitle(), QString("Client"));
      QCOMPARE(f.eName->text(), QString("Old name"));
      QCOMPARE(f.eApp->text(), QString("/apps/Stock"));
      QVERIFY(f.eApp->isReadOnly());
      QVERIFY(f.eReloadApp->isChecked());
      QVERIFY(!f.eReloadClient->isChecked());
      QCOMPARE(f.Button1->focusPolicy(), Qt::NoFocus);
      // The tab order of the dialog.
      QList<QWidget*> order;
      // The focus chain is circular. The loop walks it from eId and keeps only widgets that take
      // Tab focus, until it has nine of them.
      for (QWidget* w = f.eId; order.size() < 9; w = w->nextInFocusChain()) {
        if (w->focusPolicy() & Qt::TabFocus) order << w;
      }
      QCOMPARE(order, (QList<QWidget*>{f.eId, f.eName, f.eGroup, f.eApp, f.eToTerminal,
                                       f.eFromTerminal, f.eReloadApp, f.eReloadClient, f.btnOk}));
      // The service writes the row while the dialog is open.
      data_->database.Execute(
          "UPDATE clients SET LastContact = '2026-01-02 03:04:05', Uploads = 'a.csv=1',"
          " ClientVersion = '4.2.6' WHERE Id = ?",
          {id});
      // These edits come after the concurrent UPDATE, so the save must write only what the dialog
      // owns rather than the row as it was read. Unchecking and checking turns 5 into 4|2 = 6.
      f.eName->setText("New name");
      f.eReloadApp->setChecked(false);
      f.eReloadClient->setChecked(true);
    });
    // There is one dialog run for one trigger.
    form->acEditClient->trigger();
    QCOMPARE(dialogs_->executed, 1);
    QVERIFY(dialogs_->errors.empty());
    QCOMPARE(data_->Text(id, "ClientName"), std::string("New name"));
    QCOMPARE(data_->Text(id, "ClientGroup"), std::string("G"));
    QCOMPARE(data_->Text(id, "Status"), std::string("6"));  // bit 3 kept, 1 cleared, 2 set
    // Nothing the service wrote meanwhile is lost.
    QCOMPARE(data_->Text(id, "LastContact"), std::string("2026-01-02 03:04:05"));
    QCOMPARE(data_->Text(id, "Uploads"), std::string("a.csv=1"));
    QCOMPARE(data_->Text(id, "ClientVersion"), std::string("4.2.6"));
    // The edited row is selected again.
    QCOMPARE(form->CurrentId(), id);
  }

  // Only the app path changes, from "/a" to "/b", and the reload box is untouched. Status still
  // goes from 0 to 1, because a changed app sets bit 1 by itself.
  void editSetsReloadAppWhenTheAppChanges() {
    const int64_t id =
        data_->AddRow({{"ClientId", "T1"}, {"AppPath", "/a"}, {"Status", int64_t{0}}});
    auto form = MakeForm(dialogs_);
    dialogs_->onExecute = EditWith([](TEditClientForm& f) { f.eApp->setText("/b"); });
    form->acEditClient->trigger();
    QCOMPARE(data_->Text(id, "Status"), std::string("1"));
    QCOMPARE(data_->Text(id, "AppPath"), std::string("/b"));
  }

  // AddRow({}) gives a free row with every column NULL.
  void editOfAFreeRowAndCancel() {
    const int64_t id = data_->AddRow({});
    auto form = MakeForm(dialogs_);
    // Cancel writes nothing.
    form->acEditClient->trigger();
    // Without onExecute the scripted dialog does not answer OK, so Status stays NULL.
    QVERIFY(std::holds_alternative<std::monostate>(data_->Field(id, "Status")));
    dialogs_->onExecute = EditWith([](TEditClientForm& f) {
      QVERIFY(f.eId->text().isEmpty() && f.eName->text().isEmpty());
      f.eId->setText("NEW-1");
      f.eGroup->setText("Yard");
    });
    form->acEditClient->trigger();
    QCOMPARE(data_->Text(id, "ClientId"), std::string("NEW-1"));
    QCOMPARE(data_->Text(id, "ClientGroup"), std::string("Yard"));
    // After OK, Status is written as 0, yet the untouched empty name stays NULL rather than
    // becoming an empty string.
    QCOMPARE(data_->Text(id, "Status"), std::string("0"));
    QVERIFY(std::holds_alternative<std::monostate>(data_->Field(id, "ClientName")));
  }

  // The picker answers are used in order. nullopt is a cancelled picker and keeps the old text.
  // "/srv/in" gains a trailing "/" and "/srv/out/" is not given a second one.
  void folderPickersAddTheDelimiter() {
    TEditClientForm f(*dialogs_);
    f.eToTerminal->setText("/keep/");
    dialogs_->files = {std::nullopt, "/srv/in", "/srv/out/"};
    f.Button1Click();  // cancelled
    QCOMPARE(f.eToTerminal->text(), QString("/keep/"));
    f.Button1Click();
    QCOMPARE(f.eToTerminal->text(), QString("/srv/in/"));
    f.Button2Click();
    QCOMPARE(f.eFromTerminal->text(), QString("/srv/out/"));
  }

  // Every cleared column is filled with "x" so the test can tell each of them was set to NULL.
  // keep.txt checks that only log.txt leaves the client's folder.
  void unregisterOneRow() {
    Row full;
    for (const std::string& c : kClearedColumns) full[c] = std::string("x");
    full["ClientId"] = std::string("T1");
    full["Status"] = int64_t{3};
    const int64_t id = data_->AddRow(full);
    const int64_t other = data_->AddRow({{"ClientId", "T2"}});
    WriteLog("T1", "a\r\n");
    platform::WriteFileBytes(data_->Data() + "Clients/T1/keep.txt", "k");
    auto form = MakeForm(dialogs_);
    SelectClient(*form, "T1");
    // The first answer, No, must leave the row untouched.
    dialogs_->yesNoAll = {ds::mrNo};
    form->acUnregisterClient->trigger();
    QCOMPARE(data_->Text(id, "ClientId"), std::string("T1"));
    dialogs_->yesNoAll = {ds::mrYes};
    form->acUnregisterClient->trigger();
    QCOMPARE(dialogs_->questions.back(), std::string("Unregister device?"));
    for (const std::string& c : kClearedColumns) {
      QVERIFY2(std::holds_alternative<std::monostate>(data_->Field(id, c)), c.c_str());
    }
    QVERIFY(!platform::FileExists(Log("T1")));
    QVERIFY(platform::FileExists(data_->Data() + "Clients/T1/keep.txt"));
    QCOMPARE(data_->Text(other, "ClientId"), std::string("T2"));
    QCOMPARE(form->CurrentId(), id);  // the emptied row, still there
    // A free row asks nothing.
    const size_t asked = dialogs_->questions.size();
    // A free row has no ClientId, so unregister returns before asking anything.
    form->acUnregisterClient->trigger();
    QCOMPARE(dialogs_->questions.size(), asked);
  }

  // The answer All empties every row without asking again, including the free fifth row. rowCount
  // staying 5 shows rows are emptied, not deleted. The final selection is the Id in model row 4,
  // which is the last one handled.
  void unregisterAll() {
    std::vector<int64_t> ids;
    for (const char* c : {"A", "B", "C", "D"}) {
      ids.push_back(data_->AddRow({{"ClientId", c}, {"Status", int64_t{2}}, {"Uploads", "u"}}));
    }
    ids.push_back(data_->AddRow({}));
    WriteLog("A", "1\r\n");
    WriteLog("C", "3\r\n");
    auto form = MakeForm(dialogs_);
    SelectClient(*form, "B");
    dialogs_->yesNoAll = {ds::mrAll};
    form->acUnregisterClient->trigger();
    QVERIFY(dialogs_->errors.empty());
    QCOMPARE(form->Model()->rowCount(), 5);
    for (int64_t id : ids) {
      QVERIFY(std::holds_alternative<std::monostate>(data_->Field(id, "ClientId")));
      QVERIFY(std::holds_alternative<std::monostate>(data_->Field(id, "Uploads")));
    }
    QVERIFY(!platform::FileExists(Log("A")) && !platform::FileExists(Log("C")));
    QCOMPARE(form->CurrentId(), form->Model()->FieldInteger(4, "Id"));  // the last row handled
  }

  // A ClientId that is not one folder name never reaches a path.
  void oddClientIdsTouchNothingOutside() {
    // As a folder name, ".." would turn Clients/../log.txt into the data folder's own log.txt,
    // which holds "outside" here. Each of the four actions must refuse with one error instead.
    const int64_t id = data_->AddRow({{"ClientId", ".."}, {"ToTerminalPath", "/t"}});
    platform::WriteFileBytes(data_->Data() + "log.txt", "outside");
    auto form = MakeForm(dialogs_);
    // Two yes answers cover the questions from Clear log and Reset. yesNoAll covers Unregister.
    dialogs_->yesNo = {true, true};
    dialogs_->yesNoAll = {ds::mrYes};
    for (QAction* a :
         {form->acUnregisterClient, form->acClearLog, form->acReset, form->acOpenFolder}) {
      dialogs_->errors.clear();
      a->trigger();
      QCOMPARE(dialogs_->errors.size(), size_t{1});
      QVERIFY2(dialogs_->errors[0].find("is not a folder name") != std::string::npos,
               dialogs_->errors[0].c_str());
    }
    // acOpenFolder must not have opened anything for the ".." id.
    QVERIFY(dialogs_->folders.empty());
    QCOMPARE(platform::ReadFileBytes(data_->Data() + "log.txt"), std::string("outside"));
    QCOMPARE(data_->Text(id, "ClientId"), std::string(".."));
    // All empties the row, yet leaves the file and says so.
    dialogs_->yesNoAll = {ds::mrAll};
    form->acUnregisterClient->trigger();
    QVERIFY(std::holds_alternative<std::monostate>(data_->Field(id, "ClientId")));
    QCOMPARE(platform::ReadFileBytes(data_->Data() + "log.txt"), std::string("outside"));
    QVERIFY(!dialogs_->infos.empty());
  }

  // "/srv/in" is opened as "/srv/in/". The empty FromTerminalPath gives an info notice and opens
  // nothing. The Clients folder path is built from ClientId.
  void openFolders() {
    data_->AddRow({{"ClientId", "T1"}, {"ToTerminalPath", "/srv/in"}, {"FromTerminalPath", ""}});
    auto form = MakeForm(dialogs_);
    form->acOpenFolder->trigger();
    form->acOpenToTerminalFolder->trigger();
    form->acOpenFromTerminalFolder->trigger();  // empty: a notice, nothing opened
    QCOMPARE(dialogs_->folders,
             (std::vector<std::string>{data_->Data() + "Clients/T1/", "/srv/in/"}));
    QCOMPARE(dialogs_->infos, std::vector<std::string>{"This client has no from terminal folder."});
    QVERIFY(dialogs_->errors.empty());
    // A desktop without a file manager: said, with the folder to open by hand.
    dialogs_->desktopOpens = false;
    form->acOpenFolder->trigger();
    QCOMPARE(dialogs_->errors,
             std::vector<std::string>{
                 "This desktop has no program that shows folders. Open the folder by hand:\n" +
                 data_->Data() + "Clients/T1/"});
    // The same for a downloaded archive.
    dialogs_->ShowDocument("/tmp/StendarSetup.zip");
    QCOMPARE(dialogs_->errors.back(),
             std::string("This desktop has no program that opens this. Open it by hand:\n"
                         "/tmp/StendarSetup.zip"));
  }

  // yesNo {false, true}: the first Reset is declined and the second goes ahead.
  void resetUploads() {
    const int64_t id = data_->AddRow({{"ClientId", "T1"}, {"Uploads", "a.csv=1"}});
    const int64_t lost = data_->AddRow({{"ClientId", "NOFOLDER"}, {"Uploads", "b.csv=2"}});
    WriteLog("T1", "first\r\n");
    auto form = MakeForm(dialogs_);
    SelectClient(*form, "T1");
    dialogs_->yesNo = {false, true};
    form->acReset->trigger();  // No
    QCOMPARE(data_->Text(id, "Uploads"), std::string("a.csv=1"));
    form->acReset->trigger();
    QCOMPARE(dialogs_->questions.back(), std::string("Reset client uploads?"));
    QVERIFY(std::holds_alternative<std::monostate>(data_->Field(id, "Uploads")));
    const auto lines = platform::ReadTextLines(Log("T1"));
    QCOMPARE(lines.size(), size_t{2});
    // 19 + 2 + 13 = 34: a 19-character prefix, then ": " (2 characters) and "Reset uploads" (13
    // characters). substr(19) checks everything after the prefix.
    QVERIFY(lines[1].size() == 19 + 2 + 13 && lines[1].substr(19) == ": Reset uploads");
    QVERIFY(form->eClientLog->toPlainText().endsWith("Reset uploads"));
    // Without its folder the log cannot be written: Uploads stays.
    SelectClient(*form, "NOFOLDER");
    dialogs_->yesNo = {true};
    form->acReset->trigger();
    QCOMPARE(dialogs_->errors.size(), size_t{1});
    QCOMPARE(data_->Text(lost, "Uploads"), std::string("b.csv=2"));
  }

  // Another program (a "crc" of the service) writes Uploads between the
  // reset's read of the row and its write: what stays is the reset's clear.
  void resetClearsUploadsWrittenAfterItsRead() {
    // The hook fires right after the reset's read of the row. reads++ is post-increment, so only
    // the first matching query runs the other program's UPDATE.
    const int64_t id = data_->AddRow({{"ClientId", "T1"}});
    WriteLog("T1", "");
    auto form = MakeForm(dialogs_);
    SelectClient(*form, "T1");
    testing_support::TSqliteShell shell(data_->Database());
    const std::string crc =
        "UPDATE clients SET Uploads = 'a.csv=1' WHERE Id = " + std::to_string(id) + ";";
    std::string answer;
    int reads = 0;
    // The SQL must match character for character, newlines included, or the hook never fires and
    // reads stays 0.
    db::SetAfterQueryOpen([&](std::string_view sql) {
      if (sql != "SELECT *\nFROM clients\nWHERE Id = ?" || reads++) return;
      // Not waiting: a write that must wait comes after the reset.
      answer = shell.Run(".timeout 0\n" + crc);
    });
    dialogs_->yesNo = {true};
    form->acReset->trigger();
    db::SetAfterQueryOpen({});
    // Exactly one matching row query ran during the reset.
    QCOMPARE(reads, 1);
    QVERIFY(dialogs_->errors.empty());
    QVERIFY2(std::holds_alternative<std::monostate>(data_->Field(id, "Uploads")),
             ("the other program's answer: " + answer).c_str());
    QVERIFY(form->eClientLog->toPlainText().endsWith("Reset uploads"));
    // A crc after the reset is kept.
    QCOMPARE(shell.Run(".timeout 10000\n" + crc), std::string());
    QCOMPARE(data_->Text(id, "Uploads"), std::string("a.csv=1"));
  }

  // The terminal let its row go and another took it after the grid was read:
  // the reset leaves the other terminal's row and the first one's log alone.
  void resetLeavesARowAnotherTerminalTookSinceTheGridWasRead() {
    // The row's ClientId changes to T2 after the grid read T1. Reset must find that the row is no
    // longer T1's, leave "b.csv=2", and add nothing to T1's log.
    const int64_t id = data_->AddRow({{"ClientId", "T1"}, {"Uploads", "a.csv=1"}});
    WriteLog("T1", "first\r\n");
    auto form = MakeForm(dialogs_);
    SelectClient(*form, "T1");
    data_->database.Execute("UPDATE clients SET ClientId = 'T2', Uploads = 'b.csv=2' WHERE Id = ?",
                            {id});
    dialogs_->yesNo = {true};
    form->acReset->trigger();
    QVERIFY(dialogs_->errors.empty());
    QCOMPARE(data_->Text(id, "Uploads"), std::string("b.csv=2"));
    QCOMPARE(platform::ReadTextLines(Log("T1")), std::vector<std::string>{"first"});
  }

  // Run by root, a log the console begins is the service's, which writes on in it.
  void asRootABegunLogIsTheServices() {
    // "daemon" stands for the service account through options.ServiceAccount. The folder
    // Clients/T1 exists but has no log, so the reset begins one.
    if (::geteuid() != 0) QSKIP("needs root to give a file to another account");
    const passwd* pw = ::getpwnam("daemon");
    const group* gr = ::getgrnam("daemon");
    if (pw == nullptr || gr == nullptr) QSKIP("no account \"daemon\" to stand for the service's");
    data_->AddRow({{"ClientId", "T1"}, {"Uploads", "a.csv=1"}});
    data_->dir.MakeDir("Quillon/Stendar/Clients/T1");
    TVarnekFormOptions options;
    options.ServiceAccount = "daemon";
    auto form = MakeForm(dialogs_, options);
    SelectClient(*form, "T1");
    dialogs_->yesNo = {true};
    form->acReset->trigger();
    QVERIFY(dialogs_->errors.empty());
    struct stat st {};
    // lstat reports a link itself rather than its target. The mode is masked to 07777 and printed
    // in octal, so 660 means rw for the owner and the group.
    QCOMPARE(::lstat(Log("T1").c_str(), &st), 0);
    QCOMPARE(QString("%1:%2 %3").arg(st.st_uid).arg(st.st_gid).arg(st.st_mode & 07777, 0, 8),
             QString("%1:%2 660").arg(pw->pw_uid).arg(gr->gr_gid));
  }

  // T1 has no log, yet "Clear log?" is still the one question asked.
  void clearLog() {
    data_->AddRow({{"ClientId", "T1"}});
    data_->AddRow({{"ClientId", "T2"}});
    WriteLog("T2", "line\r\n");
    auto form = MakeForm(dialogs_);
    SelectClient(*form, "T1");
    dialogs_->yesNo = {true};
    form->acClearLog->trigger();  // asked, nothing to clear
    QCOMPARE(dialogs_->questions, std::vector<std::string>{"Clear log?"});
    SelectClient(*form, "T2");
    // The CRLF is gone from the shown text.
    QCOMPARE(form->eClientLog->toPlainText(), QString("line"));
    dialogs_->yesNo = {true};
    form->acClearLog->trigger();
    QVERIFY(!platform::FileExists(Log("T2")));
    QCOMPARE(form->CurrentClientId(), std::string("T2"));
    QVERIFY(form->eClientLog->toPlainText().isEmpty());
  }

  // The account swaps the terminal's folder for a link to another folder
  // after root's console chose the row: "Clear log" and "Unregister" refuse
  // the link and never delete the other folder's log.txt.
  void logActionsNeverFollowASwappedFolder() {
    // As root, the data and Clients folders become the service user's with the shared group and
    // 02770. The parents get 0755 so the account can reach them, and only that account can then
    // swap the folder.
    data_->AddRow({{"ClientId", "T1"}});
    WriteLog("T1", "line\r\n");
    data_->dir.Write("outside/log.txt", "victim\r\n");
    const auto& account = testing_support::kServiceUser;
    const bool root = testing_support::CanSwitchUsers();
    if (root) {
      for (const std::string& folder : {data_->dir.path(), data_->dir / "Quillon/"})
        QCOMPARE(::chmod(folder.c_str(), 0755), 0);
      for (const std::string& folder : {data_->Data(), data_->Data() + "Clients"}) {
        QCOMPARE(::chown(folder.c_str(), account.uid, testing_support::kSharedGroup), 0);
        QCOMPARE(::chmod(folder.c_str(), 02770), 0);
      }
    }
    const std::string clients = data_->Data() + "Clients/";
    // Returns 0 on success, 1 if the rename failed and 2 if the link failed, so the comparison
    // shows which step broke. Afterwards Clients/T1 is a link to "outside".
    auto swap = [&] {
      if (::rename((clients + "T1").c_str(), (clients + "T1.old").c_str()) != 0) return 1;
      return ::symlink((data_->dir / "outside").c_str(), (clients + "T1").c_str()) == 0 ? 0 : 2;
    };
    auto form = MakeForm(dialogs_);
    SelectClient(*form, "T1");
    QCOMPARE(form->eClientLog->toPlainText(), QString("line"));
    // The swap runs as the service account when root, otherwise as the test's own user.
    QCOMPARE(root ? testing_support::RunAs(account, swap) : swap(), 0);
    dialogs_->yesNo = {true};
    form->acClearLog->trigger();
    QCOMPARE(data_->dir.Read("outside/log.txt"), std::string("victim\r\n"));
    QVERIFY(!dialogs_->errors.empty());
    QVERIFY2(dialogs_->errors.back().find("symbolic link") != std::string::npos,
             dialogs_->errors.back().c_str());
    // Unregister must also refuse the link. The real log, moved to T1.old, survives.
    dialogs_->yesNoAll = {ds::mrYes};
    form->acUnregisterClient->trigger();
    QCOMPARE(data_->dir.Read("outside/log.txt"), std::string("victim\r\n"));
    QVERIFY(platform::FileExists(clients + "T1.old/log.txt"));
  }

  // An edit made after a copy was moved over clients.abs goes into the copy,
  // never into the old file, and the service goes on with the copy.
  void editAfterTheDatabaseWasReplaced() {
    // The test closes its own connection, so only the console and the pool process use the file.
    // The copy gets a row with the same Id but ClientName 'copy', which tells the two files apart.
    const int64_t id = data_->AddRow({{"ClientId", "T1"}, {"ClientName", "old file"}});
    data_->database.Close();
    TPoolProcess service(data_->Database());
    auto form = MakeForm(dialogs_);
    SelectClient(*form, "T1");
    QCOMPARE(service.Ask("take"), std::string("T1"));
    const std::string copy = data_->Data() + "copy.abs";
    db::EnsureClientsDatabase(copy);
    {
      db::TDatabase database;
      database.Open(copy);
      database.Execute("INSERT INTO clients (Id, ClientId, ClientName) VALUES (?, 'T1', 'copy')",
                       {id});
    }
    const std::string old = data_->Data() + "clients.old";
    QCOMPARE(::rename(data_->Database().c_str(), old.c_str()), 0);
    QCOMPARE(::rename(copy.c_str(), data_->Database().c_str()), 0);
    // The console keeps no connection between refreshes: the service goes
    // on with the copy at once.
    QCOMPARE(service.Ask("take"), std::string("T1"));
    dialogs_->onExecute = EditWith([](TEditClientForm& f) { f.eGroup->setText("edited"); });
    form->acEditClient->trigger();
    QVERIFY(dialogs_->errors.empty());
    QCOMPARE(service.Ask("take"), std::string("T1"));
    // The console form goes before the test reopens the database. The old file's ClientGroup stays
    // at its empty value.
    form.reset();
    data_->database.Open(data_->Database());
    QCOMPARE(data_->Text(id, "ClientGroup"), std::string("edited"));
    QCOMPARE(data_->Text(id, "ClientName"), std::string("copy"));
    data_->database.Open(old);
    QCOMPARE(data_->Text(id, "ClientGroup"), std::string(""));
  }

  // The real service answers check-ins on the row while the console edits it.
  void editBesideTheRunningService() {
    // sin_port and sin_addr are left zero, so bind gets a free port from the kernel. getsockname
    // reads that port and close releases it for the service to bind.
    int port = 0;
    {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t n = sizeof a;
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
      port = ntohs(a.sin_port);
      close(s);
    }
    // The service reads its listening port from Stendar4.ini in the data folder.
    platform::WriteFileBytes(data_->Data() + "Stendar4.ini",
                             "[Settings]\r\nPort=" + std::to_string(port) + "\r\n");
    platform::ForceDirectories(data_->Data() + "Clients/T1");
    const int64_t id = data_->AddRow({{"ClientId", "T1"}, {"ClientName", "Scanner"}});
    const std::string program = STENDAR_BINARY_DIR "/bin/Stendar4";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    // environ passes this test's environment, including STENDAR_SYSTEMCTL, on to the service.
    QCOMPARE(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // QTest checks return from the test on failure. The destructor still sends SIGTERM and reaps
    // the child, so no service outlives the test.
    struct TKill {
      pid_t pid;
      ~TKill() {
        if (pid > 0) {
          kill(pid, SIGTERM);
          waitpid(pid, nullptr, 0);
        }
      }
    } stop{pid};
    const std::string ping = "{\"cmd\":\"ping\"}";
    // Polls up to 500 times, 10 ms apart, for about 5 seconds, until a ping is answered with 200.
    for (int i = 0; i < 500 && testing_support::HttpPost(port, ping).status != 200; ++i) {
      QTest::qWait(10);
    }
    std::atomic<bool> done{false};
    std::atomic<int> checkins{0};
    std::string lastVersion;
    // The thread posts check-ins with rising versions 4.0.1, 4.0.2 and so on, and counts only
    // replies whose error is empty. lastVersion is read only after join(), which orders it after
    // the thread's last write.
    std::thread terminal([&] {
      for (int n = 1; !done && n < 100000; ++n) {
        const std::string ver = "4.0." + std::to_string(n);
        const auto reply = testing_support::HttpPost(
            port, "{\"cmd\":\"checkin\",\"appid\":\"T1\",\"client\":\"android\",\"ver\":\"" + ver +
                      "\"}");
        if (reply.body.find("\"error\":\"\"") != std::string::npos) {
          lastVersion = ver;
          ++checkins;
        }
      }
    });
    auto form = MakeForm(dialogs_);
    // Each dialog waits until at least three check-ins have succeeded, so every save overlaps the
    // service writing the same row.
    dialogs_->onExecute = EditWith([&](TEditClientForm& f) {
      QTRY_VERIFY_WITH_TIMEOUT(checkins >= 3, 20000);
      f.eName->setText("Scanner 2");
      f.eReloadClient->setChecked(true);
    });
    for (int round = 0; round < 5; ++round) form->acEditClient->trigger();
    // Two more check-ins after the last edit show the service still working on the row. Its
    // ClientVersion must then be the last accepted version.
    const int before = checkins;
    QTRY_VERIFY_WITH_TIMEOUT(checkins >= before + 2, 20000);
    done = true;
    terminal.join();
    QVERIFY(dialogs_->errors.empty());
    QCOMPARE(data_->Text(id, "ClientName"), std::string("Scanner 2"));
    // Checking eReloadClient alone on a row without Status gives 2.
    QCOMPARE(data_->Text(id, "Status"), std::string("2"));
    QCOMPARE(data_->Text(id, "ClientVersion"), lastVersion);
    QCOMPARE(data_->Text(id, "ClientType"), std::string("android"));
  }
};

// Builds the application and runs each private slot as a test, with init before and cleanup after
// each one.
QTEST_MAIN(TClientActionsTest)
#include "client_actions_qtest.moc"
