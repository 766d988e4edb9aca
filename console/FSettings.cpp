// The settings dialog.

#include "console/FSettings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/ConsoleDialogs.h"
#include "platform/files/Paths.h"
#include "platform/rtl/Rtl.h"

namespace {

// A label that runs a handler when clicked.
class TClickLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> OnClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    QLabel::mouseReleaseEvent(event);
    // Runs the handler only after the base class has handled the release, and only for a
    // left-button release; a label with no handler set ignores clicks.
    if (event->button() == Qt::LeftButton && OnClick) OnClick();
  }
};

// The style sheet Mark puts on the one field it flags as bad; Mark removes it again by setting an
// empty style sheet.
constexpr const char* kMarked = "QLineEdit { border: 2px solid #d00000; }";

// The text of Edit as an integer within [Low, High], or an error naming What.
int32_t CheckedNumber(const QLineEdit* Edit, const char* What, int32_t Low, int32_t High) {
  const std::string text = Edit->text().toStdString();
  int32_t value = 0;
  try {
    // A parse error is rethrown with the field's name in front, so the error dialog says which
    // field it is about.
    value = rtl::StrToInt(text);
  } catch (const std::exception& e) {
    throw rtl::Exception(std::string(What) + ": " + e.what());
  }
  // A number that parses can still be out of range: Port "70000" gives "Port: '70000' is not a
  // number from 1 to 65535".
  if (value < Low || value > High) {
    throw rtl::Exception(std::string(What) + ": '" + text + "' is not a number from " +
                         std::to_string(Low) + " to " + std::to_string(High));
  }
  return value;
}

// A text Stendar4.ini keeps as it is: one line, no blanks at its ends.
void CheckIniText(const QLineEdit* Edit, const char* What) {
  const QString text = Edit->text();
  if (text.contains('\r') || text.contains('\n')) {
    throw rtl::Exception(std::string(What) + ": a line break cannot be kept in Stendar4.ini");
  }
  // For example, " secret" or "secret " differs from its trimmed form and is refused rather than
  // silently changed.
  if (text != text.trimmed()) {
    throw rtl::Exception(std::string(What) +
                         ": blanks at its start or end are not kept in Stendar4.ini");
  }
}

}  // namespace

TSettingsForm::TSettingsForm(TConsoleDialogs& Dialogs, std::string DataFolder, QWidget* parent)
    : QDialog(parent), FDialogs(Dialogs), FDataFolder(std::move(DataFolder)) {
  setObjectName("SettingsForm");
  setWindowTitle("Settings");
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(13);
  setFont(font);
  // Starts at the full design height; FormShow shrinks it by the bar's height whenever the bar is
  // hidden.
  setFixedSize(596, kDesignHeight);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(16, 16, 16, 16);
  outer->addLayout(body, 1);
  auto* form = new QFormLayout;
  body->addLayout(form);
  ePort = new QLineEdit(this);
  ePort->setObjectName("ePort");
  ePassword = new QLineEdit(this);
  ePassword->setObjectName("ePassword");
  ePacketSize = new QLineEdit(this);
  ePacketSize->setObjectName("ePacketSize");
  form->addRow("Port:", ePort);
  form->addRow("Password:", ePassword);
  form->addRow("Packet size (MB):", ePacketSize);
  cbAutoRegister = new QCheckBox("Auto register devices", this);
  cbAutoRegister->setObjectName("cbAutoRegister");
  cbFullUpload = new QCheckBox("Always send the entire files to the devices", this);
  cbFullUpload->setObjectName("cbFullUpload");
  form->addRow(QString(), cbAutoRegister);
  form->addRow(QString(), cbFullUpload);
  eApp = new QLineEdit(this);
  eApp->setObjectName("eApp");
  btnBrowse = new QPushButton("...", this);
  btnBrowse->setObjectName("btnBrowse");
  btnBrowse->setFixedWidth(28);
  btnBrowse->setFocusPolicy(Qt::NoFocus);  // not a tab stop
  auto* appRow = new QHBoxLayout;
  appRow->addWidget(eApp, 1);
  appRow->addWidget(btnBrowse);
  form->addRow("Apps path:", appRow);
  eReloadApp = new QCheckBox("Reload app on all clients", this);
  eReloadApp->setObjectName("eReloadApp");
  eReloadClient = new QCheckBox("Reload Quillon client on all clients", this);
  eReloadClient->setObjectName("eReloadClient");
  body->addSpacing(12);
  body->addWidget(eReloadApp);
  body->addWidget(eReloadClient);
  body->addStretch(1);
  // The tab order and connections below use btnOk and btnCancel, so this call has to have set them
  // first.
  AddOkCancel(this, body, btnOk, btnCancel);

  auto* bar = new TClickLabel("  client_config.csv file in use. Click to open the folder.", this);
  // The lambda captures this; the bar is a child of the form, so it cannot outlive it.
  bar->OnClick = [this] { Label5Click(); };
  Label5 = bar;
  Label5->setObjectName("Label5");
  Label5->setFixedHeight(23);
  Label5->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  Label5->setAutoFillBackground(true);
  QPalette orange = Label5->palette();
  orange.setColor(QPalette::Window, QColor(255, 128, 0));
  Label5->setPalette(orange);
  Label5->setCursor(Qt::PointingHandCursor);
  // Hidden until FormShow finds client_config.csv in the data folder.
  Label5->setVisible(false);
  // Added to the outer layout, which has no margins, so the bar spans the dialog's full width
  // below the OK and Cancel row.
  outer->addWidget(Label5);

  setTabOrder(ePort, ePassword);
  setTabOrder(ePassword, ePacketSize);
  setTabOrder(ePacketSize, cbAutoRegister);
  setTabOrder(cbAutoRegister, cbFullUpload);
  setTabOrder(cbFullUpload, eApp);
  setTabOrder(eApp, eReloadApp);
  setTabOrder(eReloadApp, eReloadClient);
  setTabOrder(eReloadClient, btnOk);
  setTabOrder(btnOk, btnCancel);

  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  for (QLineEdit* edit : {ePort, ePassword, ePacketSize, eApp}) {
    connect(edit, &QLineEdit::textChanged, this, [this, edit] {
      // Editing the marked field clears its mark; editing any other field leaves the mark in
      // place.
      if (FMarked == edit) Mark(nullptr);
    });
  }
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
}

void TSettingsForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Runs on every show, so a client_config.csv created or removed between openings is picked up.
  FormShow();
}

void TSettingsForm::FormShow() {
  const bool inUse = platform::FileExists(FDataFolder + "client_config.csv");
  Label5->setVisible(inUse);
  // With the bar shown the height is 391; with it hidden it is 391 - 23 = 368.
  setFixedHeight(inUse ? kDesignHeight : kDesignHeight - Label5->height());
}

void TSettingsForm::Label5Click() { FDialogs.ShowFolder(FDataFolder); }

void TSettingsForm::btnBrowseClick() {
  const auto folder = FDialogs.PickFolder(this, eApp->text().toStdString());
  // An empty result, for example when the picker is cancelled, leaves the typed path as it was.
  if (!folder) return;
  eApp->setText(QString::fromStdString(platform::IncludeTrailingPathDelimiter(*folder)));
}

void TSettingsForm::Mark(QWidget* Field) {
  // The previous mark is removed first, so at most one field is ever marked.
  if (FMarked != nullptr) FMarked->setStyleSheet(QString());
  FMarked = Field;
  if (Field == nullptr) return;
  Field->setStyleSheet(kMarked);
  Field->setFocus();
  // Selecting the whole text lets the next keystrokes replace the bad value.
  if (auto* edit = qobject_cast<QLineEdit*>(Field)) edit->selectAll();
}

void TSettingsForm::Validate() {
  QLineEdit* field = nullptr;
  try {
    // field always names the check about to run, so the catch below marks exactly the field whose
    // check threw. The checks run in form order, so the first bad field wins. FPort keeps its new
    // value even when a later field fails.
    field = ePort;
    FPort = CheckedNumber(ePort, "Port", 1, 65535);
    field = ePassword;
    CheckIniText(ePassword, "Password");
    field = ePacketSize;
    FPacketSize = CheckedNumber(ePacketSize, "Packet size (MB)", 1, 2047);
    field = eApp;
    CheckIniText(eApp, "Apps path");
  } catch (...) {
    Mark(field);
    // The exception is rethrown unchanged for btnOkClick to show.
    throw;
  }
  // Success clears any mark left by an earlier failed attempt.
  Mark(nullptr);
}

void TSettingsForm::btnOkClick() {
  try {
    Validate();
    // An exception from OnSave is caught in the same way as a validation error.
    if (OnSave) OnSave();
  } catch (const std::exception& e) {
    FDialogs.Error(e.what());
    // The dialog stays open with everything that was typed.
    return;
  }
  // True only when OnSave existed and returned without throwing; with no OnSave the dialog still
  // closes with OK, but Saved() reports false.
  FSaved = OnSave != nullptr;
  accept();
}
