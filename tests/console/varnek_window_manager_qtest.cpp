// The console's main window on a real X server with a window manager (Xvfb and
// openbox, started by the test on a free display): what the offscreen platform
// cannot show, because it draws no window frames.

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <memory>

#include "console/FMainConfigure.h"
#include "lib/dsIniUtils.h"
#include "platform/db/ClientsDatabase.h"
#include "platform/files/Paths.h"
#include "tests/support/TempDir.h"
#include "tests/support/XSession.h"

namespace {

using testing_support::TempDir;

class TRecordingDialogs : public TConsoleDialogs {
 public:
  void Info(const std::string& Text) override { infos.push_back(Text); }
  void Error(const std::string& Text) override { errors.push_back(Text); }
  std::vector<std::string> infos, errors;
};

}  // namespace

// Qt's D-Bus link on X (no session bus here) keeps a buffer for the process's life.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

// Why the X tests are skipped ("" when the display runs).
std::string gNoDisplay;

}  // namespace

class TVarnekWindowManagerTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> data_;
  std::shared_ptr<TRecordingDialogs> dialogs_;
  int instance_ = 0;

  std::unique_ptr<TVarnekForm> Open() {
    TVarnekFormOptions options;
    options.Dialogs = dialogs_;
    options.InstanceName = "VarnekWm" + std::to_string(++instance_);
    auto form = std::make_unique<TVarnekForm>(options);
    form->show();
    return form;
  }

  // A window manager on a busy machine can take seconds to map and frame.
  static constexpr int kSlowMs = 30000;

  // Waits until the window is on screen and the window manager has stopped
  // moving it. (Qt's idea of the frame may lag; the inner area never does.)
  static bool Settle(QWidget& w) {
    if (!QTest::qWaitForWindowExposed(&w, kSlowMs)) return false;
    QElapsedTimer t;
    t.start();
    QRect last;
    int still = 0;
    while (t.elapsed() < kSlowMs) {
      QTest::qWait(50);
      const QRect now = w.geometry();
      still = now == last ? still + 1 : 0;
      last = now;
      if (still >= 6) return true;
    }
    qWarning() << "not settled: inner" << w.geometry();
    return false;
  }

 private slots:
  void initTestCase() {
    if (!gNoDisplay.empty()) QSKIP(gNoDisplay.c_str());
  }
  void init() {
    data_ = std::make_unique<TempDir>();
    qputenv("PROGRAMDATA", QByteArray::fromStdString(data_->path()));
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(data_->MakePrivateDir("run")));
    dialogs_ = std::make_shared<TRecordingDialogs>();
    const std::string data = data_->MakeDir("Quillon/Stendar/");
    db::EnsureClientsDatabase(data + "clients.abs");
  }
  void cleanup() { data_.reset(); }

  void placementKeptAcrossRestarts() {
    QRect inner;
    std::string stored;
    for (int run = 0; run < 4; ++run) {
      auto form = Open();
      QVERIFY(Settle(*form));
      if (run == 0) {
        // Framed by the window manager; the user drags it and makes it smaller.
        QTRY_VERIFY_WITH_TIMEOUT(form->frameGeometry() != form->geometry(), kSlowMs);
        form->move(199, 130);
        form->resize(1000, 600);
        QTRY_COMPARE_WITH_TIMEOUT(form->size(), QSize(1000, 600), kSlowMs);
        QVERIFY(Settle(*form));
        inner = form->geometry();
      } else {
        // Where it stood: neither moved by the frame nor resized.
        QTRY_COMPARE_WITH_TIMEOUT(form->geometry(), inner, kSlowMs);
      }
      const std::string ini = form->IniFileName();
      form->close();
      const std::string value = ds::IniReadString(ini, "FormPlacement", "VarnekForm", "");
      if (run == 0) stored = value;
      QCOMPARE(value, stored);
    }
    QVERIFY(dialogs_->errors.empty());
  }

  void maximizedKeptAcrossRestarts() {
    {
      auto form = Open();
      QVERIFY(Settle(*form));
      form->showMaximized();
      QTRY_VERIFY_WITH_TIMEOUT(form->isMaximized(), kSlowMs);
      form->close();
    }
    auto again = Open();
    QVERIFY(QTest::qWaitForWindowExposed(again.get(), kSlowMs));
    QTRY_VERIFY_WITH_TIMEOUT(again->isMaximized(), kSlowMs);
  }
};

int main(int argc, char* argv[]) {
  testing_support::XSession x;
  std::string why;
  if (x.Start(1600, 1000, why)) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", QByteArray::fromStdString(x.Display()));
  } else if (x.WindowManagerFailed()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  } else {
    gNoDisplay = "no X server for the window-manager tests: " + why;
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  if (gNoDisplay.empty()) {
    // The window manager is ready once it frames a newly shown window.
    bool framed = false;
    for (int i = 0; i < 40 && !framed; ++i) {
      QWidget probe;
      probe.setGeometry(10, 10, 100, 100);
      probe.show();
      framed = QTest::qWaitFor([&] { return probe.frameGeometry() != probe.geometry(); }, 500);
    }
    if (!framed) {
      std::fprintf(stderr, "openbox did not frame a window on %s\n", x.Display().c_str());
      return 1;
    }
  }
  TVarnekWindowManagerTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "varnek_window_manager_qtest.moc"
