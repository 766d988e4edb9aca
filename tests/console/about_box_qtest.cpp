// The about box's version check and download against a real local web server.

#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QTest>

#include "console/FAbout.h"
#include "lib/dsUtils.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"
#include "tests/console/ConsoleTestSupport.h"

using namespace console_test;

// Waits until the box's check has ended (its label changed).
#define WAIT_CHECKED(box)                                                 \
  QTRY_VERIFY_WITH_TIMEOUT((box).lblNewVer->isHidden() ||                 \
                               (box).lblNewVer->text() != "Checking for new version...", \
                           20000)

class TAboutBoxTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing_support::TempDir> dir_;
  std::shared_ptr<TScriptedDialogs> dialogs_;
  QProcess server_;
  std::string base_;
  std::string own_ = "4.9.3";

  std::unique_ptr<TAboutForm> Box(const std::string& web) {
    auto box = std::make_unique<TAboutForm>(*dialogs_);
    box->WebAddress = web;
    box->VersionUrl = web + "/files/stendar.htm";
    box->VersionPrefix = "Stendar (";
    box->ZipName = "StendarSetup.zip";
    box->OwnVersion = own_;
    box->FormShow();
    return box;
  }
  void Page(const std::string& text) { dir_->Write("files/stendar.htm", text); }
 private slots:
  void initTestCase() {
    dir_ = std::make_unique<testing_support::TempDir>();
    server_.start(STENDAR_FIXTURES_DIR "/http/serve.py", {QString::fromStdString(dir_->path())});
    QVERIFY(server_.waitForReadyRead(10000));
    base_ = "http://127.0.0.1:" + server_.readLine().trimmed().toStdString();
  }
  void cleanupTestCase() {
    server_.kill();
    server_.waitForFinished();
  }
  void init() { dialogs_ = std::make_shared<TScriptedDialogs>(); }

  void versionCheck_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("link");
    QTest::newRow("newer, compared as numbers") << "<p>Stendar (4.10.0) is out</p>" << true;
    QTest::newRow("same") << "Stendar (4.9.3)" << false;
    QTest::newRow("older") << "Stendar (4.9.2)" << false;
    QTest::newRow("no closing bracket") << "Stendar (5.0.0 soon" << false;
    QTest::newRow("no prefix") << "stendar (5.0.0)" << false;
    QTest::newRow("not a number") << "Stendar (5.x)" << false;
  }
  void versionCheck() {
    QFETCH(QString, page);
    QFETCH(bool, link);
    Page(page.toStdString());
    auto box = Box(base_);
    WAIT_CHECKED(*box);
    QCOMPARE(!box->lblNewVer->isHidden(), link);
    if (link) {
      QCOMPARE(box->lblNewVer->text(), QString("New version available. Click here to download."));
    }
    QVERIFY(dialogs_->errors.empty());
  }

  void unreachableServerHidesTheLabel() {
    auto box = Box("http://127.0.0.1:1");
    WAIT_CHECKED(*box);
    QVERIFY(box->lblNewVer->isHidden());
    QVERIFY(dialogs_->errors.empty());
  }

  void downloadSavesAndOpensTheArchive() {
    Page("Stendar (9.0.0)");
    std::string archive(300000, '\0');
    for (size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>(i * 7);
    dir_->Write("files/StendarSetup.zip", archive);
    auto box = Box(base_);
    WAIT_CHECKED(*box);
    const std::string target = dir_->path() + "saved.zip";
    dialogs_->files = {std::nullopt, target};
    QTest::mouseClick(box->lblNewVer, Qt::LeftButton);  // the save dialog is cancelled
    QCOMPARE(box->lblNewVer->text(), QString("New version available. Click here to download."));
    QTest::mouseClick(box->lblNewVer, Qt::LeftButton);
    QCOMPARE(dialogs_->proposed.back(), std::string("StendarSetup.zip"));
    QCOMPARE(dialogs_->filters.back(), std::string("Zip files (*.zip)"));
    QTRY_COMPARE_WITH_TIMEOUT(dialogs_->documents.size(), size_t{1}, 20000);
    QCOMPARE(dialogs_->documents[0], target);
    QCOMPARE(platform::ReadFileBytes(target), archive);
    QVERIFY(box->lblNewVer->isHidden());
  }

  void aBrokenDownloadSaysWhy() {
    Page("Stendar (9.0.0)");
    auto box = Box(base_);
    box->ZipName = "drop/1000000";
    WAIT_CHECKED(*box);
    const std::string target = dir_->path() + "broken.zip";
    dialogs_->files = {target};
    QTest::mouseClick(box->lblNewVer, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(box->lblNewVer->text().startsWith("Download failed: "), 20000);
    QVERIFY(box->ProgressBar1->isHidden());
    QVERIFY(!platform::FileExists(target) && !platform::FileExists(target + ".part"));
    QVERIFY(dialogs_->documents.empty());
  }

  // Closing the box while its threads run: they finish without calling it.
  void closingWhileThreadsRun() {
    Page("Stendar (9.0.0)");
    dir_->Write("files/StendarSetup.zip", std::string(1000, 'a'));
    auto box = Box(base_ + "/slow/800");
    box.reset();
    auto second = Box(base_);
    WAIT_CHECKED(*second);
    dialogs_->files = {dir_->path() + "late.zip"};
    second->WebAddress = base_ + "/slow/800";
    QTest::mouseClick(second->lblNewVer, Qt::LeftButton);
    second.reset();
    QTest::qWait(2000);  // both threads end meanwhile, detached
    QVERIFY(dialogs_->documents.empty());
    QVERIFY(platform::FileExists(dir_->path() + "late.zip"));
  }
};

QTEST_MAIN(TAboutBoxTest)
#include "about_box_qtest.moc"
