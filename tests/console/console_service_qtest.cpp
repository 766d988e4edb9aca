// The main window's service control against the fake systemctl, and the
// install road with the real Stendar4 under a moved unit folder.

#include <sys/stat.h>

#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <chrono>

#include "tests/console/ConsoleTestSupport.h"
#include "tests/support/FakeSystemctl.h"

using namespace console_test;
using testing_support::FakeSystemctl;

class TConsoleServiceTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TConsoleData> data_;
  std::unique_ptr<FakeSystemctl> fake_;
  std::shared_ptr<TScriptedDialogs> dialogs_;

  std::unique_ptr<TVarnekForm> Form(TVarnekFormOptions options = {}) {
    if (options.SystemctlPath.empty()) options.SystemctlPath = FakeSystemctl::Program();
    auto form = MakeForm(dialogs_, options);
    form->Service().WaitLimitMs = 30000;
    return form;
  }
  // Lets the service control's step end.
  static bool Settled(TVarnekForm& form) {
    return QTest::qWaitFor([&] { return !form.Service().Busy(); }, 30000);
  }
  static std::string Bar(TVarnekForm& form) {
    std::string text = form.lblInfo->text().toStdString();
    if (form.lblAction->isVisibleTo(form.pInfo))
      text += " | " + form.lblAction->text().toStdString();
    return text;
  }
  int Count(const std::string& verb) {
    int n = 0;
    for (const auto& call : fake_->Calls()) n += call[0] == verb;
    return n;
  }

 private slots:
  void init() {
    data_ = std::make_unique<TConsoleData>();
    fake_ = std::make_unique<FakeSystemctl>(data_->dir / "units.json");
    dialogs_ = std::make_shared<TScriptedDialogs>();
    qputenv("STENDAR_SYSTEMD_ROOT", QByteArray::fromStdString(data_->dir / "units"));
  }
  void cleanup() {
    fake_.reset();
    data_.reset();
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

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
    auto other = MakeForm(dialogs_, [&] {
      missing.SystemctlPath = data_->dir / "none/systemctl";
      return missing;
    }());
    QVERIFY(Settled(*other));
    QVERIFY(Bar(*other).find("systemctl was not found") != std::string::npos);
  }

  void runServerWaitsAndKeepsTheWindowAlive() {
    fake_->AddUnit("StendarSrv.service", "inactive", "enabled", {{"Mode", "slow:600"}});
    auto form = Form();
    QVERIFY(Settled(*form));
    QCOMPARE(QString::fromStdString(Bar(*form)), QString("Server not running. | Run the server"));
    QTest::mouseClick(form->lblAction, Qt::LeftButton);
    // Under way: said in the bar with the busy indicator, and no second step offered.
    QCOMPARE(QString::fromStdString(Bar(*form)), QString("Starting the server..."));
    QVERIFY(form->pbService->isVisible());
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
    for (int i = 1; i <= 3; ++i) data_->AddRow({{"ClientId", "T" + std::to_string(i)}});
    if (call != "install") {
      fake_->AddUnit("StendarSrv.service", call == "restart" ? "active" : "inactive", "enabled",
                     {{"Mode", "hang"}});
    }
    TVarnekFormOptions options;
    if (call == "install") {
      // A service program that never ends.
      options.ServiceProgram = data_->dir.Write("Stendar4", "#!/bin/sh\nexec sleep 60\n");
      ::chmod(options.ServiceProgram.c_str(), 0755);
      options.RunsAsAdmin = true;
    }
    if (call == "missing") options.SystemctlPath = data_->dir / "none/systemctl";
    if (call == "check") {
      nlohmann::json state = fake_->State();
      state["Delays"] = {{"list-units", 3000}};
      fake_->Save(state);
    }
    auto form = Form(options);
    if (call == "start" || call == "restart" || call == "install") {
      QVERIFY(Settled(*form));
      form->Service().WaitLimitMs = 120000;
      if (call == "start") form->RunServer();
      if (call == "restart") form->RestartServer();
      if (call == "install") form->InstallServer();
    }
    QVERIFY(form->Service().Busy() || call == "missing");
    QTest::qWait(300);  // the call is under way
    QVERIFY(form->Service().Busy() || call == "missing");
    QElapsedTimer clock;
    qint64 handled = -1;
    QObject::connect(form->eClients->selectionModel(), &QItemSelectionModel::currentRowChanged,
                     form.get(), [&] { handled = clock.elapsed(); });
    const QRect cell = form->eClients->visualRect(form->Model()->index(2, 0));
    QTimer::singleShot(0, form.get(), [&] {
      clock.start();
      QTest::mouseClick(form->eClients->viewport(), Qt::LeftButton, {}, cell.center());
    });
    QTRY_VERIFY_WITH_TIMEOUT(handled >= 0, 2000);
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
    form->close();
    form.reset();
    QVERIFY2(clock.elapsed() < 2000, std::to_string(clock.elapsed()).c_str());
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

  void restartStartsAStoppedServer() {
    fake_->AddUnit("StendarSrv.service", "active");
    auto form = Form();
    QVERIFY(Settled(*form));
    fake_->AddUnit("StendarSrv.service", "inactive");  // stopped since the last check
    form->RestartServer();
    QCOMPARE(QString::fromStdString(Bar(*form)), QString("Restarting the server..."));
    QVERIFY(Settled(*form));
    QVERIFY(dialogs_->errors.empty());
    QCOMPARE(QString::fromStdString(Bar(*form)), QString("Server running"));
    QCOMPARE(Count("stop"), 0);
    form->RestartServer();
    QVERIFY(Settled(*form));
    QCOMPARE(Count("stop"), 1);
    QCOMPARE(Count("start"), 2);
    QCOMPARE(QString::fromStdString(Bar(*form)), QString("Server running"));
  }

  void installRunsTheServiceProgramAndStartsIt() {
    TVarnekFormOptions options;
    options.ServiceProgram = STENDAR_BINARY_DIR "/bin/Stendar4";
    options.RunsAsAdmin = true;
    qputenv("STENDAR_SYSTEMCTL", QByteArray::fromStdString(FakeSystemctl::Program()));
    auto form = Form(options);
    QVERIFY(Settled(*form));
    QCOMPARE(QString::fromStdString(Bar(*form)),
             QString("Server not found. | Install and run the server"));
    QTest::mouseClick(form->lblAction, Qt::LeftButton);
    QCOMPARE(QString::fromStdString(Bar(*form)), QString("Installing the server..."));
    QVERIFY(Settled(*form));
    QVERIFY2(dialogs_->errors.empty(), dialogs_->errors.empty() ? "" : dialogs_->errors[0].c_str());
    QVERIFY(platform::FileExists(data_->dir / "units/StendarSrv.service"));
    QCOMPARE(QString::fromStdString(Bar(*form)), QString("Server running"));
    QCOMPARE(fake_->State()["units"]["StendarSrv.service"]["Description"].get<std::string>(),
             std::string("Quillon Stendar"));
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
