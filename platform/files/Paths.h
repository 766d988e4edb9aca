#pragma once
// Path texts and folder tests with "/" as the delimiter, in the manner of the
// platform's file-name routines, and the all-users application-data folder.

#include <string>
#include <string_view>

namespace platform {

constexpr char PathDelim = '/';

// Appends "/" unless the text already ends with one; "" becomes "/".
std::string IncludeTrailingPathDelimiter(std::string_view path);
// Removes one trailing "/" (but keeps the root "/").
std::string ExcludeTrailingPathDelimiter(std::string_view path);
// The part after the last "/".
std::string ExtractFileName(std::string_view path);
// The part up to and including the last "/" ("" when there is none).
std::string ExtractFilePath(std::string_view path);
// The extension of the file-name part, with its ".": "a/b.tar.gz" -> ".gz";
// "" when the name has no ".".
std::string ExtractFileExt(std::string_view path);
// Replaces the extension of the file-name part (or appends ext when none).
std::string ChangeFileExt(std::string_view path, std::string_view ext);

// True when path names an existing file (following links) that is not a folder.
bool FileExists(const std::string& path);
// True when path names an existing folder (following links).
bool DirectoryExists(const std::string& path);
// Creates the folder and every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string& path);

// The all-users application-data folder without a trailing delimiter:
// $PROGRAMDATA when set and not empty, else "/var/lib".
std::string CommonAppDataFolder();

// True for a control character: NUL to U+001F and DEL.
constexpr bool IsControlChar(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; }
// True when the text holds a control character. Such a path is never used:
// the system would cut it at a NUL and reach the folder named before it.
bool HoldsControlChar(std::string_view text);
// The text with its control characters but TAB written escaped (CR as \r,
// LF as \n, others as \xHH), for log lines and messages naming paths.
std::string EscapeControls(std::string_view text);

// True when name is exactly one file or folder name: not empty, not "." or
// "..", at most NAME_MAX (255) bytes, and without "/", "\" or a control
// character. Every name taken from a request must pass.
bool IsValidName(std::string_view name);

// The running program's file (from /proc/self/exe); "" when unknown.
std::string ProgramFileName();

}  // namespace platform
