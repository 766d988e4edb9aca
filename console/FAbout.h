#pragma once
// TAboutForm: the product name and version, and a background check for a
// newer published version whose setup archive the box can download.

#include <QDialog>
#include <QPointer>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QThread;
class TConsoleDialogs;
class TCheckNewVersionThread;
class TDownloadThread;

class TAboutForm : public QDialog {
 public:
  // Dialogs must outlive the box.
  explicit TAboutForm(TConsoleDialogs& Dialogs, QWidget* parent = nullptr);
  // Detaches every thread still running: none calls into a closed box.
  ~TAboutForm() override;

  // Set by the caller before the box is shown.
  std::string VersionUrl;     // the version page
  std::string VersionPrefix;  // the text before the version number on it
  std::string ZipName;        // the setup archive's file name
  std::string WebAddress;     // the maker's site; the archive is WebAddress + "/files/" + ZipName
  std::string OwnVersion;     // the console's version, as compared with the page's

  void FormShow();
  // lblNewVer's text, elided to its lines when longer, whole in the tooltip.
  void SetNewVer(const QString& Text);
  void lblNewVerClick();
  void lblWebClick();

  QLabel* Image1;
  QLabel* lblApp;
  QLabel* lblVer;
  QLabel* lblNewVer;
  QProgressBar* ProgressBar1;
  QLabel* lblWeb;
  QPushButton* btnClose;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void CheckFinished(QThread* Sender);
  void DownloadProgress(QThread* Sender);
  void DownloadFinished(QThread* Sender);

  TConsoleDialogs& FDialogs;
  bool FShown = false;
  bool FLinkActive = false;
  std::string FTarget;  // the file being downloaded to
  std::vector<QPointer<TCheckNewVersionThread>> FChecks;
  std::vector<QPointer<TDownloadThread>> FDownloads;
};
