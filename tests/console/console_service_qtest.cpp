// The main window's service control against the fake systemctl, and the
// install road with the real Stendar4 under a moved unit folder.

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
    options.SystemctlPath = FakeSystemctl::Program();
    auto form = MakeForm(dialogs_, options);
    form->ServiceManager().WaitLimitMs = 30000;
    return form;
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
    QCOMPARE(QString::fromStdString(Bar(*form)), bar);
    QVERIFY(dialogs_->errors.empty());
  }

  // Without systemd the window still comes up and says why the state is unknown.
  void aFailedCheckIsShownInTheBar() {
    data_->AddRow({{"ClientId", "T1"}});
    fake_->SetBroken("System has not been booted with systemd as init system (PID 1).");
    auto form = Form();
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
    QVERIFY(Bar(*other).find("systemctl was not found") != std::string::npos);
  }

  void runServerWaitsAndKeepsTheWindowAlive() {
    fake_->AddUnit("StendarSrv.service", "inactive", "enabled", {{"Mode", "slow:600"}});
    auto form = Form();
    QCOMPARE(QString::fromStdString(Bar(*form)), QString("Server not running. | Run the server"));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QTest::mouseClick(form->lblAction, Qt::LeftButton);
    ticker.stop();
    QCOMPARE(QString::fromStdString(Bar(*form)), QString("Server running"));
    QVERIFY2(ticks >= 20, std::to_string(ticks).c_str());  // events ran during the wait
    QVERIFY(dialogs_->errors.empty());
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
    // A hang is cut at the limit; a failure ends at once, however busy the machine.
    form->ServiceManager().WaitLimitMs = mode == "hang" ? 500 : 30000;
    QTest::mouseClick(form->lblAction, Qt::LeftButton);
    QCOMPARE(dialogs_->errors, std::vector<std::string>{message.toStdString()});
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  void restartStartsAStoppedServer() {
    fake_->AddUnit("StendarSrv.service", "active");
    auto form = Form();
    fake_->AddUnit("StendarSrv.service", "inactive");  // stopped since the last check
    form->RestartServer();
    QVERIFY(dialogs_->errors.empty());
    QCOMPARE(QString::fromStdString(Bar(*form)), QString("Server running"));
    QCOMPARE(Count("stop"), 0);
    form->RestartServer();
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
    QCOMPARE(QString::fromStdString(Bar(*form)),
             QString("Server not found. | Install and run the server"));
    QTest::mouseClick(form->lblAction, Qt::LeftButton);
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
    QTest::mouseClick(form->lblAction, Qt::LeftButton);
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
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(data_->dir.MakeDir("emptybin")));
    dialogs_->errors.clear();
    QTest::mouseClick(second->lblAction, Qt::LeftButton);
    qputenv("PATH", path);
    QCOMPARE(dialogs_->errors.size(), size_t{1});
    QVERIFY(dialogs_->errors[0].find("pkexec") != std::string::npos);
    QVERIFY(!platform::FileExists(data_->dir / "units/StendarSrv.service"));
  }
};

QTEST_MAIN(TConsoleServiceTest)
#include "console_service_qtest.moc"
