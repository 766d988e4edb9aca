#pragma once
// TManageClientsForm: shows the version of the Win and CE client programs in
// <data>QuillonClients/ and puts a new one in place with its version in
// ver.ini beside it (the service reads both when a terminal asks).

#include <QDialog>
#include <string>

#include "platform/files/SafeFs.h"

class QLabel;
class QPushButton;
class TConsoleDialogs;

class TManageClientsForm : public QDialog {
 public:
  // DataFolder: <data> with its trailing "/"; Dialogs must outlive the form.
  TManageClientsForm(TConsoleDialogs& Dialogs, std::string DataFolder, QWidget* parent = nullptr);

  // <data>QuillonClients/<Platform>/
  std::string GetClientFolder(const std::string& Platform) const;
  // The same folder beneath the data folder: no name below it is followed as a link.
  platform::TSafePath ClientFolderBeneath(const std::string& Platform) const;
  void FormShow();
  void RefreshVersions();
  // Label := key "Ver" of section "Client" of Folder + "ver.ini"; "-" when missing.
  void ShowClientVersion(const std::string& Folder, QLabel* Label);
  void Button1Click();  // a new Win program
  void Button2Click();  // a new CE program

  QLabel* Image1;
  QLabel* lblWin;
  QPushButton* Button1;
  QLabel* Image2;
  QLabel* lblCE;
  QPushButton* Button2;
  QPushButton* btnClose;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Copies Program into the platform's folder (made when missing) under a
  // temporary name, renames it into place, then records Version; raises on
  // any failure. Nothing below the data folder is reached through a link,
  // and run by root the folders and files it makes are the data folder's
  // owner's: folders 2770, files 660.
  void Upload(const std::string& Platform, const std::string& Program, const std::string& Version);

  TConsoleDialogs& FDialogs;
  std::string FDataFolder;
};
