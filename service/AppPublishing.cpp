#include "service/AppPublishing.h"

#include <sys/stat.h>
#include <unistd.h>

#include "lib/dsFileUtils.h"
#include "lib/dsIniUtils.h"
#include "platform/FileSearch.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"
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

// The app folder P of the request: the apps folder, "folder" and a delimiter.
std::string AppFolder(const TRequest& r) {
  return AppsFolder(r) + CheckName(r.ReadRequestValue("folder"), "folder", "folder") + "/";
}

void CheckPassword(const TRequest& r) {
  const std::string key = r.ReadRequestValue("key");
  if (key != ds::IniReadString(r.settings.iniFileName, "Settings", "Password", "portal58"))
    throw rtl::Exception(kWrongPassword);
}

void AddAppList(TRequest& r, const char* pairName) {
  CheckPassword(r);
  std::vector<std::string> dirs;
  ds::FindDirs(AppsFolder(r), false, dirs);
  TJsonArray apps;
  for (const std::string& dir : dirs) {
    TJsonObject app;
    app.AddString("name", platform::ExtractFileName(platform::ExcludeTrailingPathDelimiter(dir)));
    apps.AddObject(app);
  }
  r.response.AddArray(pairName, apps);
}

bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsReadOnly(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR);
}

// Deletes the app files (*.qlxxxx) of the folder and of its visible
// sub-folders at any depth; read-only files and failures are left alone.
void DeleteAppFiles(const std::string& folder) {
  for (const platform::DirEntry& e : platform::ListDirectory(folder)) {
    const std::string path = folder + e.name;
    if (e.isDir) {
      if (!e.hidden && !IsLink(path)) DeleteAppFiles(path + "/");
    } else if (platform::MatchesMask(e.name, "*.qlxxxx") && !IsReadOnly(path)) {
      ::unlink(path.c_str());
    }
  }
}

std::vector<std::string> DataLines(const json::TJsonValue& request) {
  return rtl::SplitLines(RequiredPair(request, "data").Value());
}

std::string FileNameOf(const json::TJsonValue& request) {
  return CheckName(RequiredPair(request, "filename").Value(), "filename");
}

}  // namespace

int DeleteFiles(const std::string& folder) {
  const std::string dir = platform::IncludeTrailingPathDelimiter(folder);
  int deleted = 0;
  for (const platform::DirEntry& e : platform::ListDirectory(dir)) {
    const std::string path = dir + e.name;
    if (e.isDir && !IsLink(path)) continue;
    if (IsReadOnly(path)) ::chmod(path.c_str(), 0644);
    if (::unlink(path.c_str()) == 0) ++deleted;
  }
  return deleted;
}

void DeleteFolder(const std::string& folder) {
  const std::string dir = platform::IncludeTrailingPathDelimiter(folder);
  DeleteFiles(dir);
  // A link that could not be removed is still never entered.
  for (const platform::DirEntry& e : platform::ListDirectory(dir))
    if (e.isDir && !IsLink(dir + e.name)) DeleteFolder(dir + e.name);
  ::rmdir(dir.c_str());
}

void PutApp(const std::string& appFolder, const json::TJsonValue& request) {
  std::string fileName = FileNameOf(request);
  if (rtl::SameText(platform::ExtractFileExt(fileName), ".qlxx"))
    fileName = platform::ChangeFileExt(fileName, ".qlxxxx");
  platform::WriteTextLines(appFolder + fileName, DataLines(request),
                           platform::TextEncoding::Utf8Bom, true);
}

void PutImage(const std::string& appFolder, const json::TJsonValue& request) {
  const std::string target = SubFolder(appFolder, "Images") + FileNameOf(request);
  const std::string bytes = Base64DecodeLenient(RequiredPair(request, "data").Value());
  if (platform::FileExists(target)) ::unlink(target.c_str());
  platform::WriteFileAtomic(target, bytes);
}

void PutLabel(const std::string& appFolder, const json::TJsonValue& request) {
  platform::WriteTextLines(SubFolder(appFolder, "Labels") + FileNameOf(request), DataLines(request),
                           platform::TextEncoding::Ansi, true);
}

void PutCsv(const std::string& appFolder, const json::TJsonValue& request) {
  platform::WriteTextLines(SubFolder(appFolder, "ToTerminal") + FileNameOf(request),
                           DataLines(request), platform::TextEncoding::Ansi, true);
}

void HandleLogin(TRequest& r) { AddAppList(r, "apps"); }

void HandleList(TRequest& r) { AddAppList(r, "folders"); }

void HandleNew(TRequest& r) {
  const std::string app = AppFolder(r);
  if (!platform::ForceDirectories(app)) throw rtl::Exception("Cannot create folder " + app);
  for (const char* sub : {"Images", "Labels", "ToTerminal", "FromTerminal"}) {
    const std::string folder = SubFolder(app, sub);
    if (!platform::ForceDirectories(folder)) throw rtl::Exception("Cannot create folder " + folder);
  }
}

void HandleDel(TRequest& r) {
  const std::string app = AppFolder(r);
  // A linked app folder is unlinked; what it points to stays.
  const std::string link = platform::ExcludeTrailingPathDelimiter(app);
  if (IsLink(link)) {
    ::unlink(link.c_str());
  } else if (platform::DirectoryExists(app)) {
    DeleteFolder(app);
  }
}

void HandleInitPublish(TRequest& r) {
  const std::string app = AppFolder(r);
  if (platform::DirectoryExists(app)) {
    DeleteAppFiles(app);
    for (const char* sub : {"Images", "Labels"}) {
      const std::string folder = SubFolder(app, sub);
      if (platform::DirectoryExists(folder)) DeleteFiles(folder);
    }
  }
  r.response.AddString("sendcsv", "0");
}

void HandlePutApp(TRequest& r) { PutApp(AppFolder(r), r.request); }

void HandlePutImg(TRequest& r) { PutImage(AppFolder(r), r.request); }

void HandlePutLbl(TRequest& r) { PutLabel(AppFolder(r), r.request); }

void HandlePutCsv(TRequest& r) { PutCsv(AppFolder(r), r.request); }
