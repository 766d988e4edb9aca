// The terminal edit dialog.

#include "console/FEditClient.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/ConsoleDialogs.h"
#include "platform/files/Paths.h"

namespace {

// Every control of the form takes this 13-pixel Tahoma through setFont on the dialog.
QFont Tahoma() {
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(13);
  return font;
}

}  // namespace

TEditClientForm::TEditClientForm(TConsoleDialogs& Dialogs, QWidget* parent)
    : QDialog(parent), FDialogs(Dialogs) {
  setObjectName("EditClientForm");
  setWindowTitle("Client");
  setFont(Tahoma());
  // Fixed-size flags and a title bar with only a close button: the dialog cannot be resized,
  // matching setFixedSize.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(597, 424);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  auto* grid = new QGridLayout;
  layout->addLayout(grid);
  int row = 0;
  // Each call uses two grid rows. The caption spans both columns of the first row, and the edit
  // sits in column 0 of the next row, with the optional "..." button in column 1. Example: the
  // first call uses rows 0 and 1, the second rows 2 and 3.
  auto addEdit = [&](QLabel*& label, const char* caption, QLineEdit*& edit, const char* name,
                     QPushButton** picker) {
    label = new QLabel(QString::fromLatin1(caption), this);
    edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    label->setBuddy(edit);
    // row++ moves the edit to the row below its caption.
    grid->addWidget(label, row++, 0, 1, 2);
    grid->addWidget(edit, row, 0);
    if (picker != nullptr) {
      *picker = new QPushButton("...", this);
      (*picker)->setFixedWidth(28);
      (*picker)->setFocusPolicy(Qt::NoFocus);  // not a tab stop
      grid->addWidget(*picker, row, 1);
    }
    ++row;
  };
  addEdit(Label1, "Client id:", eId, "eId", nullptr);
  addEdit(Label3, "Client name:", eName, "eName", nullptr);
  addEdit(Label6, "Client group:", eGroup, "eGroup", nullptr);
  addEdit(Label5, "AppPath", eApp, "eApp", nullptr);
  // eApp can only be read. Giving it the button colour as its base makes it look unlike the
  // editable fields.
  eApp->setReadOnly(true);
  QPalette face = eApp->palette();
  face.setColor(QPalette::Base, face.color(QPalette::Button));
  eApp->setPalette(face);
  addEdit(Label2, "To mobile terminal path:", eToTerminal, "eToTerminal", &Button1);
  Button1->setObjectName("Button1");
  addEdit(Label4, "From mobile terminal path:", eFromTerminal, "eFromTerminal", &Button2);
  Button2->setObjectName("Button2");

  eReloadApp = new QCheckBox("Reload app on the client", this);
  eReloadApp->setObjectName("eReloadApp");
  eReloadClient = new QCheckBox("Reload Quillon client on the client", this);
  eReloadClient->setObjectName("eReloadClient");
  layout->addSpacing(8);
  layout->addWidget(eReloadApp);
  layout->addWidget(eReloadClient);
  layout->addStretch(1);

  AddOkCancel(this, layout, btnOk, btnCancel);

  // Tab order follows the fields from top to bottom, then the check boxes, then OK and Cancel. The
  // picker buttons are left out because they take no focus.
  setTabOrder(eId, eName);
  setTabOrder(eName, eGroup);
  setTabOrder(eGroup, eApp);
  setTabOrder(eApp, eToTerminal);
  setTabOrder(eToTerminal, eFromTerminal);
  setTabOrder(eFromTerminal, eReloadApp);
  setTabOrder(eReloadApp, eReloadClient);
  setTabOrder(eReloadClient, btnOk);
  setTabOrder(btnOk, btnCancel);

  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

void TEditClientForm::PickInto(QLineEdit* Edit) {
  // The picker opens at the folder already typed in the field.
  const auto folder = FDialogs.PickFolder(this, Edit->text().toStdString());
  // A cancelled picker leaves the field as it was.
  if (!folder) return;
  // The chosen folder always ends with a path delimiter when it is stored.
  Edit->setText(QString::fromStdString(platform::IncludeTrailingPathDelimiter(*folder)));
}

void TEditClientForm::Button1Click() { PickInto(eToTerminal); }

void TEditClientForm::Button2Click() { PickInto(eFromTerminal); }
