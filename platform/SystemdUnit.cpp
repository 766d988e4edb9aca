#include "platform/SystemdUnit.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

extern char** environ;

namespace systemd {

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string FindOnPath(const std::string& program) {
  std::string path = Env("PATH");
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

// Quotes a path for ExecStart: "%" and "$" double (specifiers and variable
// expansion), and a path with blanks, quotes or backslashes is written in
// double quotes with C escapes.
std::string QuoteExec(const std::string& path) {
  std::string escaped;
  bool quote = false;
  for (char c : path) {
    if (c == '%' || c == '$') {
      escaped += c;
      escaped += c;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '"' || c == '\\' || c == '\'') quote = true;
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return quote ? "\"" + escaped + "\"" : escaped;
}

// Runs the program with its arguments, its output discarded (we report our
// own); the exit status, or -1 when it could not be started.
int Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Usable(const std::string& program) {
  return !program.empty() && ::access(program.c_str(), X_OK) == 0;
}

}  // namespace

TUnitPlace DefaultPlace() {
  TUnitPlace place;
  std::string root = Env("STENDAR_SYSTEMD_ROOT");
  place.unitDir = root.empty() ? "/etc/systemd/system" : root;
  std::string ctl = Env("STENDAR_SYSTEMCTL");
  place.systemctl = ctl.empty() ? FindOnPath("systemctl") : ctl;
  return place;
}

std::string UnitText(const std::string& description, const std::string& execPath) {
  return "[Unit]\n"
         "Description=" +
         description +
         "\n"
         "After=network.target\n"
         "\n"
         "[Service]\n"
         "Type=exec\n"
         "ExecStart=" +
         QuoteExec(execPath) +
         "\n"
         "Restart=on-failure\n"
         "LimitNOFILE=65536\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

TUnitResult InstallUnit(const TUnitPlace& place, const std::string& name,
                        const std::string& description, const std::string& execPath) {
  TUnitResult r;
  const std::string unit = name + ".service";
  const fs::path file = fs::path(place.unitDir) / unit;
  std::error_code ec;
  fs::create_directories(place.unitDir, ec);
  const fs::path temp = file.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << UnitText(description, execPath);
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      r.message = "Cannot write " + file.string() + ": " + std::strerror(errno);
      return r;
    }
  }
  fs::permissions(temp,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read,
                  ec);
  fs::rename(temp, file, ec);
  if (ec) {
    fs::remove(temp, ec);
    r.message = "Cannot write " + file.string() + ": " + ec.message();
    return r;
  }
  r.message = "Unit written: " + file.string();
  if (!Usable(place.systemctl)) {
    r.ok = true;
    r.message += "\nsystemctl is not available: the service was not enabled";
    return r;
  }
  if (Run({place.systemctl, "daemon-reload"}) != 0 || Run({place.systemctl, "enable", unit}) != 0) {
    r.message += "\nsystemctl could not enable " + unit;
    return r;
  }
  r.ok = true;
  r.message += "\nService installed successfully";
  return r;
}

TUnitResult UninstallUnit(const TUnitPlace& place, const std::string& name) {
  TUnitResult r;
  const std::string unit = name + ".service";
  const fs::path file = fs::path(place.unitDir) / unit;
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    r.message = "The service is not installed: " + file.string() + " does not exist";
    return r;
  }
  bool ctl = Usable(place.systemctl);
  if (ctl) Run({place.systemctl, "disable", unit});
  if (!fs::remove(file, ec) || ec) {
    r.message = "Cannot remove " + file.string() + ": " + ec.message();
    return r;
  }
  if (ctl) Run({place.systemctl, "daemon-reload"});
  r.ok = true;
  r.message = "Service uninstalled successfully";
  return r;
}

}  // namespace systemd
