#include "service/AppPublishing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/dsIniUtils.h"
#include "platform/files/FileSearch.h"
#include "platform/files/Paths.h"
#include "platform/files/TextFile.h"
#include "service/ServerProc.h"
#include "service/TransferFiles.h"

namespace {

// The apps folder of the settings, with a trailing delimiter. An empty or
// relative setting names no folder.
std::string AppsFolder(const TRequest& r) {
  const std::string folder = ReadAppsFolder(r.settings);
  if (folder.empty()) throw rtl::Exception("AppsFolder is not set in the settings");
  // A relative folder would name one below whatever the current folder is.
  if (folder[0] != platform::PathDelim)
    throw rtl::Exception("AppsFolder \"" + folder + "\" is not a full folder path");
  return folder;
}

// The app folder P of the request: the apps folder and "folder", reached
// beneath the data folder (or the apps folder when it lies elsewhere).
platform::TSafePath AppFolder(const TRequest& r) {
  const std::string apps = AppsFolder(r);
  const std::string folder = CheckName(r.ReadRequestValue("folder"), "folder", "folder");
  return platform::Anchored(apps, {r.settings.dataFolder}) / folder;
}

void CheckPassword(const TRequest& r) {
  const std::string key = r.ReadRequestValue("key");
  if (key != ds::IniReadString(r.settings.iniFileName, "Settings", "Password", "portal58"))
    throw rtl::Exception(kWrongPassword);
}

void AddAppList(TRequest& r, const char* pairName) {
  CheckPassword(r);
  TJsonArray apps;
  const platform::TSafePath folder = platform::Anchored(AppsFolder(r), {r.settings.dataFolder});
  platform::RefuseLink(folder);
  for (const platform::DirEntry& e : platform::ListBeneath(folder)) {
    if (!e.isDir || e.hidden) continue;
    TJsonObject app;
    app.AddString("name", e.name);
    apps.AddObject(app);
  }
  r.response.AddArray(pairName, apps);
}

bool IsReadOnly(const platform::TSafePath& path) {
  struct stat st;
  const int fd = platform::OpenBeneath(path, O_PATH);
  const bool readOnly = fd >= 0 && ::fstat(fd, &st) == 0 && !(st.st_mode & S_IWUSR);
  if (fd >= 0) ::close(fd);
  return readOnly;
}

// Deletes the app files (*.qlxxxx) of the folder and of its visible
// sub-folders at any depth; read-only files and failures are left alone.
// Linked folders are never entered.
void DeleteAppFiles(const platform::TSafePath& folder) {
  for (const platform::DirEntry& e : platform::ListBeneath(folder)) {
    const platform::TSafePath path = folder / e.name;
    if (e.isDir) {
      if (!e.hidden) DeleteAppFiles(path);
    } else if (platform::MatchesMask(e.name, "*.qlxxxx") && (e.isLink || !IsReadOnly(path))) {
      platform::UnlinkBeneath(path);
    }
  }
}

std::vector<std::string> DataLines(const json::TJsonValue& request) {
  return rtl::SplitLines(RequiredPair(request, "data").Value());
}

std::string FileNameOf(const json::TJsonValue& request) {
  return CheckName(RequiredPair(request, "filename").Value(), "filename");
}

// Every line followed by CR LF, replacing the file as a whole.
void SaveLines(const platform::TSafePath& file, const std::vector<std::string>& lines,
               platform::TextEncoding encoding) {
  platform::WriteAtomicBeneath(file, platform::EncodeText(rtl::JoinLines(lines), encoding));
}

}  // namespace

int DeleteFiles(const platform::TSafePath& folder) {
  int deleted = 0;
  for (const platform::DirEntry& e : platform::ListBeneath(folder)) {
    if (e.isDir) continue;
    const platform::TSafePath path = folder / e.name;
    // A link is removed itself; what it names is never touched.
    if (!e.isLink && IsReadOnly(path)) platform::ChmodBeneath(path, 0644);
    if (platform::UnlinkBeneath(path)) ++deleted;
  }
  return deleted;
}

void DeleteFolder(const platform::TSafePath& folder) {
  DeleteFiles(folder);
  // A link that could not be removed is still never entered.
  for (const platform::DirEntry& e : platform::ListBeneath(folder))
    if (e.isDir) DeleteFolder(folder / e.name);
  platform::RemoveFolderBeneath(folder);
}

void PutApp(const platform::TSafePath& appFolder, const json::TJsonValue& request) {
  std::string fileName = FileNameOf(request);
  if (rtl::SameText(platform::ExtractFileExt(fileName), ".qlxx"))
    fileName = platform::ChangeFileExt(fileName, ".qlxxxx");
  SaveLines(appFolder / fileName, DataLines(request), platform::TextEncoding::Utf8Bom);
}

void PutImage(const platform::TSafePath& appFolder, const json::TJsonValue& request) {
  const platform::TSafePath target = SubFolder(appFolder, "Images") / FileNameOf(request);
  const std::string bytes = Base64DecodeLenient(RequiredPair(request, "data").Value());
  if (platform::FileBeneath(target)) platform::UnlinkBeneath(target);
  platform::WriteAtomicBeneath(target, bytes);
}

void PutLabel(const platform::TSafePath& appFolder, const json::TJsonValue& request) {
  SaveLines(SubFolder(appFolder, "Labels") / FileNameOf(request), DataLines(request),
            platform::TextEncoding::Ansi);
}

void PutCsv(const platform::TSafePath& appFolder, const json::TJsonValue& request) {
  SaveLines(SubFolder(appFolder, "ToTerminal") / FileNameOf(request), DataLines(request),
            platform::TextEncoding::Ansi);
}

void HandleLogin(TRequest& r) { AddAppList(r, "apps"); }

void HandleList(TRequest& r) { AddAppList(r, "folders"); }

void HandleNew(TRequest& r) {
  const platform::TSafePath app = AppFolder(r);
  if (!platform::MakeFoldersBeneath(app))
    throw rtl::Exception("Cannot create folder " + app.Folder());
  for (const char* sub : {"Images", "Labels", "ToTerminal", "FromTerminal"}) {
    const platform::TSafePath folder = SubFolder(app, sub);
    if (!platform::MakeFoldersBeneath(folder))
      throw rtl::Exception("Cannot create folder " + folder.Folder());
  }
}

void HandleDel(TRequest& r) {
  const platform::TSafePath app = AppFolder(r);
  // A linked app folder is unlinked; what it points to stays. A link
  // further up refuses the command.
  if (platform::FolderBeneath(app.Parent()) &&
      platform::EntryKind(app) == platform::TEntryKind::Link) {
    platform::UnlinkBeneath(app);
  } else if (platform::FolderBeneath(app)) {
    DeleteFolder(app);
  }
}

void HandleInitPublish(TRequest& r) {
  const platform::TSafePath app = AppFolder(r);
  if (platform::FolderBeneath(app)) {
    // Every folder is checked before anything is deleted: a linked one
    // refuses the whole command.
    std::vector<platform::TSafePath> folders;
    for (const char* sub : {"Images", "Labels"}) {
      const platform::TSafePath folder = SubFolder(app, sub);
      if (platform::FolderBeneath(folder)) folders.push_back(folder);
    }
    DeleteAppFiles(app);
    for (const platform::TSafePath& folder : folders) DeleteFiles(folder);
  }
  r.response.AddString("sendcsv", "0");
}

void HandlePutApp(TRequest& r) { PutApp(AppFolder(r), r.request); }

void HandlePutImg(TRequest& r) { PutImage(AppFolder(r), r.request); }

void HandlePutLbl(TRequest& r) { PutLabel(AppFolder(r), r.request); }

void HandlePutCsv(TRequest& r) { PutCsv(AppFolder(r), r.request); }
