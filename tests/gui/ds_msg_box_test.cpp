// The message box with real widgets under the offscreen platform: button
// sets, keys, close box, answers, glyphs, text layout, count-down and the
// component reader's error box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <thread>

#include "lib/dsDfmUtils.h"
#include "lib/gui/dsMsgBox.h"

using namespace ds;

namespace {

// Runs `show` (which opens a modal box) and, once the box is up, `act` on it.
template <class Show>
auto WithModalBox(Show show, std::function<void(TdsMessageBox*)> act) {
  // The zero-delay timer only runs once the event loop is running, and show() blocks in the box's
  // own modal loop, so act sees the box as the active modal widget; if no modal box is up, the
  // test fails instead of blocking.
  QTimer::singleShot(0, [act] {
    auto* box = qobject_cast<TdsMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      ADD_FAILURE() << "no modal box";
      return;
    }
    // If act leaves the box open, done(-1) ends exec after 20 seconds with -1, which fails the
    // test's answer check instead of blocking the run.
    QTimer::singleShot(20000, box, [box] { box->done(-1); });  // never hang the suite
    act(box);
  });
  return show();
}

// Keys go to the focused child, such as the default button, and go to the box itself when nothing
// has focus.
void Key(TdsMessageBox* box, Qt::Key key) {
  QWidget* target = box->focusWidget() ? box->focusWidget() : box;
  QTest::keyClick(target, key);
}

void Close(TdsMessageBox* box) { box->close(); }

// isVisibleTo(&box) judges visibility relative to the box, so it works before the box is shown; a
// hidden slot reads "-", in the order btn1 to btn4.
std::vector<std::string> VisibleCaptions(TdsMessageBox& box) {
  std::vector<std::string> out;
  for (QPushButton* b : {box.btn1, box.btn2, box.btn3, box.btn4})
    out.push_back(b->isVisibleTo(&box) ? b->text().toStdString() : "-");
  return out;
}

// The ticker writes its own address into the caller's pointer, so the test can reach the ticker
// the box creates and tick it by hand; Tick calls OnTick only while running, as a stopped timer
// delivers no ticks.
class FakeTicker : public TMsgBoxTicker {
 public:
  explicit FakeTicker(FakeTicker** self) { *self = this; }
  void Start(int periodMs) override {
    running = true;
    period = periodMs;
  }
  void Stop() override { running = false; }
  void Tick() {
    if (running && OnTick) OnTick();
  }
  bool running = false;
  int period = 0;
};

}  // namespace

// Buttons fill from the right: mbbOK uses only btn4, and mbbYesNoCancelAll uses all four. The
// close box answers mrCancel for every set, even for mbbOK, whose Escape answers mrOk.
TEST(MsgBox, ButtonSetsShowTheirButtonsAndAnswers) {
  struct Case {
    TMsgBoxButtons set;
    std::vector<std::string> captions;
    int enter, escape;
  };
  const Case cases[] = {
      {mbbOK, {"-", "-", "-", "&OK"}, mrOk, mrOk},
      {mbbOKCancel, {"-", "-", "&OK", "&Cancel"}, mrOk, mrCancel},
      {mbbYesNo, {"-", "-", "&Yes", "&No"}, mrYes, mrNo},
      {mbbYesNoCancel, {"-", "&Yes", "&No", "&Cancel"}, mrYes, mrCancel},
      {mbbYesNoCancelAll, {"&Yes", "&No", "&Cancel", "&All"}, mrYes, mrCancel},
      {mbbCancel, {"-", "-", "-", "&Cancel"}, mrCancel, mrCancel},
      {mbbYesNoAll, {"-", "&Yes", "&No", "&All"}, mrYes, mrNo},
  };
  // One box is run three times per case, so each exec must start again from the same default
  // button.
  for (const Case& c : cases) {
    std::unique_ptr<TdsMessageBox> box(CreateMsgBox("Text", "Title", c.set, mbiInfo));
    EXPECT_EQ(VisibleCaptions(*box), c.captions) << c.set;
    EXPECT_EQ(box->windowTitle().toStdString(), "Title");
    EXPECT_EQ(box->Buttons(), c.set);
    int answer = WithModalBox([&] { return box->exec(); }, [](auto* b) { Key(b, Qt::Key_Return); });
    EXPECT_EQ(answer, c.enter) << "Enter, set " << c.set;
    answer = WithModalBox([&] { return box->exec(); }, [](auto* b) { Key(b, Qt::Key_Escape); });
    EXPECT_EQ(answer, c.escape) << "Escape, set " << c.set;
    answer = WithModalBox([&] { return box->exec(); }, Close);
    EXPECT_EQ(answer, mrCancel) << "close box, set " << c.set;
  }
}

// Return alone answers Yes for this set, so focus starts on btn1; one Tab moves it to btn2, "&No".
TEST(MsgBox, ClickingAButtonAnswersItsKind) {
  std::unique_ptr<TdsMessageBox> box(CreateMsgBox("t", "c", mbbYesNoCancelAll, mbiQuestion));
  int answer = WithModalBox([&] { return box->exec(); },
                            [](TdsMessageBox* b) { QTest::mouseClick(b->btn4, Qt::LeftButton); });
  EXPECT_EQ(answer, mrAll);
  // Tab moves to the next button; Enter answers the focused one.
  answer = WithModalBox([&] { return box->exec(); },
                        [](TdsMessageBox* b) {
                          Key(b, Qt::Key_Tab);
                          Key(b, Qt::Key_Return);
                        });
  EXPECT_EQ(answer, mrNo);
}

// The Yes/No routine is true only for Yes, and btn4 is No. For Yes/No/All, Escape gives mrNo but
// the close box gives mrCancel, the same split as the case table.
TEST(MsgBox, ShortRoutines) {
  EXPECT_TRUE(
      WithModalBox([] { return MsgBoxYesNo("Sure?"); }, [](auto* b) { Key(b, Qt::Key_Return); }));
  EXPECT_FALSE(WithModalBox([] { return MsgBoxYesNo("Sure?"); },
                            [](TdsMessageBox* b) { QTest::mouseClick(b->btn4, Qt::LeftButton); }));
  EXPECT_FALSE(
      WithModalBox([] { return MsgBoxYesNo("Sure?"); }, [](auto* b) { Key(b, Qt::Key_Escape); }));
  EXPECT_FALSE(WithModalBox([] { return MsgBoxYesNo("Sure?"); }, Close));
  EXPECT_EQ(WithModalBox([] { return MsgBoxYesNoAll("All?"); }, Close), mrCancel);
  EXPECT_EQ(
      WithModalBox([] { return MsgBoxYesNoAll("All?"); }, [](auto* b) { Key(b, Qt::Key_Escape); }),
      mrNo);
  EXPECT_EQ(WithModalBox([] { return MsgBoxYesNoAll("All?"); },
                         [](TdsMessageBox* b) { QTest::mouseClick(b->btn4, Qt::LeftButton); }),
            mrAll);
  std::string title, text;
  bool errorImage = false;
  WithModalBox(
      [] {
        MsgBoxError("Broken");
        return 0;
      },
      [&](TdsMessageBox* b) {
        title = b->windowTitle().toStdString();
        text = b->Text();
        // The error box must show the error image and hide the info image.
        errorImage = b->imgError->isVisibleTo(b) && !b->imgInfo->isVisibleTo(b);
        Key(b, Qt::Key_Return);
      });
  EXPECT_EQ(title, "Error");
  EXPECT_EQ(text, "Broken");
  EXPECT_TRUE(errorImage);
  WithModalBox(
      [] {
        MsgBoxInfo("Done");
        return 0;
      },
      [&](TdsMessageBox* b) {
        title = b->windowTitle().toStdString();
        // errorImage is reused here and holds whether the info image shows.
        errorImage = b->imgInfo->isVisibleTo(b);
        Key(b, Qt::Key_Escape);
      });
  EXPECT_EQ(title, "Info");
  EXPECT_TRUE(errorImage);
}

TEST(MsgBox, ButtonGlyphs) {
  ShowButtonGlyphs = false;
  std::unique_ptr<TdsMessageBox> plain(CreateMsgBox("t", "c", mbbYesNoCancelAll, mbiInfo));
  for (QPushButton* b : {plain->btn1, plain->btn2, plain->btn3, plain->btn4, plain->btnHelp})
    EXPECT_TRUE(b->icon().isNull());
  ShowButtonGlyphs = true;
  std::unique_ptr<TdsMessageBox> glyphs(CreateMsgBox("t", "c", mbbYesNoCancelAll, mbiInfo));
  for (QPushButton* b : {glyphs->btn1, glyphs->btn2, glyphs->btn3, glyphs->btn4})
    EXPECT_FALSE(b->icon().isNull()) << b->text().toStdString();
  std::unique_ptr<TdsMessageBox> ok(CreateMsgBox("t", "c", mbbOKCancel, mbiInfo));
  EXPECT_FALSE(ok->btn3->icon().isNull());
}

TEST(MsgBox, TextLayout) {
  // Integer division comes before doubling: a 1080-pixel screen gives 360 * 2 = 720 as the tallest
  // text area.
  const int limit = (QGuiApplication::primaryScreen()->geometry().height() / 3) * 2;
  {
    TdsMessageBox box;
    box.SetText("One line.");
    box.show();
    // One line gives a fixed 553 x 118 box; the read-only editor shows the text, and the label is
    // hidden and kept only for measuring.
    EXPECT_EQ(box.height(), 118);
    EXPECT_EQ(box.width(), 553);
    EXPECT_EQ(box.Text(), "One line.");
    EXPECT_EQ(box.eText->toPlainText().toStdString(), "One line.");
    EXPECT_FALSE(box.lblText->isVisible());
    EXPECT_EQ(box.eText->x(), 53);
    EXPECT_EQ(box.eText->width(), 474);
    box.close();
  }
  {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "Line " + std::to_string(i) + "\n";
    TdsMessageBox box;
    box.SetText(text);
    box.show();
    EXPECT_GT(box.height(), 118);
    // The box height is 45 above the text, plus the measured label height, plus 50 below; the
    // editor is 30 taller than the label, and it needs no scroll bar.
    EXPECT_EQ(box.height(), 45 + box.lblText->height() + 50);
    EXPECT_EQ(box.eText->height(), box.lblText->height() + 30);
    EXPECT_EQ(box.eText->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    box.close();
  }
  {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "Line " + std::to_string(i) + "\n";
    TdsMessageBox box;
    box.SetText(text);
    box.show();
    // With 400 lines, the label and the editor are both capped at the limit, and the scroll bar
    // appears instead.
    EXPECT_EQ(box.eText->height(), limit);
    EXPECT_EQ(box.lblText->height(), limit);
    EXPECT_EQ(box.eText->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(box.height(), 45 + limit + 50);
    box.close();
  }
}

TEST(MsgBox, ShowingRestoresTheNormalCursor) {
  // Two override cursors are stacked, so showing the box must pop both of them to leave no
  // override at all.
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  QGuiApplication::setOverrideCursor(Qt::BusyCursor);
  TdsMessageBox box;
  box.show();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  box.close();
}

TEST(MsgBox, CtrlASelectsTheWholeText) {
  TdsMessageBox box;
  box.SetText("select me");
  box.show();
  QTest::keyClick(box.eText, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(box.eText->textCursor().selectedText().toStdString(), "select me");
  box.close();
}

TEST(MsgBox, CountDownWithAnInjectedClock) {
  FakeTicker* clock = nullptr;
  // The factory lambda captures clock by reference, so clock always points at the ticker most
  // recently made for a box.
  SetMsgBoxTickerFactory([&] { return std::make_unique<FakeTicker>(&clock); });
  TdsMessageBox box;
  int fired = 0;
  box.OnTimer = [&](TdsMessageBox* sender) {
    EXPECT_EQ(sender, &box);
    ++fired;
  };
  // With a 1000 ms period, 2500 reads "2 s". The ticks leave 1500, 500 and -500, which read "1 s",
  // "0 s" and "0 s". The third tick crosses zero, fires OnTimer once and stops the ticker, leaving
  // Timer() at -500.
  box.SetTimer(2500);
  ASSERT_NE(clock, nullptr);
  EXPECT_TRUE(clock->running);
  EXPECT_EQ(clock->period, 1000);
  EXPECT_TRUE(box.lblTimer->isVisibleTo(&box));
  std::vector<std::string> labels{box.lblTimer->text().toStdString()};
  for (int i = 0; i < 3; ++i) {
    clock->Tick();
    labels.push_back(box.lblTimer->text().toStdString());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"2 s", "1 s", "0 s", "0 s"}));
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(clock->running);
  EXPECT_EQ(box.Timer(), -500);

  // Setting 0 while a count-down runs stops it without firing.
  box.SetTimer(3000);
  // The ticker of the 3000 ms count-down is kept; after SetTimer(0) it is no longer running, so a
  // later Tick neither fires nor changes the count.
  FakeTicker* second = clock;
  second->Tick();
  box.SetTimer(0);
  EXPECT_FALSE(second->running);
  second->Tick();
  EXPECT_EQ(fired, 1);

  // OnTimer may answer the box: the count-down closes it only then.
  box.OnTimer = [](TdsMessageBox* b) {
    b->SetTimer(0);
    b->done(mrOk);
  };
  int answer = WithModalBox([&] { return box.exec(); },
                            [&](TdsMessageBox* b) {
                              b->SetTimer(1000);
                              clock->Tick();
                            });
  EXPECT_EQ(answer, mrOk);
  // The factory is reset so that later tests get the box's default ticker.
  SetMsgBoxTickerFactory(nullptr);
}

TEST(MsgBox, CheckBoxAndHelpButton) {
  TdsMessageBox box;
  int checks = 0;
  box.OnCheck = [&](TdsMessageBox*) { ++checks; };
  EXPECT_FALSE(box.CheckBox->isVisibleTo(&box));
  box.CheckBox->setText("Do not ask again");
  box.CheckBox->show();
  box.SetButtons(mbbOK);
  // A nonzero HelpContext is what makes the help button show, at the left edge (x 8).
  box.HelpContext = 12;
  box.show();
  // Clicking the check box must call OnCheck exactly once.
  QTest::mouseClick(box.CheckBox, Qt::LeftButton, {}, QPoint(5, 8));
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(box.btnHelp->isVisible());
  EXPECT_EQ(box.btnHelp->x(), 8);
  EXPECT_EQ(box.btnHelp->text().toStdString(), "&Help");
  QTest::mouseClick(box.btnHelp, Qt::LeftButton);
  EXPECT_TRUE(box.isVisible());  // help does not close
  box.close();
}

// On the worker thread, the reader's error box must be refused; the test would block at join if a
// box opened there.
TEST(MsgBox, ReaderErrorsShowOnlyOnTheGuiThread) {
  std::vector<std::string> lines = {"object R: TComponent", "  Bogus = 1", "end"};
  // On another thread the box is refused: nothing blocks.
  std::thread worker([&] {
    // Each thread reads into its own root, so the two reads share no component.
    rtl::TComponent root(nullptr);
    ds::StringsToComponent(&root, lines, true);
  });
  worker.join();
  // On the GUI thread the error is shown and waits for the user.
  std::string shown;
  WithModalBox(
      [&] {
        rtl::TComponent root(nullptr);
        ds::StringsToComponent(&root, lines, true);
        return 0;
      },
      [&](TdsMessageBox* b) {
        shown = b->Text();
        Key(b, Qt::Key_Return);
      });
  EXPECT_EQ(shown, "Property Bogus does not exist");
}
