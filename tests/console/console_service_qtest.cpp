// The main window's service control against the fake systemctl, and the
// install road with the real Stendar4 under a moved unit folder.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <chrono>

#include "tests/console/ConsoleTestSupport.h"
#include "tests/support/FakeSystemctl.h"

using namespace console_test;
using testing_support::FakeSystemctl;

// Exercises the main window's server bar and its TServiceControl against FakeSystemctl, which
// keeps unit states in units.json in each case's data folder and records every call it receives.
// init also points STENDAR_SYSTEMD_ROOT at a units folder there, where an install writes its unit
// file. Form builds the window on the fake program with a 30 s wait limit; each case waits with
// Settled until the control is no longer busy before reading the bar through Bar. Cases script a
// unit's mode (slow, hang, fail, crash), click the action or call RunServer, RestartServer or
// InstallServer, and compare the bar and the reported errors. The install cases run scripts
// planted first on PATH through TPathFirst.
class TConsoleServiceTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TConsoleData> data_;
  std::unique_ptr<FakeSystemctl> fake_;
  std::shared_ptr<TScriptedDialogs> dialogs_;

  // Only an empty path is replaced, so a case that names a missing systemctl keeps it.
  std::unique_ptr<TVarnekForm> Form(TVarnekFormOptions options = {}) {
    if (options.SystemctlPath.empty()) options.SystemctlPath = FakeSystemctl::Program();
    auto form = MakeForm(dialogs_, options);
    // The 30 s limit is the starting point; cases that need a hang cut short or kept going change
    // it afterwards.
    form->Service().WaitLimitMs = 30000;
    return form;
  }
  // Lets the service control's step end.
  static bool Settled(TVarnekForm& form) {
    // Returns false after 30 s still busy, so a stuck step fails the QVERIFY around it.
    return QTest::qWaitFor([&] { return !form.Service().Busy(); }, 30000);
  }
  // The bar as one string, e.g. "Server not running. | Run the server"; the action part is added
  // only when it is visible within pInfo.
  static std::string Bar(TVarnekForm& form) {
    std::string text = form.lblInfo->text().toStdString();
    if (form.lblAction->isVisibleTo(form.pInfo))
      text += " | " + form.lblAction->text().toStdString();
    return text;
  }
  // An executable script at path.
  std::string Script(const std::string& relative, const std::string& text) {
    // Mode 0755 so the script can be run directly.
    const std::string path = data_->dir.Write(relative, text);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // Puts folder first on PATH until the object goes.
  struct TPathFirst {
    // The destructor puts back the saved PATH, also when a failed check leaves the case early.
    explicit TPathFirst(const std::string& folder) : saved(qgetenv("PATH")) {
      qputenv("PATH", QByteArray::fromStdString(folder) + ":" + saved);
    }
    ~TPathFirst() { qputenv("PATH", saved); }
    QByteArray saved;
  };
  int Count(const std::string& verb) {
    int n = 0;
    // Counts calls whose first argument is verb; restartStartsAStoppedServer counts "stop" and
    // "start".
    for (const auto& call : fake_->Calls()) n += call[0] == verb;
    return n;
  }

 private slots:
  void init() {
    data_ = std::make_unique<TConsoleData>();
    fake_ = std::make_unique<FakeSystemctl>(data_->dir / "units.json");
    dialogs_ = std::make_shared<TScriptedDialogs>();
    // Each case gets its own units folder, so an installed unit file never carries over.
    qputenv("STENDAR_SYSTEMD_ROOT", QByteArray::fromStdString(data_->dir / "units"));
  }
  void cleanup() {
    fake_.reset();
    data_.reset();
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  // Only "active" reads as running; "failed" and "activating" read as stopped, and a unit name
  // differing only in letter case is not found.
  void statusShownAtStart_data() {
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("bar");
    QTest::newRow("none") << ""
                          << ""
                          << "Server not found. | Install and run the server";
    QTest::newRow("stopped") << "StendarSrv.service"
                             << "inactive"
                             << "Server not running. | Run the server";
    QTest::newRow("failed") << "StendarSrv.service"
                            << "failed"
                            << "Server not running. | Run the server";
    QTest::newRow("start pending") << "StendarSrv.service"
                                   << "activating"
                                   << "Server not running. | Run the server";
    QTest::newRow("running") << "StendarSrv.service"
                             << "active"
                             << "Server running";
    QTest::newRow("other case") << "stendarsrv.service"
                                << "active"
                                << "Server not found. | Install and run the server";
  }
  void statusShownAtStart() {
    QFETCH(QString, unit);
    QFETCH(QString, state);
    QFETCH(QString, bar);
    // An unrelated active unit is always present, so only the StendarSrv unit decides the bar.
    fake_->AddUnit("ssh.service", "active");
    if (!unit.isEmpty()) fake_->AddUnit(unit.toStdString(), state.toStdString());
    auto form = Form();
    QVERIFY(form->pInfo->isVisible());
    QVERIFY(Settled(*form));
    QCOMPARE(QString::fromStdString(Bar(*form)), bar);
    QVERIFY(dialogs_->errors.empty());
  }

  // Without systemd the window still comes up and says why the state is unknown.
  void aFailedCheckIsShownInTheBar() {
    // The row shows the table still loads after the state check fails.
    data_->AddRow({{"ClientId", "T1"}});
    fake_->SetBroken("System has not been booted with systemd as init system (PID 1).");
    auto form = Form();
    QVERIFY(Settled(*form));
    QCOMPARE(QString::fromStdString(Bar(*form)),
             QString("The server's state could not be checked: System has not been booted with "
                     "systemd as init system (PID 1)."));
    QCOMPARE(form->Model()->rowCount(), 1);
    QVERIFY(dialogs_->errors.empty());
    TVarnekFormOptions missing;
    // MakeForm is called directly so the missing systemctl path is not swapped for the fake.
    auto other = MakeForm(dialogs_, [&] {
      missing.SystemctlPath = data_->dir / "none/systemctl";
      return missing;
    }());
    QVERIFY(Settled(*other));
    QVERIFY(Bar(*other).find("systemctl was not found") != std::string::npos);
  }

  void runServerWaitsAndKeepsTheWindowAlive() {
    // slow:600 keeps the start under way long enough to see the bar in mid-step.
    fake_->AddUnit("StendarSrv.service", "inactive", "enabled", {{"Mode", "slow:600"}});
    auto form = Form();
    QVERIFY(Settled(*form));
    QCOMPARE(QString::fromStdString(Bar(*form)), QString("Server not running. | Run the server"));
    QTest::mouseClick(form->lblAction, Qt::LeftButton);
    // Under way: said in the bar with the busy indicator, and no second step offered.
    QCOMPARE(QString::fromStdString(Bar(*form)), QString("Starting the server..."));
    QVERIFY(form->pbService->isVisible());
    // Run refuses while a step is busy, so no second step starts.
    QVERIFY(!form->Service().Run());
    QVERIFY(Settled(*form));
    QCOMPARE(QString::fromStdString(Bar(*form)), QString("Server running"));
    QVERIFY(!form->pbService->isVisible());
    QVERIFY(dialogs_->errors.empty());
  }

  // A click queued while each kind of call runs is handled at once.
  void theWindowTakesClicksDuringEveryCall_data() {
    QTest::addColumn<QString>("call");
    QTest::newRow("slow status check") << "check";
    QTest::newRow("hung start") << "start";
    QTest::newRow("hung restart") << "restart";
    QTest::newRow("hung install") << "install";
    QTest::newRow("missing systemctl") << "missing";
  }
  void theWindowTakesClicksDuringEveryCall() {
    QFETCH(QString, call);
    // Three rows, so the click can land on row 2.
    for (int i = 1; i <= 3; ++i) data_->AddRow({{"ClientId", "T" + std::to_string(i)}});
    if (call != "install") {
      fake_->AddUnit("StendarSrv.service", call == "restart" ? "active" : "inactive", "enabled",
                     {{"Mode", "hang"}});
    }
    TVarnekFormOptions options;
    // The install case has no unit; its service program never ends, and RunsAsAdmin runs it
    // without pkexec.
    if (call == "install") {
      // A service program that never ends.
      options.ServiceProgram = data_->dir.Write("Stendar4", "#!/bin/sh\nexec sleep 60\n");
      ::chmod(options.ServiceProgram.c_str(), 0755);
      options.RunsAsAdmin = true;
    }
    if (call == "missing") options.SystemctlPath = data_->dir / "none/systemctl";
    if (call == "check") {
      nlohmann::json state = fake_->State();
      // A 3000 ms delay on list-units keeps the start-up check itself busy.
      state["Delays"] = {{"list-units", 3000}};
      fake_->Save(state);
    }
    auto form = Form(options);
    // For the three actions the start-up check settles first, then the action starts with a 120 s
    // limit so it stays busy.
    if (call == "start" || call == "restart" || call == "install") {
      QVERIFY(Settled(*form));
      form->Service().WaitLimitMs = 120000;
      if (call == "start") form->RunServer();
      if (call == "restart") form->RestartServer();
      if (call == "install") form->InstallServer();
    }
    // A missing systemctl ends the check at once, so that row is not required to be busy.
    QVERIFY(form->Service().Busy() || call == "missing");
    QTest::qWait(300);  // the call is under way
    QVERIFY(form->Service().Busy() || call == "missing");
    QElapsedTimer clock;
    qint64 handled = -1;
    // Records how long after the click the current row changed.
    QObject::connect(form->eClients->selectionModel(), &QItemSelectionModel::currentRowChanged,
                     form.get(), [&] { handled = clock.elapsed(); });
    const QRect cell = form->eClients->visualRect(form->Model()->index(2, 0));
    // The click is queued on the event loop and the clock starts just before it, so handled is the
    // delay in taking the click.
    QTimer::singleShot(0, form.get(), [&] {
      clock.start();
      QTest::mouseClick(form->eClients->viewport(), Qt::LeftButton, {}, cell.center());
    });
    QTRY_VERIFY_WITH_TIMEOUT(handled >= 0, 2000);
    // A busy step may delay the click by at most 100 ms.
    QVERIFY2(handled <= 100, std::to_string(handled).c_str());
    QCOMPARE(form->CurrentRow(), 2);
    QVERIFY(form->Service().Busy() || call == "missing");
  }

  // Closing the window while a start hangs ends the wait at once.
  void closeDuringAHungStart() {
    fake_->AddUnit("StendarSrv.service", "inactive", "enabled", {{"Mode", "hang"}});
    auto form = Form();
    QVERIFY(Settled(*form));
    form->Service().WaitLimitMs = 120000;
    form->RunServer();
    QTest::qWait(300);
    QVERIFY(form->Service().Busy());
    QElapsedTimer clock;
    clock.start();
    // Closing and destroying the form must not wait for the hung start, which the 2 s bound
    // checks.
    form->close();
    form.reset();
    QVERIFY2(clock.elapsed() < 2000, std::to_string(clock.elapsed()).c_str());
    // Anything still queued by the control gets a chance to run; it must report no error.
    QTest::qWait(100);  // nothing of the control runs on
    QVERIFY(dialogs_->errors.empty());
  }

  // Without systemd the reason is two lines; the bar grows to show them whole.
  void theInfoBarShowsItsWholeText() {
    fake_->SetBroken(
        "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
        "Failed to connect to bus: Host is down");
    auto form = Form();
    QVERIFY(Settled(*form));
    form->resize(700, 500);
    QTest::qWait(50);
    QLabel* label = form->lblInfo;
    QVERIFY(label->text().contains("Host is down"));
    QCOMPARE(label->toolTip(), label->text());
    // The label is at least as tall as its text needs at its width, lies inside pInfo, and pInfo
    // has grown beyond one line.
    QVERIFY(label->height() >= label->heightForWidth(label->width()));
    QVERIFY(form->pInfo->geometry().contains(label->geometry().translated(form->pInfo->pos())));
    QVERIFY(form->pInfo->height() > 30);
  }

  void aFailingStartIsReported_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("message");
    QTest::newRow("fails") << "fail"
                           << "Job for StendarSrv.service failed because the control process "
                              "exited with error code.";
    QTest::newRow("hangs") << "hang"
                           << "Service did not react within timeframe given";
  }
  void aFailingStartIsReported() {
    QFETCH(QString, mode);
    QFETCH(QString, message);
    fake_->AddUnit("StendarSrv.service", "inactive", "enabled", {{"Mode", mode.toStdString()}});
    auto form = Form();
    QVERIFY(Settled(*form));
    // A hang is cut at the limit; a failure ends at once, however busy the machine.
    form->Service().WaitLimitMs = mode == "hang" ? 500 : 30000;
    QTest::mouseClick(form->lblAction, Qt::LeftButton);
    QVERIFY(Settled(*form));
    QCOMPARE(dialogs_->errors, std::vector<std::string>{message.toStdString()});
    QCOMPARE(QString::fromStdString(Bar(*form)), QString("Server not running. | Run the server"));
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  // The unit restarts a program that cannot run for ever, so it never reads
  // "failed": the start falls back to "auto-restart" and is told at once
  // with the service's own lines, and the bar says it is tried again.
  void aStartThatCannotRunIsToldWithItsReason_data() {
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("execFails");  // the account is missing: nothing runs
    QTest::addColumn<bool>("journalClosed");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    const QString lines =
        "Cannot listen on port 8060 (in use or not allowed)\nNot listening: the service stops";
    QTest::newRow("run, port held") << "run" << false << false << 1 << lines;
    QTest::newRow("restart, port held") << "restart" << false << false << 1 << lines;
    QTest::newRow("run, account missing, journal closed to the user")
        << "run" << true << true << 217
        << "Its own messages are in the system journal (journalctl -u StendarSrv), which the "
           "groups adm and systemd-journal may read.";
  }
  void aStartThatCannotRunIsToldWithItsReason() {
    QFETCH(QString, step);
    QFETCH(bool, execFails);
    QFETCH(bool, journalClosed);
    QFETCH(int, status);
    QFETCH(QString, reason);
    // A crashing unit restarted every 2000 ms, hence "every 2s" below; JournalHidden keeps its
    // lines from the user.
    fake_->AddUnit("StendarSrv.service", step == "run" ? "inactive" : "active", "enabled",
                   {{"Mode", "crash"},
                    {"RestartMs", 2000},
                    {"ExecFails", execFails},
                    {"ExitStatus", status},
                    {"JournalHidden", journalClosed},
                    {"Journal",
                     {"Cannot listen on port 8060 (in use or not allowed)",
                      "Not listening: the service stops"}}});
    auto form = Form();
    QVERIFY(Settled(*form));
    form->Service().WaitLimitMs = 120000;
    QElapsedTimer clock;
    clock.start();
    if (step == "run") {
      QTest::mouseClick(form->lblAction, Qt::LeftButton);
      QCOMPARE(QString::fromStdString(Bar(*form)), QString("Starting the server..."));
    } else {
      form->RestartServer();
    }
    // The start must end well within 15 s although the limit is 120 s.
    QVERIFY(QTest::qWaitFor([&] { return !form->Service().Busy(); }, 15000));
    QVERIFY2(clock.elapsed() < 15000, std::to_string(clock.elapsed()).c_str());
    const QString failed =
        QString("The service failed to start (exit-code, status %1)").arg(status);
    // One error: the exit line, the retry note, then either the journal lines or, when the journal
    // is closed, where to read them.
    QCOMPARE(
        dialogs_->errors,
        std::vector<std::string>{
            (failed + "; systemd tries again every 2s until it runs.\n" + reason).toStdString()});
    QCOMPARE(QString::fromStdString(Bar(*form)),
             "Server not running: its last try failed (exit-code, status " +
                 QString::number(status) + "); systemd tries again every 2s. | Run the server");
  }

  // pkexec clears the environment: the data folder the console uses goes to
  // the install as an argument, as an absolute path, and only when it is
  // set. pkexec is given the program by its absolute path, never through a
  // program found on PATH (an "env" planted there stays unused).
  void installThroughPkexecKeepsTheDataFolder_data() {
    QTest::addColumn<QString>("programData");
    QTest::addColumn<bool>("relativeProgram");
    QTest::newRow("set") << "set" << false;
    QTest::newRow("relative") << "rel/pd" << true;
    QTest::newRow("not set") << "" << false;
  }
  void installThroughPkexecKeepsTheDataFolder() {
    QFETCH(QString, programData);
    QFETCH(bool, relativeProgram);
    const std::string seen = data_->dir / "seen.txt";
    const std::string asked = data_->dir / "pkexec.txt";
    // As the real one: the program runs with a cleared environment.
    Script("bin/pkexec", "#!/bin/sh\necho \"$*\" > " + asked +
                             "\nexec /usr/bin/env -i PATH=/usr/bin:/bin \"$@\"\n");
    // A planted env; if it ever ran, planted.txt would exist.
    Script("bin/env", "#!/bin/sh\necho planted > " + (data_->dir / "planted.txt") + "\n");
    const std::string program =
        Script("Stendar4", "#!/bin/sh\necho \"${PROGRAMDATA-unset} $*\" > " + seen + "\n");
    // The relative row passes "./Stendar4"; pkexec must still get the absolute path.
    TServiceControl control(
        {FakeSystemctl::Program(), relativeProgram ? "./Stendar4" : program, false});
    // Zero gives no wait for the unit to appear; the fake never gets one from the script.
    control.UnitAppearsMs = 0;
    const QByteArray saved = qgetenv("PROGRAMDATA");
    const QString cwd = QDir::currentPath();
    // With the data folder as current folder, "./Stendar4" and "rel/pd" resolve inside it.
    QDir::setCurrent(QString::fromStdString(data_->dir.path()));
    std::string expected;
    if (programData.isEmpty()) {
      qunsetenv("PROGRAMDATA");
    } else if (programData == "rel/pd") {
      qputenv("PROGRAMDATA", "rel/pd");
      // A relative PROGRAMDATA is passed on made absolute against the current folder.
      expected = " /programdata=" + (data_->dir / "rel/pd");
    } else {
      // The set row expects the data folder's path without its trailing separator.
      expected = " /programdata=" + data_->dir.path().substr(0, data_->dir.path().size() - 1);
    }
    {
      TPathFirst path(data_->dir / "bin");
      QVERIFY(control.Install());
      QVERIFY(QTest::qWaitFor([&] { return !control.Busy(); }, 30000));
    }
    QDir::setCurrent(cwd);
    qputenv("PROGRAMDATA", saved);
    QCOMPARE(data_->dir.Read("pkexec.txt"), program + " /install /silent" + expected + "\n");
    // The program saw PROGRAMDATA unset, so only the /programdata argument carries the folder.
    QCOMPARE(data_->dir.Read("seen.txt"), "unset /install /silent" + expected + "\n");
    QVERIFY(!platform::FileExists(data_->dir / "planted.txt"));
  }

  // Closing the window while the install runs as root through pkexec: the
  // window's user cannot end that process, and nothing waits for it.
  void closeDuringAnInstallThatCannotBeEnded() {
    if (::geteuid() != 0) QSKIP("needs root: the install must belong to another user");
    const std::string pidFile = data_->dir / "pkexec.pid";
    // The pid goes through a temporary file and mv, so the reader never sees a half-written file.
    Script("bin/pkexec", "#!/bin/sh\necho $$ > " + pidFile + ".tmp\nmv " + pidFile + ".tmp " +
                             pidFile + "\nexec sleep 60\n");
    TVarnekFormOptions options;
    options.ServiceProgram = Script("Stendar4", "#!/bin/sh\n");
    // Not running as admin, the install goes through the planted pkexec.
    options.RunsAsAdmin = false;
    TPathFirst path(data_->dir / "bin");
    auto form = Form(options);
    QVERIFY(Settled(*form));
    form->InstallServer();
    QTRY_VERIFY_WITH_TIMEOUT(platform::FileExists(pidFile), 10000);
    const pid_t pid = std::stoi(data_->dir.Read("pkexec.pid"));
    // From here the window runs as another user than the install, as under pkexec.
    struct TAsNobody {
      // Effective and real uid become 65534 while saved uid stays 0, so the destructor can return
      // to root.
      TAsNobody() { ok = ::setresuid(65534, 65534, 0) == 0; }
      ~TAsNobody() { (void)::setresuid(0, 0, 0); }
      bool ok;
    };
    qint64 elapsed = 0;
    {
      TAsNobody nobody;
      QVERIFY(nobody.ok);
      // Signal 0 failing with EPERM confirms this user may not end the install's process.
      QVERIFY(::kill(pid, 0) != 0 && errno == EPERM);
      QElapsedTimer clock;
      clock.start();
      form->close();
      form.reset();
      elapsed = clock.elapsed();
    }
    // Closing must not wait for the process it cannot end.
    QVERIFY2(elapsed < 1000, std::to_string(elapsed).c_str());
    // It runs on by itself; once it ends, nothing of it is left.
    QCOMPARE(::kill(pid, 0), 0);
    ::kill(pid, SIGKILL);
    const QString proc = QString("/proc/%1").arg(pid);
    // Waits until the killed process has gone from /proc.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(proc), 10000);
    QTest::qWait(50);
  }

  void restartStartsAStoppedServer() {
    fake_->AddUnit("StendarSrv.service", "active");
    auto form = Form();
    QVERIFY(Settled(*form));
    // The unit is stopped behind the window's back after the last check.
    fake_->AddUnit("StendarSrv.service", "inactive");  // stopped since the last check
    form->RestartServer();
    QCOMPARE(QString::fromStdString(Bar(*form)), QString("Restarting the server..."));
    QVERIFY(Settled(*form));
    QVERIFY(dialogs_->errors.empty());
    QCOMPARE(QString::fromStdString(Bar(*form)), QString("Server running"));
    // Restarting a stopped server only starts it: no stop is sent.
    QCOMPARE(Count("stop"), 0);
    form->RestartServer();
    QVERIFY(Settled(*form));
    // A second restart on a running server sends one stop, bringing starts to two.
    QCOMPARE(Count("stop"), 1);
    QCOMPARE(Count("start"), 2);
    QCOMPARE(QString::fromStdString(Bar(*form)), QString("Server running"));
  }

  void installRunsTheServiceProgramAndStartsIt() {
    TVarnekFormOptions options;
    options.ServiceProgram = STENDAR_BINARY_DIR "/bin/Stendar4";
    options.RunsAsAdmin = true;
    // The real program's own systemctl calls go to the fake too.
    qputenv("STENDAR_SYSTEMCTL", QByteArray::fromStdString(FakeSystemctl::Program()));
    auto form = Form(options);
    QVERIFY(Settled(*form));
    QCOMPARE(QString::fromStdString(Bar(*form)),
             QString("Server not found. | Install and run the server"));
    QTest::mouseClick(form->lblAction, Qt::LeftButton);
    QCOMPARE(QString::fromStdString(Bar(*form)), QString("Installing the server..."));
    QVERIFY(Settled(*form));
    QVERIFY2(dialogs_->errors.empty(), dialogs_->errors.empty() ? "" : dialogs_->errors[0].c_str());
    // The install wrote its unit file under the systemd root set in init.
    QVERIFY(platform::FileExists(data_->dir / "units/StendarSrv.service"));
    QCOMPARE(QString::fromStdString(Bar(*form)), QString("Server running"));
    QCOMPARE(fake_->State()["units"]["StendarSrv.service"]["Description"].get<std::string>(),
             std::string("Quillon Stendar"));
    // Unset again so later cases use the path Form passes.
    qunsetenv("STENDAR_SYSTEMCTL");
  }

  void installWithoutTheProgramOrRights() {
    TVarnekFormOptions options;
    options.ServiceProgram = data_->dir / "missing/Stendar4";
    options.RunsAsAdmin = true;
    auto form = Form(options);
    QVERIFY(Settled(*form));
    QTest::mouseClick(form->lblAction, Qt::LeftButton);
    QVERIFY(Settled(*form));
    QCOMPARE(dialogs_->errors,
             std::vector<std::string>{"The service program " + (data_->dir / "missing/Stendar4") +
                                      " was not found."});
    QCOMPARE(QString::fromStdString(Bar(*form)),
             QString("Server not found. | Install and run the server"));
    QCOMPARE(Count("start"), 0);
    // Not root and no way to ask for the rights: said plainly, nothing run.
    TVarnekFormOptions user;
    user.ServiceProgram = STENDAR_BINARY_DIR "/bin/Stendar4";
    user.RunsAsAdmin = false;
    auto second = Form(user);
    QVERIFY(Settled(*second));
    const QByteArray path = qgetenv("PATH");
    // With PATH holding only an empty folder, pkexec cannot be found; the saved PATH is restored
    // right after the click.
    qputenv("PATH", QByteArray::fromStdString(data_->dir.MakeDir("emptybin")));
    dialogs_->errors.clear();
    QTest::mouseClick(second->lblAction, Qt::LeftButton);
    qputenv("PATH", path);
    QVERIFY(Settled(*second));
    QCOMPARE(dialogs_->errors.size(), size_t{1});
    QVERIFY(dialogs_->errors[0].find("pkexec") != std::string::npos);
    QVERIFY(!platform::FileExists(data_->dir / "units/StendarSrv.service"));
  }
};

QTEST_MAIN(TConsoleServiceTest)
#include "console_service_qtest.moc"
