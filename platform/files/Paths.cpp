// Path texts, folder tests and the all-users application-data folder.

#include "platform/files/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace platform {

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string out(path);
  if (out.empty() || out.back() != PathDelim) out += PathDelim;
  return out;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  std::string out(path);
  if (out.size() > 1 && out.back() == PathDelim) out.pop_back();
  return out;
}

std::string ExtractFileName(std::string_view path) {
  const size_t p = path.rfind(PathDelim);
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string ExtractFilePath(std::string_view path) {
  const size_t p = path.rfind(PathDelim);
  return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p + 1));
}

std::string ExtractFileExt(std::string_view path) {
  const size_t p = path.find_last_of("./");
  if (p == std::string_view::npos || path[p] != '.') return {};
  return std::string(path.substr(p));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  const size_t p = path.find_last_of("./");
  std::string out(p != std::string_view::npos && path[p] == '.' ? path.substr(0, p) : path);
  out += ext;
  return out;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
  const std::string dir = ExcludeTrailingPathDelimiter(path);
  if (dir.empty()) return false;
  if (DirectoryExists(dir)) return true;
  const size_t p = dir.rfind(PathDelim);
  if (p != std::string::npos && p > 0 && !ForceDirectories(dir.substr(0, p))) return false;
  // Another process may create it between the test and mkdir.
  return mkdir(dir.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(dir));
}

std::string CommonAppDataFolder() {
  const char* env = std::getenv("PROGRAMDATA");
  std::string dir = env != nullptr && *env != '\0' ? env : "/var/lib";
  while (dir.size() > 1 && dir.back() == PathDelim) dir.pop_back();
  return dir;
}

bool HoldsControlChar(std::string_view text) {
  for (char c : text)
    if (IsControlChar(c)) return true;
  return false;
}

std::string EscapeControls(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (!IsControlChar(c) || c == '\t') {
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

bool IsValidName(std::string_view name) {
  if (name.empty() || name.size() > NAME_MAX || name == "." || name == ".." || HoldsControlChar(name))
    return false;
  return name.find_first_of("/\\") == std::string_view::npos;
}

std::string ProgramFileName() {
  std::string buf(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace platform
