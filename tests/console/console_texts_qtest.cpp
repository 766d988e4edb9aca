// Every text of the console and its dialogs fits its widget at the default
// font: labels, check boxes and buttons are laid out to show their whole
// text, or wrap, or elide with the whole text in the tooltip. The window at
// its default size shows every column of the grid. All on a 1366 x 768 screen.

#include <QAbstractButton>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "console/FAbout.h"
#include "console/FEditClient.h"
#include "console/FManageClients.h"
#include "console/FSettings.h"
#include "lib/dsIniUtils.h"
#include "platform/files/TextFile.h"
#include "tests/console/ConsoleTestSupport.h"
#include "tests/console/OffscreenScreen.h"

using namespace console_test;

namespace {

// The visible texts of Root that do not fit, one line each ("" when all do).
std::string CutTexts(QWidget* Root) {
  std::string cut;
  auto report = [&](QWidget* w, const QString& text, QSize need) {
    cut += Root->objectName().toStdString() + "/" + w->objectName().toStdString() + " \"" +
           text.toStdString() + "\": " + std::to_string(w->width()) + "x" +
           std::to_string(w->height()) + " < " + std::to_string(need.width()) + "x" +
           std::to_string(need.height()) + "\n";
  };
  for (QLabel* label : Root->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(Root) || label->text().isEmpty() || !label->pixmap().isNull()) continue;
    const QMargins m = label->contentsMargins();
    if (label->wordWrap()) {
      const int need = label->heightForWidth(label->width());
      // An elided text carries the whole one in its tooltip.
      if (label->height() < need && label->toolTip().isEmpty()) {
        report(label, label->text(), QSize(label->width(), need));
      }
      continue;
    }
    const QSize text = label->fontMetrics().size(0, label->text());
    const QSize need(text.width() + m.left() + m.right(), text.height() + m.top() + m.bottom());
    if (label->width() < need.width() || label->height() < need.height()) {
      report(label, label->text(), need);
    }
  }
  for (QAbstractButton* button : Root->findChildren<QAbstractButton*>()) {
    if (!button->isVisibleTo(Root) || button->text().isEmpty()) continue;
    auto* tool = qobject_cast<QToolButton*>(button);
    if (tool != nullptr && tool->toolButtonStyle() == Qt::ToolButtonIconOnly) continue;
    // A check box needs its indicator beside the text; a push button a margin.
    const int text = button->fontMetrics().horizontalAdvance(button->text());
    const QSize need = qobject_cast<QCheckBox*>(button) != nullptr
                           ? button->sizeHint()
                           : QSize(text + 8, button->fontMetrics().height());
    if (button->width() < need.width() || button->height() < need.height()) {
      report(button, button->text(), need);
    }
  }
  return cut;
}

// Shows Dialog, lets it lay out and gives what is cut.
std::string ShownCut(QWidget& Dialog) {
  Dialog.show();
  QTest::qWait(20);
  const std::string cut = CutTexts(&Dialog);
  Dialog.hide();
  return cut;
}

}  // namespace

class TConsoleTextsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TConsoleData> data_;
  std::shared_ptr<TScriptedDialogs> dialogs_;

 private slots:
  void init() {
    data_ = std::make_unique<TConsoleData>();
    dialogs_ = std::make_shared<TScriptedDialogs>();
    qputenv("STENDAR_SYSTEMCTL", QByteArray::fromStdString(data_->dir / "no-systemctl"));
  }
  void cleanup() { data_.reset(); }

  void theWindowAtItsDefaultSize() {
    auto form = MakeForm(dialogs_);
    QVERIFY(QTest::qWaitFor([&] { return !form->Service().Busy(); }, 30000));
    QTest::qWait(20);
    QCOMPARE(QString::fromStdString(CutTexts(form.get())), QString());
    // The longest texts the bar shows.
    form->ShowRestartNotice();
    QTest::qWait(20);
    QCOMPARE(QString::fromStdString(CutTexts(form.get())), QString());
  }

  void theGridFitsTheDefaultWindow() {
    data_->AddRow({{"ClientId", "T1"}, {"LastContact", "2026-12-12 14:55:58"}});
    {
      auto form = MakeForm(dialogs_);
      QVERIFY(form->width() <= 1366 - 16);
      QHeaderView* columns = form->eClients->horizontalHeader();
      QTRY_VERIFY(columns->sectionViewportPosition(10) + columns->sectionSize(10) <=
                  form->eClients->viewport()->width());
      QVERIFY(!form->eClients->horizontalScrollBar()->isVisible());
    }
    // Stored widths win, even when the window cannot show them all.
    ds::IniWriteInteger(data_->Data() + "Stendar4.ini", "Columns", "ClientMsg", 900);
    auto form = MakeForm(dialogs_);
    QCOMPARE(form->eClients->horizontalHeader()->sectionSize(9), 900);
    QVERIFY(form->width() <= 1366 - 16);
  }

  void theDialogs() {
    platform::WriteFileBytes(data_->Data() + "client_config.csv", "x");
    TSettingsForm settings(*dialogs_, data_->Data());
    QCOMPARE(QString::fromStdString(ShownCut(settings)), QString());
    TManageClientsForm clients(*dialogs_, data_->Data());
    QCOMPARE(QString::fromStdString(ShownCut(clients)), QString());
    TEditClientForm edit(*dialogs_);
    QCOMPARE(QString::fromStdString(ShownCut(edit)), QString());
  }

  // The about box in each state: its texts fit or are whole in the tooltip,
  // the bar stays inside, and the name and version never move.
  void theAboutBoxInEachState() {
    TAboutForm box(*dialogs_);
    box.lblApp->setText("Quillon Telmar");
    box.lblVer->setText("4.2.5");
    box.WebAddress = "http://www.quillon.example";
    box.lblWeb->setText(QString::fromStdString(box.WebAddress));
    box.show();
    QTest::qWait(20);
    const QRect app = box.lblApp->geometry(), ver = box.lblVer->geometry();
    const QString failed =
        "Download failed: Error transferring http://www.quillon.example/files/StendarSetup.zip - "
        "server replied: Not Found (the archive has been moved to another folder of the site)";
    for (const QString& text : {QString("New version available. Click here to download."),
                                QString("Downloading..."), failed, QString()}) {
      box.lblNewVer->setVisible(!text.isEmpty());
      if (!text.isEmpty()) box.SetNewVer(text);
      box.ProgressBar1->setVisible(text == "Downloading...");
      QTest::qWait(20);
      QCOMPARE(QString::fromStdString(CutTexts(&box)), QString());
      QCOMPARE(box.lblApp->geometry(), app);
      QCOMPARE(box.lblVer->geometry(), ver);
      QVERIFY(box.rect().contains(box.ProgressBar1->geometry()));
    }
  }
};

int main(int argc, char* argv[]) {
  // The screen of a common laptop.
  return console_test::RunOnScreen<TConsoleTextsTest>(argc, argv, 1366, 768);
}
#include "console_texts_qtest.moc"
