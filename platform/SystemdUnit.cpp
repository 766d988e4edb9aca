/*
 * Installs and removes a program as a systemd service. InstallUnit optionally checks that the
 * service's account can reach the program and data folder through the sandbox, then creates the
 * account, then the data folder, writes the unit text from UnitText through a temporary file and
 * runs systemctl daemon-reload and enable. Programs are started by Run, whose captured output
 * becomes part of a failure's message. UninstallUnit stops, disables and deletes the unit, then
 * reloads. Every step returns a TUnitResult, and the messages of successful steps are joined by
 * line breaks.
 */
#include "platform/SystemdUnit.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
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
  // Used when PATH is unset or empty.
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  size_t start = 0;
  // The "<=" lets the piece after the last ':' be tried. An empty piece, as in "::", is skipped
  // rather than read as the current folder.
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

// Quotes a value for a unit setting: "%" doubles (specifiers), "$" too
// where variables expand (ExecStart), and a value with blanks, quotes or
// backslashes is written in double quotes with C escapes.
std::string Quote(const std::string& value, bool dollars) {
  std::string escaped;
  bool quote = false;
  for (char c : value) {
    // Doubling happens whether or not the value is quoted: with dollars, "50%$x" becomes
    // "50%%$$x".
    if (c == '%' || (dollars && c == '$')) {
      escaped += c;
      escaped += c;
      continue;
    }
    // A single quote only makes the value quoted; it is not escaped, since it is literal inside
    // double quotes. For example, "/opt/my app" comes out as "/opt/my app" wrapped in double
    // quotes.
    if (c == ' ' || c == '\t' || c == '"' || c == '\\' || c == '\'') quote = true;
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return quote ? "\"" + escaped + "\"" : escaped;
}

std::string QuoteExec(const std::string& path) { return Quote(path, true); }
std::string QuoteValue(const std::string& value) { return Quote(value, false); }

bool Usable(const std::string& program) {
  return !program.empty() && ::access(program.c_str(), X_OK) == 0;
}

// What a program run said and how it ended.
struct TRun {
  // -1 also covers a program that did not exit normally.
  int status = -1;     // exit status; -1 when it could not be started or was killed
  std::string output;  // its standard output and error, trimmed
};

// Runs the program with its arguments and collects what it says, so that
// a failure can be reported with the program's own reason.
TRun Run(const std::vector<std::string>& argv) {
  TRun run;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2];
  // Close-on-exec keeps both ends out of the child. The dup2 copies at 1 and 2 lose the flag, so
  // the child writes to them, and end of file reaches the reader when the child exits.
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    // A start failure gives status -1 with the system's text for the error as the output.
    run.output = std::strerror(rc);
    return run;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reading goes on past the cap so the child never blocks on a full pipe. What is kept stops
    // growing once it reaches 65536 bytes, at most one 4096-byte read beyond that.
    if (run.output.size() < 65536) run.output.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  while (!run.output.empty() && std::isspace(static_cast<unsigned char>(run.output.back())))
    run.output.pop_back();
  return run;
}

// "<what>" and, when the program said something, ": " and its words.
std::string Reason(const std::string& what, const TRun& run) {
  return run.output.empty() ? what : what + ": " + run.output;
}

// Creates the system account and its group unless the account exists.
TUnitResult EnsureAccount(const TUnitPlace& place, const std::string& user) {
  TUnitResult r;
  r.ok = true;
  // With no account wanted, or one already present, the result is ok with an empty message.
  if (user.empty() || ::getpwnam(user.c_str()) != nullptr) return r;
  // A missing useradd is not a failure: ok stays true, and the message names the command to run by
  // hand.
  if (!Usable(place.useradd)) {
    r.message = "useradd is not available: the account " + user +
                " was not created (useradd --system --user-group " + user + ")";
    return r;
  }
  // A system account with a group of its own name, no home folder and a login-refusing shell.
  const TRun run = Run({place.useradd, "--system", "--user-group", "--no-create-home", "--home-dir",
                        "/nonexistent", "--shell", "/usr/sbin/nologin", user});
  if (run.status != 0) {
    r.ok = false;
    r.message = Reason("useradd could not create the account " + user, run);
    return r;
  }
  r.message = "Account created: " + user;
  return r;
}

// The data folder without its trailing "/".
std::string DataFolder(const TServiceSandbox& sandbox) {
  const std::string& data = sandbox.dataFolder;
  // Only one trailing '/' is removed, and "/" alone stays "/".
  return data.size() > 1 && data.back() == '/' ? data.substr(0, data.size() - 1) : data;
}

const std::string kVarLib = "/var/lib/";

// Below /var/lib the data folder is the unit's StateDirectory=, which
// systemd creates; elsewhere it is a ReadWritePaths= that must exist.
bool IsStateDirectory(const std::string& data) {
  // Only something below /var/lib counts: "/var/lib/app" qualifies and becomes StateDirectory=app,
  // while "/var/lib/" itself does not.
  return data.compare(0, kVarLib.size(), kVarLib) == 0 && data.size() > kVarLib.size();
}

// Why the unit's sandbox cannot reach `path` for the account, or "".
std::string Unreachable(const std::string& what, const std::string& path, const std::string& user) {
  // The sandbox check comes first, because a hidden folder cannot be reached whatever its rights
  // are.
  const std::string setting = SandboxHides(path);
  if (!setting.empty())
    return what + " " + path + " is in a folder the service's sandbox hides (" + setting + ")";
  const std::string closed = ClosedTo(path, user);
  if (!closed.empty())
    return what + " " + path + " cannot be reached by the account " + user + ": " + closed +
           " is closed to it";
  return "";
}

}  // namespace

std::string SandboxHides(const std::string& path) {
  static const std::pair<const char*, const char*> kHidden[] = {
      {"/home", "ProtectHome="}, {"/root", "ProtectHome="},   {"/run/user", "ProtectHome="},
      {"/tmp", "PrivateTmp="},   {"/var/tmp", "PrivateTmp="}, {"/dev", "PrivateDevices="},
  };
  // Normalizing first means "/home/../opt" is tested as "/opt". The boundary test keeps
  // "/homework" from matching "/home", while "/home" itself and "/home/x" match.
  const std::string normal = fs::path(path).lexically_normal().string();
  for (const auto& [folder, setting] : kHidden) {
    const size_t n = std::strlen(folder);
    if (normal.compare(0, n, folder) == 0 && (normal.size() == n || normal[n] == '/'))
      return setting;
  }
  return "";
}

std::string ClosedTo(const std::string& path, const std::string& user) {
  const passwd* pw = user.empty() ? nullptr : ::getpwnam(user.c_str());
  // Root and a service without an account pass everything.
  if (user.empty() || (pw != nullptr && pw->pw_uid == 0)) return "";
  // An account still to be created owns nothing and is in no other group.
  const uid_t uid = pw ? pw->pw_uid : static_cast<uid_t>(-1);
  const gid_t gid = pw ? pw->pw_gid : static_cast<gid_t>(-1);
  fs::path part;
  for (const fs::path& name : fs::path(path).lexically_normal()) {
    part /= name;
    struct stat st {};
    // A part that cannot be examined, such as one that does not exist yet, ends the walk with no
    // reason.
    if (::stat(part.c_str(), &st) != 0) return "";
    // The owner, group or others execute bit applies, in that order. For example, a root:root
    // folder with mode 0750 is closed to any other account.
    const mode_t x = st.st_uid == uid ? S_IXUSR : st.st_gid == gid ? S_IXGRP : S_IXOTH;
    if ((st.st_mode & x) == 0) return part.string();
  }
  return "";
}

TUnitResult MakeDataFolder(const TServiceSandbox& sandbox) {
  TUnitResult r;
  const std::string data = DataFolder(sandbox);
  std::error_code ec;
  // Nothing is made for an empty folder, for a state directory (created by systemd when the unit
  // starts) or for one that already exists.
  if (data.empty() || IsStateDirectory(data) || fs::exists(data, ec)) {
    r.ok = true;
    return r;
  }
  fs::path part;
  for (const fs::path& name : fs::path(data).lexically_normal()) {
    part /= name;
    if (fs::exists(part, ec)) continue;
    const bool last = part == fs::path(data).lexically_normal();
    // Parents get 0755 and the data folder itself 0770. EEXIST is tolerated in case the folder
    // appears between the check and mkdir.
    if (::mkdir(part.c_str(), last ? 0770 : 0755) != 0 && errno != EEXIST) {
      r.message = "Cannot create the data folder " + part.string() + ": " + std::strerror(errno);
      return r;
    }
    // mkdir leaves out what the umask removes.
    ::chmod(part.c_str(), last ? 02770 : 0755);
  }
  const passwd* pw = sandbox.user.empty() ? nullptr : ::getpwnam(sandbox.user.c_str());
  // Without an account, or with an unknown one, the folder stays owned by the installing user.
  if (pw != nullptr && ::chown(data.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
    r.message =
        "Cannot give the data folder " + data + " to " + sandbox.user + ": " + std::strerror(errno);
    return r;
  }
  // chown clears the set-group-ID bit on some systems.
  ::chmod(data.c_str(), 02770);
  r.ok = true;
  r.message = "Data folder created: " + data;
  return r;
}

TUnitPlace DefaultPlace() {
  TUnitPlace place;
  std::string root = Env("STENDAR_SYSTEMD_ROOT");
  // With the unit folder moved, checkPlaces is off, so InstallUnit skips the reachability checks.
  place.unitDir = root.empty() ? "/etc/systemd/system" : root;
  std::string ctl = Env("STENDAR_SYSTEMCTL");
  place.systemctl = ctl.empty() ? FindOnPath("systemctl") : ctl;
  place.checkPlaces = root.empty();
  place.useradd = Env("STENDAR_USERADD");
  // useradd is looked up only when the unit folder is not moved; with it moved, only the
  // environment can name one. The /usr/sbin fallback may not exist, in which case EnsureAccount
  // reports it as unusable.
  if (place.useradd.empty() && root.empty()) {
    place.useradd = FindOnPath("useradd");
    if (place.useradd.empty()) place.useradd = "/usr/sbin/useradd";
  }
  return place;
}

std::string UnitText(const std::string& description, const std::string& execPath,
                     const TServiceSandbox& sandbox) {
  std::string text =
      "[Unit]\n"
      "Description=" +
      description +
      "\n"
      "After=network.target\n"
      // Never given up: a start that fails is tried again every RestartSec.
      "StartLimitIntervalSec=0\n"
      "\n"
      "[Service]\n"
      "Type=exec\n"
      "ExecStart=" +
      QuoteExec(execPath) +
      "\n"
      "Restart=on-failure\n"
      "RestartSec=5\n"
      "LimitNOFILE=65536\n";
  // With no account the unit has no User=, Group= or UMask=, so the service runs as root.
  if (!sandbox.user.empty()) {
    text += "User=" + sandbox.user + "\nGroup=" + sandbox.user + "\n";
    // The group shares the data folder: what the service creates stays
    // writable for it.
    text += "UMask=0007\n";
  }
  if (!sandbox.environment.empty()) text += "Environment=" + QuoteValue(sandbox.environment) + "\n";
  const std::string data = DataFolder(sandbox);
  if (IsStateDirectory(data)) {
    // The name given is relative to /var/lib, which is what StateDirectory= expects.
    text += "StateDirectory=" + QuoteValue(data.substr(kVarLib.size())) + "\n";
    text += "StateDirectoryMode=2770\n";
  } else if (!data.empty()) {
    text += "ReadWritePaths=" + QuoteValue(data) + "\n";
  }
  text +=
      "ProtectSystem=strict\n"
      "ProtectHome=true\n"
      "PrivateTmp=true\n"
      "PrivateDevices=true\n"
      "NoNewPrivileges=true\n"
      "CapabilityBoundingSet=\n"
      "ProtectKernelTunables=true\n"
      "ProtectKernelModules=true\n"
      "ProtectKernelLogs=true\n"
      "ProtectControlGroups=true\n"
      "ProtectClock=true\n"
      "ProtectHostname=true\n"
      "ProtectProc=invisible\n"
      "ProcSubset=pid\n"
      "PrivateMounts=true\n"
      "RemoveIPC=true\n"
      "RestrictNamespaces=true\n"
      "RestrictRealtime=true\n"
      "RestrictSUIDSGID=true\n"
      "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
      "LockPersonality=true\n"
      "MemoryDenyWriteExecute=true\n"
      "SystemCallArchitectures=native\n"
      "SystemCallFilter=@system-service\n"
      "SystemCallFilter=~@privileged\n"
      "SystemCallErrorNumber=EPERM\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  return text;
}

TUnitResult InstallUnit(const TUnitPlace& place, const std::string& name,
                        const std::string& description, const std::string& execPath,
                        const TServiceSandbox& sandbox) {
  TUnitResult r;
  if (place.checkPlaces) {
    std::string why = Unreachable("the program", execPath, sandbox.user);
    std::string todo =
        "Copy the program to a folder every user may pass, outside /home, /root and /tmp (such "
        "as /opt/stendar), or build it in a checkout there, and run /install from there.";
    const std::string data = DataFolder(sandbox);
    if (why.empty() && !data.empty()) {
      why = Unreachable("the data folder", data, sandbox.user);
      todo =
          "Set PROGRAMDATA to a folder every user may pass, outside /home, /root and /tmp "
          "(such as /srv), or leave it unset for /var/lib.";
    }
    if (!why.empty()) {
      r.message = "Not installed: " + why + ", so the service could not start.\n" + todo;
      return r;
    }
  }
  // The account must exist before MakeDataFolder, whose chown looks it up by name.
  r = EnsureAccount(place, sandbox.user);
  if (!r.ok) return r;
  std::string done = r.message;
  r = MakeDataFolder(sandbox);
  if (!r.ok) return r;
  // Each step's message is kept only when non-empty, joined to the earlier ones by a line break.
  if (!r.message.empty()) done += (done.empty() ? "" : "\n") + r.message;
  // Cleared so that every return below reports ok false unless it sets ok itself.
  r = TUnitResult{};
  const std::string unit = name + ".service";
  const fs::path file = fs::path(place.unitDir) / unit;
  std::error_code ec;
  fs::create_directories(place.unitDir, ec);
  // The text goes to "<unit>.tmp" and is renamed over the unit, so a reader sees the old file or
  // the whole new one, never a partial write.
  const fs::path temp = file.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << UnitText(description, execPath, sandbox);
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      r.message = "Cannot write " + file.string() + ": " + std::strerror(errno);
      return r;
    }
  }
  // Mode 0644: root writes the unit, everyone may read it. An error here is ignored.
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
  r.message = (done.empty() ? "" : done + "\n") + "Unit written: " + file.string();
  // Without a usable systemctl the install still counts as done; only enabling is left out.
  if (!Usable(place.systemctl)) {
    r.ok = true;
    r.message += "\nsystemctl is not available: the service was not enabled";
    return r;
  }
  TRun run = Run({place.systemctl, "daemon-reload"});
  // enable runs only after a successful reload, and the failing command's output goes into the
  // message.
  if (run.status == 0) run = Run({place.systemctl, "enable", unit});
  if (run.status != 0) {
    r.message += "\n" + Reason("systemctl could not enable " + unit, run);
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
  if (ctl) {
    // Removed while running, the service would run on without its unit.
    // Status 5: systemd has not loaded the unit, so nothing runs.
    const TRun stop = Run({place.systemctl, "stop", unit});
    if (stop.status != 0 && stop.status != 5) {
      r.message =
          Reason("systemctl could not stop " + unit, stop) + "\nThe unit stays: " + file.string();
      return r;
    }
    Run({place.systemctl, "disable", unit});  // a unit not enabled is removed all the same
  }
  // A false return with no error code means the file vanished after the existence check; that is
  // reported as a failure too.
  if (!fs::remove(file, ec) || ec) {
    r.message = "Cannot remove " + file.string() + ": " + ec.message();
    return r;
  }
  // The reload lets systemd forget the removed unit. Its outcome is not checked.
  if (ctl) Run({place.systemctl, "daemon-reload"});
  r.ok = true;
  r.message = "Service uninstalled successfully";
  return r;
}

}  // namespace systemd
