// The message box on Qt Widgets, and the component reader's error box.
#include "lib/gui/dsMsgBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <iostream>

#include "lib/dsDfmReader.h"
#include "lib/dsTranslate.h"

namespace ds {

// When false, SetButtons and FormShow clear the icons of the buttons.
bool ShowButtonGlyphs = true;

namespace {

// Resource strings.
const char* const kOK = "&OK";
const char* const kCancel = "&Cancel";
const char* const kYes = "&Yes";
const char* const kNo = "&No";
const char* const kAll = "&All";
const char* const kHelp = "&Help";

// The dialog's starting client size, the fixed height of the button panel and the text area's
// place in Panel1.
constexpr int kClientWidth = 553, kClientHeight = 118, kPanel2Height = 45;
constexpr int kTextLeft = 53, kTextTop = 20, kTextWidth = 474;

// The default clock: it calls OnTick on every timeout of a repeating QTimer until Stop.
class QtTicker : public TMsgBoxTicker {
 public:
  QtTicker() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (OnTick) OnTick();
    });
  }
  void Start(int periodMs) override { timer_.start(periodMs); }
  void Stop() override { timer_.stop(); }

 private:
  QTimer timer_;
};

TMsgBoxTickerFactory& TickerFactory() {
  // While this factory is empty, SetTimer builds a QtTicker.
  static TMsgBoxTickerFactory factory;
  return factory;
}

// A Qt object seen by the translation hooks.
class QtTranslatable : public ITranslatable {
 public:
  explicit QtTranslatable(QObject* o) : o_(o) {}
  bool IsInstanceOf(std::string_view className) const override {
    // inherits compares against Qt meta-object class names, so className must name a Qt class.
    return o_->inherits(std::string(className).c_str());
  }
  void ForEachOwned(const std::function<void(ITranslatable&)>& proc) override {
    // findChildren searches recursively by default, so every descendant object is visited, not
    // only direct children.
    for (QObject* c : o_->findChildren<QObject*>()) {
      QtTranslatable t(c);
      proc(t);
    }
  }
  bool IsWindowed() const override { return o_->isWidgetType(); }
  void ForEachChildControl(const std::function<void(ITranslatable&)>& proc) override {
    // Only direct widget children are passed on; DoTranslateControls recurses into them.
    for (QObject* c : o_->children()) {
      if (!c->isWidgetType()) continue;
      QtTranslatable t(c);
      proc(t);
    }
  }

 private:
  QObject* o_;
};

QLabel* MakeImage(QWidget* parent, QStyle::StandardPixmap pixmap) {
  auto* img = new QLabel(parent);
  // Every image shares one spot and stays hidden until SetImages shows one.
  img->setGeometry(10, 16, 32, 32);
  img->setPixmap(parent->style()->standardIcon(pixmap).pixmap(32, 32));
  img->setAttribute(Qt::WA_TranslucentBackground);
  img->hide();
  return img;
}

// Shows a reading error of the component reader, on the GUI thread only: a
// modal box anywhere else would block a thread that has no user.
void ShowReaderError(const std::string& message) {
  QCoreApplication* app = QCoreApplication::instance();
  // The cast gives null when there is no application or only a non-GUI one; a call from any other
  // thread is also written to stderr instead.
  if (!qobject_cast<QApplication*>(app) || QThread::currentThread() != app->thread()) {
    std::cerr << "Reading error not shown (no GUI thread): " << message << '\n';
    return;
  }
  MsgBoxError(message);
}

// Registers the error box during static initialization; the constructor mentions the variable.
const bool kErrorBoxInstalled = (SetReaderErrorBox(&ShowReaderError), true);

}  // namespace

// Every later SetTimer uses this factory; an empty factory brings back QtTicker.
void SetMsgBoxTickerFactory(TMsgBoxTickerFactory factory) { TickerFactory() = std::move(factory); }

TdsMessageBox::TdsMessageBox(QWidget* parent) : QDialog(parent) {
  (void)kErrorBoxInstalled;
  setObjectName("dsMessageBox");
  // The flags leave out the context help, minimize and maximize buttons.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  QFont font("MS Shell Dlg 2");
  font.setPixelSize(14);
  setFont(font);
  setAutoFillBackground(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  Panel2 = new QWidget(this);
  Panel2->setObjectName("Panel2");
  Panel2->setFixedHeight(kPanel2Height);
  // Buttons stay hidden until SetKind. A click closes the dialog with the button's modal result;
  // mrNone, as for Help, keeps it open.
  auto makeButton = [this](const char* name, int left) {
    auto* b = new QPushButton(Panel2);
    b->setObjectName(name);
    b->setGeometry(left, 8, 97, 28);
    b->hide();
    connect(b, &QPushButton::clicked, this, [this, b] {
      int result = ModalResultOf(b);
      if (result != mrNone) done(result);
    });
    return b;
  };
  // btn4 is the rightmost button, and each one to its left sits 103 pixels further left.
  btn4 = makeButton("btn4", 440);
  btn3 = makeButton("btn3", 337);
  btn2 = makeButton("btn2", 234);
  Panel1 = new QWidget(this);
  Panel1->setObjectName("Panel1");
  imgWarning = MakeImage(Panel1, QStyle::SP_MessageBoxWarning);
  imgError = MakeImage(Panel1, QStyle::SP_MessageBoxCritical);
  imgInfo = MakeImage(Panel1, QStyle::SP_MessageBoxInformation);
  Bevel1 = new QFrame(this);
  Bevel1->setObjectName("Bevel1");
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Sunken);
  Bevel1->setFixedHeight(3);
  QFont textFont("Tahoma");
  textFont.setPixelSize(15);
  lblText = new QLabel(Panel1);
  lblText->setObjectName("lblText");
  lblText->setGeometry(kTextLeft, kTextTop, kTextWidth, 35);
  lblText->setFont(textFont);
  lblText->setWordWrap(true);
  lblText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  CheckBox = new QCheckBox(Panel2);
  CheckBox->setObjectName("CheckBox");
  CheckBox->setGeometry(8, 16, 241, 17);
  CheckBox->hide();
  connect(CheckBox, &QCheckBox::clicked, this, [this] { CheckBoxClick(); });
  lblTimer = new QLabel(Panel2);
  lblTimer->setObjectName("lblTimer");
  lblTimer->setGeometry(8, 16, 241, 16);
  lblTimer->hide();
  imgQuestion = MakeImage(Panel1, QStyle::SP_MessageBoxQuestion);
  btnHelp = makeButton("btnHelp", 32);
  eText = new QPlainTextEdit(Panel1);
  eText->setObjectName("eText");
  eText->setReadOnly(true);
  eText->setFrameShape(QFrame::NoFrame);
  eText->setFocusPolicy(Qt::ClickFocus);
  eText->setFont(textFont);
  eText->setGeometry(kTextLeft, kTextTop, kTextWidth, 35);
  eText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  eText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The filter gives eText Ctrl+A select-all.
  eText->installEventFilter(this);
  btn1 = makeButton("btn1", 131);
  Timer1 = new QTimer(this);  // unused, as designed
  Timer1->setObjectName("Timer1");

  layout->addWidget(Panel1, 1);
  layout->addWidget(Bevel1);
  layout->addWidget(Panel2);
  setTabOrder(btn1, btn2);
  setTabOrder(btn2, btn3);
  setTabOrder(btn3, btn4);
  setTabOrder(btn4, btnHelp);
  setTabOrder(btnHelp, CheckBox);
  btn4->show();
  resize(kClientWidth, kClientHeight);
  // FormCreate needs every child widget to exist already.
  FormCreate();
}

TdsMessageBox::~TdsMessageBox() = default;

void TdsMessageBox::FormCreate() {
  QPalette pal = eText->palette();
  // A background in the button colour makes the read-only eText look like the label; eText takes
  // the label's place, and the hidden label is still used in LayoutText to measure height.
  pal.setColor(QPalette::Base, palette().color(QPalette::Button));
  eText->setPalette(pal);
  eText->setGeometry(lblText->x(), eText->y(), lblText->width(), eText->height());
  lblText->hide();
}

QPushButton* TdsMessageBox::ButtonAt(int i) const {
  QPushButton* const buttons[] = {btn1, btn2, btn3, btn4, btnHelp};
  // i must be 0 to 4; index 4 is btnHelp, and FKinds uses the same indexes.
  return buttons[i];
}

int TdsMessageBox::ModalResultOf(const QPushButton* button) const {
  for (int i = 0; i < 5; ++i) {
    if (ButtonAt(i) != button) continue;
    // bkHelp and any other kind give mrNone, so such a button does not close the box.
    switch (FKinds[i].kind) {
      case bkOK:
        return mrOk;
      case bkCancel:
        return mrCancel;
      case bkYes:
        return mrYes;
      case bkNo:
        return mrNo;
      case bkAll:
        return mrAll;
      default:
        return mrNone;
    }
  }
  return mrNone;
}

bool TdsMessageBox::IsCancelButton(const QPushButton* button) const {
  for (int i = 0; i < 5; ++i)
    if (ButtonAt(i) == button) return FKinds[i].cancel;
  return false;
}

void TdsMessageBox::SetKind(QPushButton* button, TKind kind, const char* caption, bool cancel) {
  int i = 0;
  while (ButtonAt(i) != button) ++i;
  // No and Cancel always count as cancel buttons, whatever cancel says.
  FKinds[i] = {kind, cancel || kind == bkCancel || kind == bkNo};
  button->setText(QString::fromUtf8(caption));
  // OK and Yes become the default button for Enter.
  button->setDefault(kind == bkOK || kind == bkYes);
  QStyle::StandardPixmap glyph = QStyle::SP_DialogOkButton;
  switch (kind) {
    case bkCancel:
      glyph = QStyle::SP_DialogCancelButton;
      break;
    case bkYes:
      glyph = QStyle::SP_DialogYesButton;
      break;
    case bkNo:
      glyph = QStyle::SP_DialogNoButton;
      break;
    case bkAll:
      glyph = QStyle::SP_DialogYesToAllButton;
      break;
    case bkHelp:
      glyph = QStyle::SP_DialogHelpButton;
      break;
    default:
      break;
  }
  QIcon icon = style()->standardIcon(glyph);
  // A style without a yes-to-all icon gives All the Yes icon.
  if (icon.isNull() && kind == bkAll) icon = style()->standardIcon(QStyle::SP_DialogYesButton);
  button->setIcon(icon);
  button->show();
}

void TdsMessageBox::SetButtons(TMsgBoxButtons value) {
  FButtons = value;
  switch (value) {
    case mbbOK:
      // Buttons are filled from the right, so the last button always sits on btn4.
      SetKind(btn4, bkOK, kOK, true);
      break;
    case mbbOKCancel:
      SetKind(btn3, bkOK, kOK, false);
      SetKind(btn4, bkCancel, kCancel, true);
      break;
    case mbbYesNo:
      SetKind(btn3, bkYes, kYes, false);
      SetKind(btn4, bkNo, kNo, true);
      break;
    case mbbYesNoCancel:
      SetKind(btn2, bkYes, kYes, false);
      SetKind(btn3, bkNo, kNo, true);
      SetKind(btn4, bkCancel, kCancel, true);
      break;
    // Here btn4 is All and not a cancel button, so Escape finds Cancel on btn3.
    case mbbYesNoCancelAll:
      SetKind(btn1, bkYes, kYes, false);
      SetKind(btn2, bkNo, kNo, true);
      SetKind(btn3, bkCancel, kCancel, true);
      SetKind(btn4, bkAll, kAll, false);
      break;
    case mbbCancel:
      SetKind(btn4, bkCancel, kCancel, true);
      break;
    case mbbYesNoAll:
      SetKind(btn2, bkYes, kYes, false);
      SetKind(btn3, bkNo, kNo, true);
      SetKind(btn4, bkAll, kAll, false);
      break;
  }
  if (!ShowButtonGlyphs)
    for (int i = 0; i < 5; ++i) ButtonAt(i)->setIcon(QIcon());
}

void TdsMessageBox::SetImages(TMsgBoxImages value) {
  FImages = value;
  QLabel* const images[] = {imgQuestion, imgWarning, imgError, imgInfo};
  // value indexes the images in the order question, warning, error, info, so it must lie in 0 to
  // 3.
  images[value]->show();
}

// The label gets FText only in LayoutText while the box is being shown; until then this returns
// the label's earlier text.
std::string TdsMessageBox::Text() const { return lblText->text().toStdString(); }

void TdsMessageBox::SetText(const std::string& value) { FText = value; }

void TdsMessageBox::SetTimer(int value) {
  if (FTimer) {
    // The clock may be the caller (OnTimer runs inside its tick): stop it
    // now, free it with the box.
    FTimer->Stop();
    FTimer->OnTick = nullptr;
    FStopped.push_back(std::move(FTimer));
  }
  // A value of 0 or less leaves no clock running and FTimerValue unchanged.
  if (value <= 0) return;
  FTimerValue = value;
  FTimer = TickerFactory() ? TickerFactory()() : std::make_unique<QtTicker>();
  FTimer->OnTick = [this] { TimerTick(); };
  // Shown in whole seconds: 2500 shows "2 s".
  lblTimer->setText(QString::number(FTimerValue / 1000) + " s");
  lblTimer->show();
  FTimer->Start(1000);
}

void TdsMessageBox::TimerTick() {
  if (!FTimer) return;
  FTimer->Stop();
  // Each tick stops the clock and starts it again only while time is left; OnTimer runs once when
  // the count reaches 0 or less and does not close the box itself.
  FTimerValue -= 1000;
  lblTimer->setText(QString::number(FTimerValue / 1000) + " s");
  if (FTimerValue > 0)
    FTimer->Start(1000);
  else if (OnTimer)
    OnTimer(this);
}

void TdsMessageBox::CheckBoxClick() {
  if (OnCheck) OnCheck(this);
}

void TdsMessageBox::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
  // Focus goes to the leftmost visible button among btn1 to btn4; Help is never chosen.
  for (int i = 0; i < 4; ++i) {
    if (ButtonAt(i)->isVisibleTo(this)) {
      ButtonAt(i)->setFocus();
      break;
    }
  }
}

void TdsMessageBox::FormShow() {
  while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
  if (HelpContext != 0) {
    // Help moves to the left edge, away from the right-aligned buttons.
    btnHelp->move(8, btnHelp->y());
    SetKind(btnHelp, bkHelp, kHelp, false);
    if (!ShowButtonGlyphs) btnHelp->setIcon(QIcon());
  }
  QtTranslatable self(this);
  // TranslateOwned reaches every descendant object; LayoutText then sets lblText and eText from
  // FText, so both show FText whatever a handler put there.
  TranslateOwned(self);
  LayoutText();
  TranslateComponent(self);
  QtTranslatable panel(Panel2);
  TranslateControls(panel);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - rect().center());
}

void TdsMessageBox::LayoutText() {
  const QString text = QString::fromStdString(FText);
  lblText->setText(text);
  // With word wrap, heightForWidth gives the height at the label's width; -1 when it is
  // unsupported, and then sizeHint is used.
  int labelHeight = lblText->heightForWidth(lblText->width());
  if (labelHeight < 0) labelHeight = lblText->sizeHint().height();
  lblText->resize(lblText->width(), labelHeight);
  eText->resize(eText->width(), labelHeight + 30);
  eText->setPlainText(text);
  QScreen* screen = QGuiApplication::primaryScreen();
  // At most two thirds of the screen height, for example 720 on a 1080 screen; 400 without a
  // screen. A longer text gets a vertical scroll bar.
  const int limit = screen ? (screen->geometry().height() / 3) * 2 : 400;
  if (eText->height() > limit) {
    labelHeight = limit;
    lblText->resize(lblText->width(), limit);
    eText->resize(eText->width(), limit);
    eText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  }
  // The box only grows: a label of 200 needs 45 + 200 + 50 = 295.
  const int need = kPanel2Height + labelHeight + 50;
  if (height() < need) resize(width(), need);
}

void TdsMessageBox::keyPressEvent(QKeyEvent* event) {
  // Keys with any modifier other than keypad get QDialog's handling.
  if (event->modifiers() & ~Qt::KeypadModifier) return QDialog::keyPressEvent(event);
  if (event->key() == Qt::Key_Escape) {
    // Escape clicks the rightmost visible cancel button; without one it does nothing, and the
    // dialog stays open.
    for (int i = 3; i >= 0; --i) {
      QPushButton* b = ButtonAt(i);
      if (b->isVisibleTo(this) && IsCancelButton(b)) {
        b->click();
        return;
      }
    }
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    // Enter clicks the focused button first, and the visible default button only when no button
    // has focus.
    if (focused && focused->isVisibleTo(this)) {
      focused->click();
      return;
    }
    for (int i = 0; i < 4; ++i) {
      QPushButton* b = ButtonAt(i);
      if (b->isVisibleTo(this) && b->isDefault()) {
        b->click();
        return;
      }
    }
    return;
  }
  QDialog::keyPressEvent(event);
}

bool TdsMessageBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == eText && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Ctrl+A selects the whole text of the read-only field.
    if ((key->modifiers() & Qt::ControlModifier) && key->key() == Qt::Key_A) {
      eText->selectAll();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Closing through the title bar or reject returns mrCancel even when the box has no Cancel button.
void TdsMessageBox::reject() { done(mrCancel); }

// --- the short routines -------------------------------------------------------

TdsMessageBox* CreateMsgBox(const std::string& Text, const std::string& Caption,
                            TMsgBoxButtons Buttons, TMsgBoxImages Images) {
  // The box has no parent, so the caller owns it and must delete it.
  auto* box = new TdsMessageBox(nullptr);
  box->setWindowTitle(QString::fromStdString(Caption));
  box->SetText(Text);
  box->SetButtons(Buttons);
  box->SetImages(Images);
  return box;
}

int MsgBox(const std::string& Text, const std::string& Caption, TMsgBoxButtons Buttons,
           TMsgBoxImages Images) {
  std::unique_ptr<TdsMessageBox> box(CreateMsgBox(Text, Caption, Buttons, Images));
  // exec runs the box modally; unique_ptr deletes it afterwards.
  return box->exec();
}

void MsgBoxError(const std::string& Text) { MsgBox(Text, "Error", mbbOK, mbiError); }

void MsgBoxInfo(const std::string& Text) { MsgBox(Text, "Info", mbbOK, mbiInfo); }

bool MsgBoxYesNo(const std::string& Text) {
  return MsgBox(Text, "Question", mbbYesNo, mbiQuestion) == mrYes;
}

int MsgBoxYesNoAll(const std::string& Text) {
  // The result is mrYes, mrNo or mrAll, or mrCancel when the box is closed another way.
  return MsgBox(Text, "Question", mbbYesNoAll, mbiQuestion);
}

}  // namespace ds
