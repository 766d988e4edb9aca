// The about box's version check and download against a real local web server.

#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QTcpServer>
#include <QTest>
#include <filesystem>

#include "console/FAbout.h"
#include "lib/dsUtils.h"
#include "platform/files/Paths.h"
#include "platform/files/TextFile.h"
#include "tests/console/ConsoleTestSupport.h"
#include "tests/support/AsUser.h"

using namespace console_test;

// Waits until the box's check has ended (its label changed).
#define WAIT_CHECKED(box)                                                                      \
  QTRY_VERIFY_WITH_TIMEOUT(                                                                    \
      (box).lblNewVer->isHidden() || (box).lblNewVer->text() != "Checking for new version...", \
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

  // The address link hands the desktop web addresses only: never a local
  // file, a desktop file or another scheme, whose opener would run as the
  // console's user.
  void theWebLinkOpensOnlyWebAddresses_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");
    QTest::newRow("http") << "http://www.quillon.example" << true;
    QTest::newRow("https, any case") << "HTTPS://www.quillon.example/x" << true;
    QTest::newRow("a local file") << "file:///usr/share/applications/x.desktop" << false;
    QTest::newRow("a path") << "/usr/share/applications/x.desktop" << false;
    QTest::newRow("another scheme") << "javascript:alert(1)" << false;
    QTest::newRow("no host") << "http:///etc/passwd" << false;
  }
  void theWebLinkOpensOnlyWebAddresses() {
    QFETCH(QString, address);
    QFETCH(bool, opened);
    auto box = Box(address.toStdString());
    box->lblWebClick();
    QCOMPARE(dialogs_->documents.size(), size_t{opened ? 1u : 0u});
    QCOMPARE(dialogs_->errors.size(), size_t{opened ? 0u : 1u});
    if (!opened) {
      QCOMPARE(dialogs_->errors[0],
               "Only web addresses (http or https) are opened: " + address.toStdString());
      QVERIFY(box->lblNewVer->isHidden());  // nothing is asked either
    }
  }

  // The download goes to a new file of its own beside the target: a link
  // planted at the name the part file once had leads nowhere, and the
  // target's name is replaced, never written through.
  void theDownloadNeverWritesThroughALink() {
    Page("Stendar (9.0.0)");
    dir_->Write("files/StendarSetup.zip", std::string(5000, 'n'));
    const std::string victim = dir_->Write("victim", "root's own");
    const std::string target = dir_->path() + "linked.zip";
    std::filesystem::remove(target + ".part");
    std::filesystem::remove(target);
    std::filesystem::create_symlink(victim, target + ".part");
    std::filesystem::create_symlink(victim, target);
    auto box = Box(base_);
    WAIT_CHECKED(*box);
    dialogs_->files = {target};
    QTest::mouseClick(box->lblNewVer, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(dialogs_->documents.size(), size_t{1}, 20000);
    QCOMPARE(platform::ReadFileBytes(victim), std::string("root's own"));
    QVERIFY(!std::filesystem::is_symlink(target));
    QCOMPARE(platform::ReadFileBytes(target), std::string(5000, 'n'));
    QVERIFY(std::filesystem::is_symlink(target + ".part"));  // not the box's to remove
    size_t parts = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_->path()))
      parts += e.path().filename().string().starts_with("linked.zip.") ? 1 : 0;
    QCOMPARE(parts, size_t{1});  // the planted link alone: no part file is left
  }

  // Root's about box asks the version server set in Varnek4.ini only when
  // no other account can write that file: in the data folder, which the
  // service's group writes, a member's address is never asked.
  void rootNeverAsksAVersionServerAMemberSet() {
    if (!testing_support::CanSwitchUsers()) QSKIP(testing_support::kNeedsRoot);
    QTcpServer planted;
    QVERIFY(planted.listen(QHostAddress::LocalHost));
    int asked = 0;
    connect(&planted, &QTcpServer::newConnection, [&] {
      while (QTcpSocket* s = planted.nextPendingConnection()) {
        ++asked;
        s->close();
      }
    });
    TConsoleData data;
    const std::string text =
        "[Saved]\r\nVersionServer=http://127.0.0.1:" + std::to_string(planted.serverPort()) +
        "\r\n";
    std::string web;
    dialogs_->onExecute = [&](QDialog& dialog) {
      auto& box = dynamic_cast<TAboutForm&>(dialog);
      box.show();
      web = box.WebAddress;
      return QTest::qWaitFor(
                 [&] {
                   return box.lblNewVer->isHidden() ||
                          box.lblNewVer->text() != "Checking for new version...";
                 },
                 20000)
                 ? int(QDialog::Accepted)
                 : int(QDialog::Rejected);
    };
    auto form = MakeForm(dialogs_);
    const std::string ini = form->IniFileName();
    QCOMPARE(ini.substr(0, data.Data().size()), data.Data());
    // The data folder as "/install" leaves it: the group's, 2770.
    QCOMPARE(::chmod(data.dir.path().c_str(), 0755), 0);
    QCOMPARE(::chown(data.Data().c_str(), 0, testing_support::kSharedGroup), 0);
    QCOMPARE(::chmod(data.Data().c_str(), 02770), 0);
    QCOMPARE(testing_support::RunAs(testing_support::kConsoleUser,
                                    [&] {
                                      platform::WriteFileBytes(ini, text);
                                      return 0;
                                    }),
             0);
    form->acInfo->trigger();
    QCOMPARE(web, std::string("http://www.quillon.example"));
    // Even a root-owned file there: a member may rename another over it.
    QCOMPARE(::unlink(ini.c_str()), 0);
    platform::WriteFileBytes(ini, text);
    form->acInfo->trigger();
    QCOMPARE(web, std::string("http://www.quillon.example"));
    QCOMPARE(asked, 0);
    // Root's own file in folders only root writes is followed.
    QCOMPARE(::chmod(data.Data().c_str(), 0755), 0);
    form->acInfo->trigger();
    QCOMPARE(web, "http://127.0.0.1:" + std::to_string(planted.serverPort()));
    QTRY_VERIFY_WITH_TIMEOUT(asked > 0, 20000);
    QCOMPARE(dialogs_->executed, 3);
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
