// The settings dialog and the client-program dialog on a real Stendar4.ini,
// clients database and PE images; the real service then serves an uploaded
// client program.

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "console/FManageClients.h"
#include "console/FSettings.h"
#include "lib/dsIniUtils.h"
#include "platform/os/Crypto.h"
#include "platform/files/TextFile.h"
#include "tests/console/ConsoleTestSupport.h"
#include "tests/support/AsUser.h"
#include "tests/support/HttpClient.h"

// Drives the console's settings dialog and client-program dialog through scripted dialogs on a
// fresh data folder for each test, then checks what lands in Stendar4.ini, the clients table and
// the QuillonClients folders. The settings tests set dialogs_->onExecute before triggering
// acSettings, so the handler runs inside the dialog's exec and can read, edit and confirm it
// there. The upload tests queue file, yes/no and input answers, which the dialogs hand out in
// order. The last test starts the built Stendar4 and asks it over HTTP for the program uploaded
// just before. environ is declared for posix_spawn, which passes this process's environment on to
// the service.
extern char** environ;

using namespace console_test;

namespace {

// Prebuilt PE image for one architecture, e.g. Pe("x86_64") gives STENDAR_PE_DIR +
// "/client_x86_64.exe"; the tests that need one skip when it is absent.
std::string Pe(const char* arch) {
  return std::string(STENDAR_PE_DIR) + "/client_" + arch + ".exe";
}

// The handler runs FormShow so the fields are loaded from the ini, lets edit check or change them,
// and reports Accepted without pressing OK, so the form's own OK check never runs;
// unconfirmedValuesAreCheckedAgain relies on this.
std::function<int(QDialog&)> SettingsWith(std::function<void(TSettingsForm&)> edit) {
  return [edit](QDialog& dialog) {
    // A reference dynamic_cast throws if a different dialog is executed, so a handler meant for
    // the settings form cannot quietly act on another dialog.
    auto& form = dynamic_cast<TSettingsForm&>(dialog);
    form.FormShow();
    edit(form);
    return int(QDialog::Accepted);
  };
}

}  // namespace

// Each private slot is one test case; the framework runs init before every case and cleanup after
// it.
class TClientProgramsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TConsoleData> data_;
  std::shared_ptr<TScriptedDialogs> dialogs_;
  // Data() is joined with no separator here and with "Apps/" below, so it ends with one.
  std::string Ini() const { return data_->Data() + "Stendar4.ini"; }
  std::string Key(const char* key) { return ds::IniReadString(Ini(), "Settings", key, "<none>"); }

 private slots:
  void init() {
    data_ = std::make_unique<TConsoleData>();
    dialogs_ = std::make_shared<TScriptedDialogs>();
    // The variable names a file that is never created, so the main window's server check fails;
    // the first test expects that message in the bar.
    qputenv("STENDAR_SYSTEMCTL", QByteArray::fromStdString(data_->dir / "no-systemctl"));
  }
  void cleanup() {
    data_.reset();
    // Any step that sets a wait cursor must restore it, also when it throws; a leftover override
    // cursor fails the case.
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  void settingsDefaultsAndAllKeysWritten() {
    auto form = MakeForm(dialogs_);
    // With no ini at all, the dialog shows the defaults; Label5 is hidden because there is no
    // client_config.csv, and the form is 23 pixels shorter than its design height.
    dialogs_->onExecute = SettingsWith([&](TSettingsForm& f) {
      QCOMPARE(f.ePort->text(), QString("8060"));
      QCOMPARE(f.ePassword->text(), QString("portal58"));
      QCOMPARE(f.ePacketSize->text(), QString("4"));
      QVERIFY(!f.cbAutoRegister->isChecked());
      QVERIFY(f.cbFullUpload->isChecked());  // as the service takes a missing key
      QCOMPARE(f.eApp->text().toStdString(), data_->Data() + "Apps/");
      QVERIFY(!f.eReloadApp->isChecked() && !f.eReloadClient->isChecked());
      QVERIFY(f.Label5->isHidden());
      QCOMPARE(f.height(), TSettingsForm::kDesignHeight - 23);
    });
    // Accepting writes every key, defaults included, so afterwards the ini holds all six checked
    // below.
    form->acSettings->trigger();
    QVERIFY(dialogs_->errors.empty());
    for (const auto& [key, value] : std::vector<std::pair<const char*, std::string>>{
             {"Port", "8060"},
             {"Password", "portal58"},
             {"ChunkSize", "4"},
             {"AutoRegister", "0"},
             {"FullUpload", "1"},
             {"AppsFolder", data_->Data() + "Apps/"}}) {
      QCOMPARE(Key(key), value);
    }
    // Nothing changed that needs a restart: the bar shows the server's state.
    QVERIFY(form->lblInfo->text().startsWith("The server's state could not be checked"));
  }

  void aPortChangeAsksForARestart() {
    // The file starts with a comment line and holds a key the form does not know; the check at the
    // end requires both to survive, the comment still first.
    platform::WriteFileBytes(Ini(), "; kept\r\n[Settings]\r\nPort=9000\r\nOther=x\r\n");
    auto form = MakeForm(dialogs_);
    dialogs_->onExecute = SettingsWith([](TSettingsForm& f) {
      QCOMPARE(f.ePort->text(), QString("9000"));
      f.ePassword->setText("secret");
    });
    form->acSettings->trigger();
    // isVisibleTo(pInfo) judges the action against its panel, so the check holds whether or not
    // the window itself is on screen.
    QVERIFY(!form->lblAction->isVisibleTo(form->pInfo));  // a password alone needs no restart
    // The second round changes the port, which the bar reports as needing a restart.
    dialogs_->onExecute = SettingsWith([](TSettingsForm& f) { f.ePort->setText("9001"); });
    form->acSettings->trigger();
    QCOMPARE(form->lblInfo->text(),
             QString("Configuration has changed, restart server for changes to take effect."));
    QCOMPARE(form->lblAction->text(), QString("Restart server"));
    QCOMPARE(Key("Port"), std::string("9001"));
    QCOMPARE(Key("Password"), std::string("secret"));
    const std::string text = platform::ReadFileBytes(Ini());
    QVERIFY(text.find("; kept") == 0 && text.find("Other=x") != std::string::npos);
  }

  // Each row names a line edit by its object name, the text put in it and the single error
  // expected; the ranges are port 1 to 65535 and packet size 1 to 2047.
  void badValuesWriteNothing_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("not a number") << "ePort"
                                  << "80a"
                                  << "Port: '80a' is not a valid integer value";
    QTest::newRow("port 0") << "ePort"
                            << "0"
                            << "Port: '0' is not a number from 1 to 65535";
    QTest::newRow("port 65536") << "ePort"
                                << "65536"
                                << "Port: '65536' is not a number from 1 to 65535";
    QTest::newRow("packet 2048") << "ePacketSize"
                                 << "2048"
                                 << "Packet size (MB): '2048' is not a number from 1 to 2047";
    QTest::newRow("packet empty") << "ePacketSize"
                                  << ""
                                  << "Packet size (MB): '' is not a valid integer value";
    QTest::newRow("password on two lines")
        << "ePassword"
        << "pass\nword"
        << "Password: a line break cannot be kept in Stendar4.ini";
    QTest::newRow("apps path with a blank at its end")
        << "eApp"
        << "/srv/apps/ "
        << "Apps path: blanks at its start or end are not kept in Stendar4.ini";
  }
  // A bad value keeps the dialog open with the field marked; nothing is
  // written until every field is valid.
  void badValuesWriteNothing() {
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, message);
    auto form = MakeForm(dialogs_);
    QString good;
    QString marked;  // the marked field, when it also has the focus
    bool stayedOpen = false;
    dialogs_->onExecute = [&](QDialog& dialog) {
      auto& f = dynamic_cast<TSettingsForm&>(dialog);
      // Shown so that the mouse click reaches OK and focus can move to the marked field.
      f.show();
      // A changed password shows later that the final save really ran.
      f.ePassword->setText("changed");
      auto* edit = f.findChild<QLineEdit*>(field);
      // The field's loaded value is kept so it can be put back once the bad value has been seen.
      good = edit->text();
      edit->setText(value);
      // A real click on OK runs the form's own check, unlike SettingsWith.
      QTest::mouseClick(f.btnOk, Qt::LeftButton);
      stayedOpen = f.isVisible() && f.result() != QDialog::Accepted;
      // The field name is recorded only when the marked field also holds the focus, so the
      // comparison with field checks both.
      if (f.MarkedField() != nullptr && f.focusWidget() == f.MarkedField()) {
        marked = f.MarkedField()->objectName();
      }
      // An ini still missing after the failed OK proves nothing was written.
      const bool nothingYet = !platform::FileExists(Ini());
      // Mended, the same dialog closes with OK and everything is written.
      edit->setText(field == "ePassword" ? "changed" : good);
      // Returning Rejected here keeps the file unwritten, so the Password check below fails if the
      // field stayed marked or something was written early.
      if (f.MarkedField() != nullptr || !nothingYet) return int(QDialog::Rejected);
      QTest::mouseClick(f.btnOk, Qt::LeftButton);
      return f.result();
    };
    form->acSettings->trigger();
    QCOMPARE(dialogs_->errors, std::vector<std::string>{message.toStdString()});
    QVERIFY(stayedOpen);
    QCOMPARE(marked, field);
    QCOMPARE(Key("Password"), std::string("changed"));
    // Port stays 8060 in every row, including the three that typed a bad port.
    QCOMPARE(Key("Port"), std::string("8060"));
  }

  // The settings are written while the dialog is open: a write that fails
  // keeps it open with everything typed and names the file and the reason;
  // once the file can be written, the same OK saves and closes it.
  void aFailedWriteKeepsTheDialogOpen() {
    // A folder made under the ini's own name makes opening the file for writing fail.
    platform::ForceDirectories(Ini());  // the ini's name is taken by a folder
    auto form = MakeForm(dialogs_);
    bool stayedOpen = false;
    QStringList typed;
    dialogs_->onExecute = [&](QDialog& dialog) {
      auto& f = dynamic_cast<TSettingsForm&>(dialog);
      f.show();
      f.ePort->setText("9001");
      f.ePassword->setText("typed");
      f.cbAutoRegister->setChecked(true);
      f.eReloadApp->setChecked(true);
      QTest::mouseClick(f.btnOk, Qt::LeftButton);
      stayedOpen = f.isVisible() && f.result() != QDialog::Accepted;
      // Read after the failed OK, these show the dialog kept every value that was typed.
      typed << f.ePort->text() << f.ePassword->text()
            << QString::number(f.cbAutoRegister->isChecked())
            << QString::number(f.eReloadApp->isChecked());
      ::rmdir(Ini().c_str());
      QTest::mouseClick(f.btnOk, Qt::LeftButton);
      return f.result();
    };
    // The row has no Status; once the save succeeds with eReloadApp checked, its Status reads 1.
    const int64_t row = data_->AddRow({{"ClientId", "A"}});
    form->acSettings->trigger();
    QVERIFY(stayedOpen);
    QCOMPARE(typed, QStringList({"9001", "typed", "1", "1"}));
    QCOMPARE(dialogs_->errors.size(), size_t{1});
    const QString error = QString::fromStdString(dialogs_->errors[0]);
    const QString file = "\"" + QString::fromStdString(Ini()) + "\". ";
    // The message must start with the fixed sentence, quote the ini's path followed by ". ", and
    // carry more text after it.
    QVERIFY2(error.startsWith("The settings were not saved. ") && error.contains(file) &&
                 error.size() > error.indexOf(file) + file.size(),  // and why
             qPrintable(error));
    QCOMPARE(Key("Port"), std::string("9001"));
    QCOMPARE(Key("Password"), std::string("typed"));
    QCOMPARE(data_->Text(row, "Status"), std::string("1"));
    // The port changed to 9001, so the saved settings leave the bar offering a restart.
    QCOMPARE(form->lblAction->text(), QString("Restart server"));
  }

  // A dialog answered OK without its own check (as the window library's
  // default would) still writes nothing bad.
  void unconfirmedValuesAreCheckedAgain() {
    auto form = MakeForm(dialogs_);
    // The handler accepts "80a" without pressing OK; after exec the form checks again, reports the
    // same message and writes no file.
    dialogs_->onExecute = SettingsWith([](TSettingsForm& f) { f.ePort->setText("80a"); });
    form->acSettings->trigger();
    QCOMPARE(dialogs_->errors,
             std::vector<std::string>{"Port: '80a' is not a valid integer value"});
    QVERIFY(!platform::FileExists(Ini()));
  }

  void reloadFlagsEveryRow() {
    // Status is a bit set: reload client adds 2 and reload app adds 1, keeping other bits. Row a
    // starts at 4, so 4|2 = 6 and then 6|1|2 = 7; the empty row becomes 2.
    const int64_t a = data_->AddRow({{"ClientId", "A"}, {"Status", int64_t{4}}});
    const int64_t free = data_->AddRow({});
    auto form = MakeForm(dialogs_);
    dialogs_->onExecute = SettingsWith([](TSettingsForm& f) { f.eReloadClient->setChecked(true); });
    form->acSettings->trigger();
    QCOMPARE(data_->Text(a, "Status"), std::string("6"));  // bit 3 kept
    QCOMPARE(data_->Text(free, "Status"), std::string("2"));
    dialogs_->onExecute = SettingsWith([](TSettingsForm& f) {
      f.eReloadApp->setChecked(true);
      f.eReloadClient->setChecked(true);
    });
    form->acSettings->trigger();
    QCOMPARE(data_->Text(a, "Status"), std::string("7"));
    // The grid's first row shows 7 as well, so the form reloads the table after writing.
    QCOMPARE(form->Model()->FieldText(0, "Status"), std::string("7"));  // the grid is read again
  }

  void clientConfigBarAndBrowse() {
    // With client_config.csv present, Label5 shows and the form keeps its full design height.
    platform::WriteFileBytes(data_->Data() + "client_config.csv", "x;y;z\r\n");
    TSettingsForm f(*dialogs_, data_->Data());
    f.FormShow();
    QVERIFY(!f.Label5->isHidden());
    QCOMPARE(f.height(), TSettingsForm::kDesignHeight);
    // Clicking the label asks for a folder, and the request made is recorded with the data folder.
    QTest::mouseClick(f.Label5, Qt::LeftButton);
    QCOMPARE(dialogs_->folders, std::vector<std::string>{data_->Data()});
    // The browse answer has no trailing separator; the field adds one.
    dialogs_->files = {"/srv/apps"};
    f.btnBrowseClick();
    QCOMPARE(f.eApp->text(), QString("/srv/apps/"));
  }

  void uploadsRecordTheirVersion() {
    if (!platform::FileExists(Pe("x86_64"))) QSKIP("no PE images (mingw binutils missing)");
    TManageClientsForm f(*dialogs_, data_->Data());
    f.FormShow();
    // "-" shows that no version is recorded yet for that client.
    QCOMPARE(f.lblWin->text(), QString("-"));
    QCOMPARE(f.lblCE->text(), QString("-"));
    // Win: the version comes from the program; the folders are made.
    dialogs_->files = {Pe("x86_64")};
    // The Win upload reads the version from the image itself, asks for .exe files, and copies the
    // program into QuillonClients/Win.
    f.Button1Click();
    QCOMPARE(dialogs_->filters.back(), std::string("Executable Files (*.exe)"));
    QCOMPARE(f.lblWin->text(), QString("4.2.5"));
    const std::string win = data_->Data() + "QuillonClients/Win/";
    QCOMPARE(platform::ReadFileBytes(win + "QuillonClient.exe"),
             platform::ReadFileBytes(Pe("x86_64")));
    // A program without version information replaces the working one only
    // when the question is answered Yes (No is its default); it is 0.0.0.
    const std::string plain = data_->dir.Write("plain.exe", "MZ no resource");
    dialogs_->files = {plain, plain};
    // The first upload is answered No and must change nothing; the second is answered Yes and
    // records 0.0.0.
    dialogs_->yesNo = {false, true};
    f.Button1Click();
    QCOMPARE(dialogs_->questions.back(),
             plain + " has no version information; replace the Win client anyway?");
    QCOMPARE(f.lblWin->text(), QString("4.2.5"));
    QCOMPARE(platform::ReadFileBytes(win + "QuillonClient.exe"),
             platform::ReadFileBytes(Pe("x86_64")));
    f.Button1Click();
    QCOMPARE(f.lblWin->text(), QString("0.0.0"));
    QCOMPARE(platform::ReadFileBytes(win + "QuillonClient.exe"), std::string("MZ no resource"));
    // CE: the version is asked, the box starting empty; cancelling or an odd
    // text puts nothing in place.
    dialogs_->files = {Pe("i686"), Pe("i686"), Pe("i686"), Pe("i686")};
    // Four CE uploads in order: cancelled (nothing done), "4.x.x" (throws, nothing placed),
    // "4.3.0" (placed), and a cancel that keeps 4.3.0.
    dialogs_->inputs = {std::nullopt, std::string("4.x.x"), std::string("4.3.0"), std::nullopt};
    f.Button2Click();
    QVERIFY_THROWS_EXCEPTION(rtl::Exception, f.Button2Click());
    QCOMPARE(f.lblCE->text(), QString("-"));
    QVERIFY(!platform::FileExists(data_->Data() + "QuillonClients/CE/QuillonClient.exe"));
    f.Button2Click();
    QCOMPARE(f.lblCE->text(), QString("4.3.0"));
    // The next upload offers the recorded version; cancelling keeps it.
    f.Button2Click();
    // Each version prompt's starting text is recorded: empty until a version exists, then the
    // recorded one.
    QCOMPARE(dialogs_->defaults, std::vector<std::string>({"", "", "", "4.3.0"}));
    QCOMPARE(f.lblCE->text(), QString("4.3.0"));
  }

  // The real question: Enter answers No.
  void theReplaceQuestionDefaultsToNo() {
    // The real dialogs show a real message box; the timer fires once it is modal, notes the text
    // of the focused button and presses Return on it.
    TConsoleDialogs real;
    QString focused;
    QTimer::singleShot(100, [&] {
      QWidget* box = QApplication::activeModalWidget();
      if (box == nullptr) return;
      if (box->focusWidget() != nullptr) focused = box->focusWidget()->property("text").toString();
      QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return);
    });
    QVERIFY(
        !real.YesNoDefaultNo("plain.exe has no version information; replace the Win client "
                             "anyway?"));
    // '&' marks a keyboard shortcut in a button's text, so it is removed before comparing.
    QVERIFY2(focused.remove('&') == "No", qPrintable(focused));
  }

  void aFailedCopyKeepsTheOldVersion() {
    TManageClientsForm f(*dialogs_, data_->Data());
    const std::string win = data_->Data() + "QuillonClients/Win/";
    // An installed program and ver.ini recording 4.1.0 are put in place before the upload.
    platform::ForceDirectories(win);
    platform::WriteFileBytes(win + "QuillonClient.exe", "old");
    ds::IniWriteString(win + "ver.ini", "Client", "Ver", "4.1.0");
    // The source does not exist, so copying fails and Button1Click throws.
    dialogs_->files = {data_->dir / "missing.exe"};
    QVERIFY_THROWS_EXCEPTION(rtl::Exception, f.Button1Click());
    QCOMPARE(ds::IniReadString(win + "ver.ini", "Client", "Ver", ""), std::string("4.1.0"));
    QCOMPARE(platform::ReadFileBytes(win + "QuillonClient.exe"), std::string("old"));
    // The failed upload also leaves no .new temporary file behind.
    QVERIFY(!platform::FileExists(win + "QuillonClient.exe.new"));
  }

  // Run by root, the upload reaches nothing through a link that a member of
  // the service's group put in the data folder: not a planted
  // "QuillonClient.exe.new" (to a file, or to a name not there yet), nor a
  // client folder swapped for a link, however the swaps fall; what it puts
  // there is the account's.
  void rootsUploadNeverWritesThroughAMembersLink() {
    // Needs switching to the test users; without that the case is skipped.
    if (!testing_support::CanSwitchUsers()) QSKIP(testing_support::kNeedsRoot);
    namespace fs = std::filesystem;
    const auto& account = testing_support::kServiceUser;
    const auto& member = testing_support::kConsoleUser;
    const gid_t group = testing_support::kSharedGroup;
    const std::string data = data_->Data();
    // As "/install" leaves it: the account's, 2770, the console's users in its group.
    QCOMPARE(::chmod(data_->dir.path().c_str(), 0755), 0);
    QCOMPARE(::chown(data.c_str(), account.uid, group), 0);
    // Setgid 2770 makes new entries take the shared group, as the install leaves the folder.
    QCOMPARE(::chmod(data.c_str(), 02770), 0);
    const std::string outside = data_->dir.MakeDir("outside/");
    const std::string victim = data_->dir.Write("outside/victim", "root's own");
    // Sorted names in outside/; any name other than "victim" means a write reached that folder.
    const auto outsideNames = [&] {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename());
      std::sort(names.begin(), names.end());
      return names;
    };
    // 20000 bytes with no version resource, so the Win upload asks first (answered Yes) and
    // records 0.0.0.
    const std::string program = data_->dir.Write("new.exe", std::string(20000, 'P'));
    TManageClientsForm f(*dialogs_, data);
    // The member plants links where the upload's temporary file once was.
    const std::string win = data + "QuillonClients/Win/";
    // As the member, makes the Win folder, links QuillonClient.exe.new to the victim and
    // ver.ini.new to a name that does not exist in outside/; returns 0 only when all three
    // succeed.
    QCOMPARE(testing_support::RunAs(
                 member,
                 [&] {
                   return fs::create_directories(win) &&
                                  ::symlink(victim.c_str(),
                                            (win + "QuillonClient.exe.new").c_str()) == 0 &&
                                  ::symlink((outside + "cron-job").c_str(),
                                            (win + "ver.ini.new").c_str()) == 0
                              ? 0
                              : 1;
                 }),
             0);
    dialogs_->files = {program};
    dialogs_->yesNo = {true};
    f.Button1Click();
    QCOMPARE(platform::ReadFileBytes(victim), std::string("root's own"));
    QCOMPARE(outsideNames(), std::vector<std::string>{"victim"});
    QCOMPARE(platform::ReadFileBytes(win + "QuillonClient.exe"), std::string(20000, 'P'));
    QCOMPARE(f.lblWin->text(), QString("0.0.0"));
    // lstat reports a link as a link, so both names must be plain files owned by the account and
    // the group with mode 0660.
    for (const char* name : {"QuillonClient.exe", "ver.ini"}) {
      struct stat st {};
      QCOMPARE(::lstat((win + name).c_str(), &st), 0);
      QVERIFY2(S_ISREG(st.st_mode), name);
      QCOMPARE(st.st_uid, account.uid);
      QCOMPARE(st.st_gid, group);
      QCOMPARE(st.st_mode & 07777, mode_t{0660});
    }
    // The folders it makes are the account's too, 2770.
    struct stat folder {};
    // The CE folder does not exist yet; the CE upload creates it.
    QCOMPARE(::stat((data + "QuillonClients/CE").c_str(), &folder), -1);
    dialogs_->files = {program};
    dialogs_->inputs = {std::string("4.0.0")};
    f.Button2Click();
    QCOMPARE(::stat((data + "QuillonClients/CE").c_str(), &folder), 0);
    QCOMPARE(folder.st_uid, account.uid);
    QCOMPARE(folder.st_mode & 07777, mode_t{02770});
    // A member swaps the CE folder with a link to outside/ and back, as
    // fast as the system exchanges two names, while root uploads: each upload
    // lands in the data folder or is refused, and nothing appears outside.
    const std::string stop = data_->dir / "stop";
    // The script makes CE.link point at outside/, creates "go" once ready, then keeps exchanging
    // CE and CE.link until the stop file appears, and exchanges once more if CE is left as the
    // link.
    const char* swap = R"(
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
exchange = lambda: libc.renameat2(-100, b"CE", -100, b"CE.link", 2)
os.chdir(sys.argv[1])
os.symlink(sys.argv[2], "CE.link")
open("go", "w").close()
while not os.path.exists(sys.argv[3]):
    exchange()
if os.path.islink("CE"):
    exchange()
)";
    QProcess swapper;
    swapper.setProcessChannelMode(QProcess::ForwardedChannels);
    // setpriv runs python as the member in the shared group; the script gets the QuillonClients
    // folder, outside/ and the stop file as its arguments.
    swapper.start(
        "setpriv",
        {"--reuid=" + QString::number(member.uid), "--regid=" + QString::number(member.gid),
         "--groups=" + QString::number(member.gid) + "," + QString::number(group),
         "/usr/bin/python3", "-S", "-c", swap, QString::fromStdString(data + "QuillonClients"),
         QString::fromStdString(outside), QString::fromStdString(stop)});
    QVERIFY(swapper.waitForStarted());
    // Waits up to 20 s for "go", or for the swapper to end early, which the next check turns into
    // a failure.
    QVERIFY(QTest::qWaitFor(
        [&] {
          return fs::exists(data + "QuillonClients/go") || swapper.state() != QProcess::Running;
        },
        20000));
    QVERIFY(fs::exists(data + "QuillonClients/go"));
    int uploaded = 0, refused = 0;
    // Each of the 300 uploads either lands or throws; both are counted, and only the contents of
    // outside/ decide the case.
    for (int i = 0; i < 300; ++i) {
      dialogs_->files = {program};
      dialogs_->inputs = {"4.0." + std::to_string(i)};
      try {
        f.Button2Click();
        ++uploaded;
      } catch (const rtl::Exception&) {
        ++refused;
      }
    }
    // The stop file ends the loop; exit code 0 means the script finished without raising an error.
    platform::WriteFileBytes(stop, "");
    QVERIFY(swapper.waitForFinished(20000));
    QCOMPARE(swapper.exitCode(), 0);
    qInfo("%d uploads landed, %d were refused", uploaded, refused);
    QCOMPARE(outsideNames(), std::vector<std::string>{"victim"});
    QCOMPARE(platform::ReadFileBytes(victim), std::string("root's own"));
    // The folder back in place, the next upload lands there, the account's.
    dialogs_->files = {program};
    dialogs_->inputs = {std::string("4.1.0")};
    // With CE restored, this upload must land in the real folder, owned by the account.
    f.Button2Click();
    QCOMPARE(f.lblCE->text(), QString("4.1.0"));
    struct stat st {};
    QCOMPARE(::lstat((data + "QuillonClients/CE/QuillonClient.exe").c_str(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_uid, account.uid);
  }

  // The running service hands an uploaded program to a terminal that asks.
  void theServiceServesTheUploadedProgram() {
    if (!platform::FileExists(Pe("x86_64"))) QSKIP("no PE images (mingw binutils missing)");
    int port = 0;
    {
      // Binding to port 0 lets the kernel pick a free port; it is read back and the socket closed
      // so the service can bind it.
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t n = sizeof a;
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
      port = ntohs(a.sin_port);
      close(s);
    }
    // The ini gives the service only that port.
    platform::WriteFileBytes(Ini(), "[Settings]\r\nPort=" + std::to_string(port) + "\r\n");
    platform::ForceDirectories(data_->Data() + "Clients/T1");
    // A Win client T1 with its folder, so the service has a terminal to serve.
    data_->AddRow({{"ClientId", "T1"}, {"ClientType", "win"}});
    TManageClientsForm f(*dialogs_, data_->Data());
    dialogs_->files = {Pe("x86_64")};
    // Uploads the image, which records version 4.2.5.
    f.Button1Click();
    const std::string program = STENDAR_BINARY_DIR "/bin/Stendar4";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    QCOMPARE(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // The destructor stops and reaps the service on every exit from the case, including a failed
    // check's early return.
    struct TKill {
      pid_t pid;
      ~TKill() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    } stop{pid};
    // Polls ping for up to 500 × 10 ms, about 5 s, until the service answers 200.
    for (int i = 0; i < 500 && testing_support::HttpPost(port, "{\"cmd\":\"ping\"}").status != 200;
         ++i)
      QTest::qWait(10);
    // The JSON fragment an answer must hold when it carries the whole program.
    const std::string data =
        "\"data\":\"" + crypto::Base64Encode(platform::ReadFileBytes(Pe("x86_64"))) + "\"";
    // The service breaks its Base64 into lines.
    auto ask = [&](const std::string& body) {
      std::string reply = testing_support::HttpPost(port, body).body;
      std::erase(reply, '\r');
      std::erase(reply, '\n');
      return reply;
    };
    // A terminal on 4.2.4 is older than the recorded 4.2.5 and gets the program; one already on
    // 4.2.5 gets empty data, while getclient sends it regardless of version.
    const std::string older =
        ask(R"({"cmd":"clientver","appid":"T1","client":"win","ver":"4.2.4"})");
    QVERIFY2(older.find(data) != std::string::npos, older.substr(0, 200).c_str());
    const std::string same =
        ask(R"({"cmd":"clientver","appid":"T1","client":"win","ver":"4.2.5"})");
    QVERIFY2(same.find("\"data\":\"\"") != std::string::npos, same.c_str());
    const std::string whole =
        ask(R"({"cmd":"getclient","appid":"T1","client":"win","ver":"4.2.4"})");
    QVERIFY2(whole.find(data) != std::string::npos, whole.substr(0, 200).c_str());
  }
};

QTEST_MAIN(TClientProgramsTest)
#include "client_programs_qtest.moc"
