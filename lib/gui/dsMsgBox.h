#pragma once
// The system's modal message box: selectable text, one of four images, one
// of seven button sets, an optional count-down, check box and help button,
// and the short routines that show it for errors, notices and questions.
// GUI thread only.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace ds {

enum TMsgBoxButtons {
  mbbOK,
  mbbOKCancel,
  mbbYesNo,
  mbbYesNoCancel,
  mbbYesNoCancelAll,
  mbbCancel,
  mbbYesNoAll
};
enum TMsgBoxImages { mbiQuestion, mbiWarning, mbiError, mbiInfo };

// The answers (modal results).
constexpr int mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7, mrAll = 12;

// When False, applying a button set removes the buttons' pictures.
extern bool ShowButtonGlyphs;

// The count-down's clock: ticks every period until stopped. Tests replace
// it through SetMsgBoxTickerFactory.
class TMsgBoxTicker {
 public:
  virtual ~TMsgBoxTicker() = default;
  virtual void Start(int periodMs) = 0;
  virtual void Stop() = 0;
  std::function<void()> OnTick;
};
using TMsgBoxTickerFactory = std::function<std::unique_ptr<TMsgBoxTicker>()>;
// Nullptr restores the default clock (a QTimer).
void SetMsgBoxTickerFactory(TMsgBoxTickerFactory factory);

class TdsMessageBox : public QDialog {
  Q_OBJECT

 public:
  explicit TdsMessageBox(QWidget* parent = nullptr);
  ~TdsMessageBox() override;

  TMsgBoxButtons Buttons() const { return FButtons; }
  void SetButtons(TMsgBoxButtons value);
  TMsgBoxImages Images() const { return FImages; }
  void SetImages(TMsgBoxImages value);
  // Reading gives the text laid out at the last showing; writing stores it.
  std::string Text() const;
  void SetText(const std::string& value);
  // Count-down in milliseconds: above 0 starts it, anything else stops it.
  int Timer() const { return FTimerValue; }
  void SetTimer(int value);

  std::function<void(TdsMessageBox*)> OnCheck;  // the check box was clicked
  std::function<void(TdsMessageBox*)> OnTimer;  // the count-down ran out
  int HelpContext = 0;                          // not 0: the help button shows

  // The form's components, in the form's order.
  QWidget* Panel2;
  QPushButton* btn4;
  QPushButton* btn3;
  QPushButton* btn2;
  QWidget* Panel1;
  QLabel* imgWarning;
  QLabel* imgError;
  QLabel* imgInfo;
  QFrame* Bevel1;
  QLabel* lblText;
  QCheckBox* CheckBox;
  QLabel* lblTimer;
  QLabel* imgQuestion;
  QPushButton* btnHelp;
  QPlainTextEdit* eText;
  QPushButton* btn1;
  QTimer* Timer1;

  // The answer a button gives (mrNone for none or the help button).
  int ModalResultOf(const QPushButton* button) const;
  bool IsCancelButton(const QPushButton* button) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void reject() override;  // the close box answers Cancel

 private:
  enum TKind { bkNone, bkOK, bkCancel, bkYes, bkNo, bkAll, bkHelp };
  void FormCreate();
  void FormShow();
  void CheckBoxClick();
  void LayoutText();
  void SetKind(QPushButton* button, TKind kind, const char* caption, bool cancel);
  void TimerTick();
  QPushButton* ButtonAt(int i) const;  // btn1..btn4

  TMsgBoxButtons FButtons = mbbOK;
  TMsgBoxImages FImages = mbiQuestion;
  std::unique_ptr<TMsgBoxTicker> FTimer;
  std::vector<std::unique_ptr<TMsgBoxTicker>> FStopped;  // freed with the box
  int FTimerValue = 0;
  std::string FText;
  struct TButtonKind {
    TKind kind = bkNone;
    bool cancel = false;
  } FKinds[5];  // btn1..btn4, btnHelp
};

// A box without owner titled Caption, with the text, buttons and image
// applied; the caller shows and frees it.
TdsMessageBox* CreateMsgBox(const std::string& Text, const std::string& Caption,
                            TMsgBoxButtons Buttons, TMsgBoxImages Images);
// Shows such a box modally, frees it and returns the answer.
int MsgBox(const std::string& Text, const std::string& Caption, TMsgBoxButtons Buttons,
           TMsgBoxImages Images);
void MsgBoxError(const std::string& Text);    // "Error", OK, error image
void MsgBoxInfo(const std::string& Text);     // "Info", OK, information image
bool MsgBoxYesNo(const std::string& Text);    // "Question": True for Yes only
int MsgBoxYesNoAll(const std::string& Text);  // "Question": 6, 7, 12 or 2

}  // namespace ds
