#pragma once
// dsFileUtils: file and folder search, the all-users application-data folder
// and the data folder, extensions and file deletion. The routines report
// failure through their results and never raise.

#include <string>
#include <vector>

namespace ds {

// Shell folder code of the all-users application-data folder.
constexpr int CSIDL_COMMON_APPDATA = 35;
// The data folder's path below the all-users application-data folder.
inline constexpr const char* DataSubDir = "Quillon/Stendar";

// Appends the files in Dir matching Mask ("*", "?", case ignored, "*.*" all)
// to List, and with Recursive those of every visible sub-folder at any depth
// (a folder's own files first, then its sub-folders depth first, each folder
// in name order). Entries are folder + "/" + name with FullPath, else bare
// names. Hidden files are found; hidden folders are not entered. Returns the
// number of entries appended; a folder that cannot be read adds nothing.
int FindFiles(const std::string& Mask, const std::string& Dir, bool Recursive,
              std::vector<std::string>& List, bool FullPath);

// Appends the full path (no trailing delimiter) of every visible sub-folder
// of Dir, and with Recursive of theirs right after each; returns the number appended.
int FindDirs(const std::string& Dir, bool Recursive, std::vector<std::string>& List);

// The path of a shell folder without trailing delimiter: 35 gives the
// all-users application-data folder; any other code gives "".
std::string SpecialFolder(int CSIDL);

// SpecialFolder(35) + "/" + SubDir + "/" (one delimiter each; "\" in SubDir
// is taken as "/"). The folder is not created.
std::string CommonAppDataDir(const std::string& SubDir);

// The folder of the running program's file, with trailing "/".
std::string GetAppPath();

// The file-name part of FileName (after the last "/") without its last
// extension: "a/b.tar.gz" -> "b.tar", "a/b" -> "b", "a/.cfg" -> "".
std::string FileNameNoExt(const std::string& FileName);

// Deletes the file; 0 on success, else the platform error code (2 = file not
// found, 3 = path not found, 5 = access denied, ...).
int DeleteFileErr(const std::string& FileName);

}  // namespace ds
