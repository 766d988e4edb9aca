#pragma once
// The console's dialogs, notices and desktop hand-offs as one small
// interface, so the window's tests can answer them without a modal box or a
// file manager. The default shows the real boxes and asks the desktop.

#include <optional>
#include <string>

class QBoxLayout;
class QDialog;
class QPushButton;
class QWidget;

class TConsoleDialogs {
 public:
  virtual ~TConsoleDialogs() = default;
  // An information box (MsgBoxInfo).
  virtual void Info(const std::string& Text);
  // An error's message, as the default handler shows it (MsgBoxError).
  virtual void Error(const std::string& Text);
  // A question with Yes and No (MsgBoxYesNo): True for Yes.
  virtual bool YesNo(const std::string& Text);
  // A question with Yes and No where No is the default answer: True for Yes.
  virtual bool YesNoDefaultNo(const std::string& Text);
  // A question with Yes, No and All (MsgBoxYesNoAll): ds::mrYes, mrNo, mrAll or mrCancel.
  virtual int YesNoAll(const std::string& Text);

  // Shows a dialog modally and gives its result (QDialog::Accepted or Rejected).
  virtual int Execute(QDialog& Dialog);
  // A folder picker; nothing when cancelled.
  virtual std::optional<std::string> PickFolder(QWidget* Parent, const std::string& Start);
  // A file picker for opening, with a filter such as "Executable Files (*.exe)".
  virtual std::optional<std::string> PickOpenFile(QWidget* Parent, const std::string& Filter);
  // A save dialog that asks before overwriting; Name is the proposed file name.
  virtual std::optional<std::string> PickSaveFile(QWidget* Parent, const std::string& Name,
                                                  const std::string& Filter,
                                                  const std::string& DefaultSuffix);
  // A one-line input box; nothing when cancelled.
  virtual std::optional<std::string> InputQuery(const std::string& Caption,
                                                const std::string& Prompt,
                                                const std::string& Default);

  // The desktop's file manager shows a folder ("explore"); False when the
  // desktop has no program for it.
  virtual bool OpenFolder(const std::string& Path);
  // The desktop opens a file with its default program, or an address in the
  // browser; False when it has no program for it.
  virtual bool OpenDocument(const std::string& PathOrUrl);

  // OpenFolder and OpenDocument, telling the user (Error) when the desktop
  // has no program, with the folder or file to open by hand.
  void ShowFolder(const std::string& Path);
  void ShowDocument(const std::string& PathOrUrl);
  // Error for a step that keeps failing: shown once, while Message is the one
  // Shown; the step clears Shown when it succeeds again.
  void ReportOnce(std::string& Shown, const std::string& Message);
};

// Adds a dialog's row of OK (the default button) and Cancel, right-aligned, to
// Layout; the buttons are named btnOk and btnCancel.
void AddOkCancel(QDialog* Dialog, QBoxLayout* Layout, QPushButton*& Ok, QPushButton*& Cancel);
