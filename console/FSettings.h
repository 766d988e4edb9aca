#pragma once
// TSettingsForm: the dialog of the service's settings (section "Settings" of
// Stendar4.ini) and of the reload flags for every terminal. It only holds the
// fields, the folder picker and the client_config.csv bar; the main window
// reads, checks and writes the values.

#include <QDialog>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TConsoleDialogs;

class TSettingsForm : public QDialog {
 public:
  // DataFolder: <data> with its trailing "/"; Dialogs must outlive the form.
  TSettingsForm(TConsoleDialogs& Dialogs, std::string DataFolder, QWidget* parent = nullptr);

  void FormShow();
  void Label5Click();
  void btnBrowseClick();

  QLineEdit* ePort;
  QLineEdit* ePassword;
  QLineEdit* ePacketSize;
  QCheckBox* cbAutoRegister;
  QCheckBox* cbFullUpload;
  QLineEdit* eApp;
  QPushButton* btnBrowse;
  QCheckBox* eReloadApp;
  QCheckBox* eReloadClient;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  QLabel* Label5;

  static constexpr int kDesignHeight = 391;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TConsoleDialogs& FDialogs;
  std::string FDataFolder;
};
