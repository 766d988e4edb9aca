#pragma once
// TEditClientForm: the dialog that edits one terminal's row. It only holds
// the fields and runs the two folder pickers; the main window fills it and
// stores what it returns.

#include <QDialog>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TConsoleDialogs;

class TEditClientForm : public QDialog {
 public:
  // Dialogs runs the folder pickers; it must outlive the form.
  TEditClientForm(TConsoleDialogs& Dialogs, QWidget* parent = nullptr);

  void Button1Click();  // picks eToTerminal
  void Button2Click();  // picks eFromTerminal

  QLabel* Label1;
  QLineEdit* eId;
  QLabel* Label3;
  QLineEdit* eName;
  QLabel* Label6;
  QLineEdit* eGroup;
  QLabel* Label5;
  QLineEdit* eApp;
  QPushButton* Button1;
  QLabel* Label2;
  QLineEdit* eToTerminal;
  QPushButton* Button2;
  QLabel* Label4;
  QLineEdit* eFromTerminal;
  QCheckBox* eReloadApp;
  QCheckBox* eReloadClient;
  QPushButton* btnOk;
  QPushButton* btnCancel;

 private:
  void PickInto(QLineEdit* Edit);
  TConsoleDialogs& FDialogs;
};
