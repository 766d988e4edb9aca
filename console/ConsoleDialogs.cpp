// Message boxes, Qt's file dialogs and the desktop behind TConsoleDialogs.

#include "console/ConsoleDialogs.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "lib/gui/dsMsgBox.h"

void TConsoleDialogs::Info(const std::string& Text) { ds::MsgBoxInfo(Text); }

void TConsoleDialogs::Error(const std::string& Text) { ds::MsgBoxError(Text); }

bool TConsoleDialogs::YesNo(const std::string& Text) { return ds::MsgBoxYesNo(Text); }

// Both Yes and No are found among the box's buttons; only No is made the default and auto-default
// button, so Enter answers No.
bool TConsoleDialogs::YesNoDefaultNo(const std::string& Text) {
  std::unique_ptr<ds::TdsMessageBox> box(
      ds::CreateMsgBox(Text, "Question", ds::mbbYesNo, ds::mbiWarning));
  QPushButton* no = nullptr;
  for (QPushButton* button : box->findChildren<QPushButton*>()) {
    const bool isNo = box->ModalResultOf(button) == ds::mrNo;
    button->setDefault(isNo);
    button->setAutoDefault(isNo);
    if (isNo) no = button;
  }
  // The box focuses its first button when shown; No takes the focus after that.
  if (no != nullptr) QTimer::singleShot(0, no, [no] { no->setFocus(); });
  // Any result other than Yes, such as Escape or closing the box, counts as No; the box is deleted
  // when the function returns.
  return box->exec() == ds::mrYes;
}

int TConsoleDialogs::YesNoAll(const std::string& Text) { return ds::MsgBoxYesNoAll(Text); }

// Kept virtual so a test can answer a dialog without showing it.
int TConsoleDialogs::Execute(QDialog& Dialog) { return Dialog.exec(); }

std::optional<std::string> TConsoleDialogs::PickFolder(QWidget* Parent, const std::string& Start) {
  const QString folder =
      QFileDialog::getExistingDirectory(Parent, QString(), QString::fromStdString(Start));
  // The dialog returns an empty string when cancelled, which becomes nothing here.
  if (folder.isEmpty()) return std::nullopt;
  return folder.toStdString();
}

std::optional<std::string> TConsoleDialogs::PickOpenFile(QWidget* Parent,
                                                         const std::string& Filter) {
  const QString file =
      QFileDialog::getOpenFileName(Parent, QString(), QString(), QString::fromStdString(Filter));
  if (file.isEmpty()) return std::nullopt;
  return file.toStdString();
}

std::optional<std::string> TConsoleDialogs::PickSaveFile(QWidget* Parent, const std::string& Name,
                                                         const std::string& Filter,
                                                         const std::string& DefaultSuffix) {
  // A dialog object is used instead of the static helper so that the default suffix, the size grip
  // and the proposed name can be set.
  QFileDialog dialog(Parent, QString(), QString(), QString::fromStdString(Filter));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QString::fromStdString(DefaultSuffix));
  dialog.setOption(QFileDialog::ReadOnly, false);
  dialog.setSizeGripEnabled(true);
  dialog.selectFile(QString::fromStdString(Name));
  // Cancelling or an empty selection gives nothing; otherwise the first selected file is returned.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

std::optional<std::string> TConsoleDialogs::InputQuery(const std::string& Caption,
                                                       const std::string& Prompt,
                                                       const std::string& Default) {
  bool ok = false;
  const QString text = QInputDialog::getText(nullptr, QString::fromStdString(Caption),
                                             QString::fromStdString(Prompt), QLineEdit::Normal,
                                             QString::fromStdString(Default), &ok);
  // The ok flag tells cancelling apart from an accepted empty entry, which returns "" rather than
  // nothing.
  if (!ok) return std::nullopt;
  return text.toStdString();
}

bool TConsoleDialogs::OpenFolder(const std::string& Path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(Path)));
}

bool TConsoleDialogs::OpenDocument(const std::string& PathOrUrl) {
  const QString text = QString::fromStdString(PathOrUrl);
  // A text starting with '/' is an absolute local path and becomes a file URL; anything else is
  // parsed as an address.
  const QUrl url = text.startsWith('/') ? QUrl::fromLocalFile(text) : QUrl(text);
  return QDesktopServices::openUrl(url);
}

void TConsoleDialogs::ShowFolder(const std::string& Path) {
  if (OpenFolder(Path)) return;
  Error("This desktop has no program that shows folders. Open the folder by hand:\n" + Path);
}

void TConsoleDialogs::ShowDocument(const std::string& PathOrUrl) {
  if (OpenDocument(PathOrUrl)) return;
  Error("This desktop has no program that opens this. Open it by hand:\n" + PathOrUrl);
}

void TConsoleDialogs::ReportOnce(std::string& Shown, const std::string& Message) {
  // Example: the same error on two ticks is shown once; a different message is shown and replaces
  // Shown, and the caller clearing Shown after a success lets it show again.
  if (Shown == Message) return;
  Shown = Message;
  Error(Message);
}

void AddOkCancel(QDialog* Dialog, QBoxLayout* Layout, QPushButton*& Ok, QPushButton*& Cancel) {
  // Both buttons are children of Dialog, which owns them; no signals are connected here, so the
  // caller wires accept and reject.
  Ok = new QPushButton("OK", Dialog);
  Ok->setObjectName("btnOk");
  Ok->setDefault(true);
  Cancel = new QPushButton("Cancel", Dialog);
  Cancel->setObjectName("btnCancel");
  // Adding the row to Layout gives Layout ownership of it; the stretch pushes the buttons to the
  // right.
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Ok);
  buttons->addWidget(Cancel);
  Layout->addLayout(buttons);
}
