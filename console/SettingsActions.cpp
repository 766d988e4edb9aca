// The main window's dialogs: settings, client programs and the about box.

#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/FAbout.h"
#include "console/FMainConfigure.h"
#include "console/FManageClients.h"
#include "console/FSettings.h"
#include "lib/dsIniUtils.h"
#include "lib/dsUtils.h"
#include "platform/files/Paths.h"
#include "platform/files/PrivateProfile.h"

namespace {

constexpr const char* kSection = "Settings";
// Where the version page and the setup archive are published unless set.
constexpr const char* kDefaultVersionServer = "http://www.quillon.example";

// The file's real path when only root can change what it holds: the file
// and every folder on the way are root's and writable by no other account
// (a sticky folder keeps root's entries root's). "" otherwise.
std::string OnlyRootWrites(const std::string& File) {
  char* real = ::realpath(File.c_str(), nullptr);
  if (real == nullptr) return "";
  const std::string path = real;
  std::free(real);
  std::vector<std::string> steps = {"/"};
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    steps.push_back(path.substr(0, at));
    if (at == std::string::npos) break;
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    struct stat st {};
    if (::lstat(steps[i].c_str(), &st) != 0 || st.st_uid != 0) return "";
    const bool file = i + 1 == steps.size();
    if (file ? !S_ISREG(st.st_mode) || (st.st_mode & 022) != 0
             : !S_ISDIR(st.st_mode) || ((st.st_mode & 022) != 0 && !(st.st_mode & S_ISVTX)))
      return "";
  }
  return path;
}

// The maker's site as the console's ini sets it, else the default. Root
// takes it only from an ini no other account can write: the data folder's
// is writable by the service's group, whose members would send root's
// about box to a site of theirs.
std::string VersionServer(const std::string& IniFileName) {
  std::string ini = IniFileName;
  if (::geteuid() == 0) ini = OnlyRootWrites(IniFileName);
  if (ini.empty()) return kDefaultVersionServer;
  return ds::IniReadString(ini, "Saved", "VersionServer", kDefaultVersionServer);
}

}  // namespace

void TVarnekForm::acSettingsExecute() {
  const std::string ini = SettingsFileName();
  TSettingsForm form(*FDialogs, FDataFolder, this);
  const int32_t P0 = ds::IniReadInteger(ini, kSection, "Port", 8060);
  const int32_t C0 = ds::IniReadInteger(ini, kSection, "ChunkSize", 4);
  form.ePort->setText(QString::number(P0));
  form.ePacketSize->setText(QString::number(C0));
  form.ePassword->setText(
      QString::fromStdString(ds::IniReadString(ini, kSection, "Password", "portal58")));
  form.cbAutoRegister->setChecked(ds::IniReadBool(ini, kSection, "AutoRegister", false));
  // The service's own default: confirming never turns it off unseen.
  form.cbFullUpload->setChecked(ds::IniReadBool(ini, kSection, "FullUpload", true));
  form.eApp->setText(
      QString::fromStdString(ds::IniReadString(ini, kSection, "AppsFolder", FAppsFolder)));
  // The six keys go together, written while the dialog is open: a write
  // that fails leaves everything typed in it.
  form.OnSave = [&] {
    if (!platform::WritePrivateProfileStrings(
            ini, kSection,
            {{"Port", std::to_string(form.Port())},
             {"Password", form.ePassword->text().toStdString()},
             {"ChunkSize", std::to_string(form.PacketSize())},
             {"AutoRegister", form.cbAutoRegister->isChecked() ? "1" : "0"},
             {"FullUpload", form.cbFullUpload->isChecked() ? "1" : "0"},
             {"AppsFolder", form.eApp->text().toStdString()}})) {
      throw rtl::Exception("The settings were not saved. " + platform::ProfileWriteError());
    }
  };
  if (FDialogs->Execute(form) != QDialog::Accepted) return;
  // Answered OK without its own button: everything is checked before anything is written.
  if (!form.Saved()) {
    form.Validate();
    form.OnSave();
  }
  const int32_t P1 = form.Port();
  const int32_t C1 = form.PacketSize();
  if (P1 == P0 && C1 == C0) {
    UpdateServerStatus();
  } else {
    ShowRestartNotice();
  }
  const int N = (form.eReloadApp->isChecked() ? 1 : 0) | (form.eReloadClient->isChecked() ? 2 : 0);
  if (N == 0) return;
  FList.OpenDatabase();
  // The chosen bits are set on every row, free rows included; the others stay.
  db::TDatabase& db = FList.Database();
  db.WriteTransaction(
      [&] { db.Execute("UPDATE clients SET Status = COALESCE(Status, 0) | ?", {int64_t{N}}); });
  RefreshDevices();
}

void TVarnekForm::acManageClientsExecute() {
  TManageClientsForm form(*FDialogs, FDataFolder, this);
  FDialogs->Execute(form);
}

void TVarnekForm::acInfoExecute() {
  TAboutForm form(*FDialogs, this);
  form.lblApp->setText("Quillon Telmar");
  const std::string version = ds::FileVersionStr(platform::ProgramFileName(), 3);
  form.lblVer->setText(QString::fromStdString(version));
  form.OwnVersion = version;
  // The maker's site, which the administrator can set beside the window placement.
  std::string web = VersionServer(FIniFileName);
  while (!web.empty() && web.back() == '/') web.pop_back();
  form.WebAddress = web;
  form.VersionUrl = web + "/files/stendar.htm";
  form.VersionPrefix = "Stendar (";
  form.ZipName = "StendarSetup.zip";
  FDialogs->Execute(form);
}
