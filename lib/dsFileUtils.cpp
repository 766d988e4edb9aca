// dsFileUtils: file and folder search, data folder, extensions, deletion.

#include "lib/dsFileUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/files/FileSearch.h"
#include "platform/rtl/OsError.h"
#include "platform/files/Paths.h"

namespace ds {

using platform::IncludeTrailingPathDelimiter;

namespace {

// Folders on the current search path, by device and inode, so that a link
// back to a parent cannot make a search run forever.
using FolderIds = std::vector<std::pair<dev_t, ino_t>>;

// Fails when the folder cannot be stat'ed or is already on the current path. Only ancestors are
// checked, so a folder reached along two separate branches is searched twice.
bool EnterFolder(const std::string& dir, FolderIds& path) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return false;
  for (const auto& id : path) {
    if (id.first == st.st_dev && id.second == st.st_ino) return false;
  }
  path.emplace_back(st.st_dev, st.st_ino);
  return true;
}

int FindFilesIn(const std::string& Mask, const std::string& Dir, bool Recursive,
                std::vector<std::string>& List, bool FullPath, FolderIds& path) {
  const std::string folder = IncludeTrailingPathDelimiter(Dir);
  // The matching path.pop_back below runs only after a successful entry, which keeps path equal to
  // the current ancestors.
  if (!EnterFolder(folder, path)) return 0;
  const auto entries = platform::ListDirectory(folder);
  int count = 0;
  for (const auto& e : entries) {
    // Files are listed before any recursion, so a folder's own files come ahead of its
    // sub-folders'.
    if (e.isDir || !platform::MatchesMask(e.name, Mask)) continue;
    List.push_back(FullPath ? folder + e.name : e.name);
    ++count;
  }
  if (Recursive) {
    for (const auto& e : entries) {
      if (e.isDir && !e.hidden)
        count += FindFilesIn(Mask, folder + e.name, true, List, FullPath, path);
    }
  }
  path.pop_back();
  return count;
}

int FindDirsIn(const std::string& Dir, bool Recursive, std::vector<std::string>& List,
               FolderIds& path) {
  const std::string folder = IncludeTrailingPathDelimiter(Dir);
  if (!EnterFolder(folder, path)) return 0;
  int count = 0;
  for (const auto& e : platform::ListDirectory(folder)) {
    if (!e.isDir || e.hidden) continue;
    List.push_back(folder + e.name);
    ++count;
    // Each sub-folder's descendants are appended right after it, not after all its siblings.
    if (Recursive) count += FindDirsIn(folder + e.name, true, List, path);
  }
  path.pop_back();
  return count;
}

std::string Slashed(std::string s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

}  // namespace

int FindFiles(const std::string& Mask, const std::string& Dir, bool Recursive,
              std::vector<std::string>& List, bool FullPath) {
  FolderIds path;
  return FindFilesIn(Mask, Dir, Recursive, List, FullPath, path);
}

int FindDirs(const std::string& Dir, bool Recursive, std::vector<std::string>& List) {
  FolderIds path;
  return FindDirsIn(Dir, Recursive, List, path);
}

std::string SpecialFolder(int CSIDL) {
  // Only code 35 is known; every other code gives an empty path.
  return CSIDL == CSIDL_COMMON_APPDATA ? platform::CommonAppDataFolder() : std::string();
}

std::string CommonAppDataDir(const std::string& SubDir) {
  return IncludeTrailingPathDelimiter(SpecialFolder(CSIDL_COMMON_APPDATA)) +
         IncludeTrailingPathDelimiter(Slashed(SubDir));
}

std::string GetAppPath() {
  return IncludeTrailingPathDelimiter(platform::ExtractFilePath(platform::ProgramFileName()));
}

std::string FileNameNoExt(const std::string& FileName) {
  const std::string name = platform::ExtractFileName(FileName);
  // The dot is searched for only in the file-name part, so dots in folder names are ignored and
  // ".cfg" gives "".
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

int DeleteFileErr(const std::string& FileName) {
  // On failure errno is saved at once, before further calls can change it.
  if (unlink(FileName.c_str()) == 0) return 0;
  const int err = errno;
  // The platform tells a missing folder (3) from a missing file (2).
  if (err == ENOENT) {
    const std::string folder = platform::ExtractFilePath(FileName);
    // ENOENT becomes path-not-found when the name is empty or its folder does not exist; otherwise
    // it maps to the file-not-found code.
    if (FileName.empty() || (!folder.empty() && !platform::DirectoryExists(folder)))
      return platform::kErrorPathNotFound;
  }
  return platform::WinErrorFromErrno(err);
}

}  // namespace ds
