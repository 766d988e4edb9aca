#pragma once
// TSettingsForm: the dialog of the service's settings (section "Settings" of
// Stendar4.ini) and of the reload flags for every terminal. It only holds the
// fields, the folder picker and the client_config.csv bar, and checks the
// values before it closes with OK; the main window reads them, and writes
// them through OnSave while the dialog is still open.

#include <QDialog>
#include <cstdint>
#include <functional>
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
  // OK: when every field is valid, OnSave; closes with OK when that
  // succeeded. Otherwise shows why and stays open with everything typed (a
  // bad field marked).
  void btnOkClick();
  // Writes the valid values; raises why it could not. Runs on the window's thread.
  std::function<void()> OnSave;
  // OnSave succeeded.
  bool Saved() const { return FSaved; }
  // Checks every field; the first bad one is marked and focused, and an
  // error naming it is raised ("Port: '80a' is not a valid integer value").
  void Validate();
  // The numbers as Validate read them.
  int32_t Port() const { return FPort; }
  int32_t PacketSize() const { return FPacketSize; }
  // The field Validate marked last; null when all were valid.
  QWidget* MarkedField() const { return FMarked; }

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
  // Marks Field as the bad one (null: none).
  void Mark(QWidget* Field);

  TConsoleDialogs& FDialogs;
  std::string FDataFolder;
  int32_t FPort = 0;
  int32_t FPacketSize = 0;
  QWidget* FMarked = nullptr;
  bool FSaved = false;
};
