#include "platform/os/SystemdUnit.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/files/Paths.h"
#include "platform/files/SafeFs.h"
#include "platform/files/TreeOwner.h"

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

// Quotes a value for a unit setting: "%" doubles (specifiers), "$" too
// where variables expand (ExecStart), and a value with blanks, quotes or
// backslashes is written in double quotes with C escapes.
std::string Quote(const std::string& value, bool dollars) {
  std::string escaped;
  bool quote = false;
  for (char c : value) {
    if (c == '%' || (dollars && c == '$')) {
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

std::string QuoteExec(const std::string& path) { return Quote(path, true); }
std::string QuoteValue(const std::string& value) { return Quote(value, false); }

bool Usable(const std::string& program) {
  return !program.empty() && ::access(program.c_str(), X_OK) == 0;
}

// What a program run said and how it ended.
struct TRun {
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
    run.output = std::strerror(rc);
    return run;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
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

// Creates the system account unless it exists: with its own group, or in
// the group of its name where that exists already (useradd --user-group
// would refuse it).
TUnitResult EnsureAccount(const TUnitPlace& place, const std::string& user) {
  TUnitResult r;
  r.ok = true;
  if (user.empty() || ::getpwnam(user.c_str()) != nullptr) return r;
  if (place.useradd.empty()) {
    r.message = "useradd is not available: the account " + user +
                " was not created (useradd --system --user-group " + user + ")";
    return r;
  }
  if (!Usable(place.useradd)) {
    r.ok = false;
    r.message = "Not installed: useradd (" + place.useradd + ") is not available, so the account " +
                user + " could not be created and the service could not start.\n" +
                "Install the package passwd (apt install passwd), or create the account (useradd "
                "--system --user-group " +
                user + "), then run /install again.";
    return r;
  }
  std::vector<std::string> argv{place.useradd, "--system"};
  if (::getgrnam(user.c_str()) != nullptr)
    argv.insert(argv.end(), {"--gid", user});
  else
    argv.emplace_back("--user-group");
  argv.insert(argv.end(), {"--no-create-home", "--home-dir", "/nonexistent", "--shell",
                           "/usr/sbin/nologin", user});
  const TRun run = Run(argv);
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
  return data.size() > 1 && data.back() == '/' ? data.substr(0, data.size() - 1) : data;
}

const std::string kVarLib = "/var/lib/";

// Below /var/lib the data folder is the unit's StateDirectory=, which
// systemd creates; elsewhere it is a ReadWritePaths= that must exist.
bool IsStateDirectory(const std::string& data) {
  return data.compare(0, kVarLib.size(), kVarLib) == 0 && data.size() > kVarLib.size();
}

// The folder above the data folder that is not the service's own.
std::string DataBase(const TServiceSandbox& sandbox) {
  const std::string data = DataFolder(sandbox);
  const std::string base = platform::ExcludeTrailingPathDelimiter(sandbox.dataBase);
  if (!base.empty() && data.size() > base.size() + 1 && data.compare(0, base.size(), base) == 0 &&
      data[base.size()] == '/')
    return base;
  return platform::ExcludeTrailingPathDelimiter(platform::ExtractFilePath(data));
}

// Why the unit cannot name the place, or "".
std::string Unnamable(const std::string& what, const std::string& path) {
  if (platform::HoldsControlChar(path))
    return what + " \"" + platform::EscapeControls(path) +
           "\" holds a control character, which a unit file cannot hold";
  if (path.empty() || path.front() != '/')
    return what + " \"" + path + "\" is not an absolute path, which the unit needs";
  return "";
}

// Why the unit's sandbox cannot reach `path` for the account, or "". Of
// `closable`, only the folders down to it are checked for the account.
std::string Unreachable(const std::string& what, const std::string& path, const std::string& user,
                        const std::string& closable) {
  const std::string setting = SandboxHides(path);
  if (!setting.empty())
    return what + " " + path + " is in a folder the service's sandbox hides (" + setting + ")";
  const std::string closed = ClosedTo(closable, user);
  if (!closed.empty())
    return what + " " + path + " cannot be reached by the account " + user + ": " + closed +
           " is closed to it";
  return "";
}

// "Not installed: " with the first reason of `checks` that is not "", `so`
// and what to do; "" when there is none.
std::string Refusal(std::initializer_list<std::pair<std::string, const char*>> checks,
                    const char* so) {
  for (const auto& [why, todo] : checks)
    if (!why.empty()) return "Not installed: " + why + so + ".\n" + todo;
  return "";
}

// True when the account uid (with the group gid) may pass a folder in state st.
bool Passable(const struct stat& st, uid_t uid, gid_t gid) {
  const mode_t x = st.st_uid == uid ? S_IXUSR : st.st_gid == gid ? S_IXGRP : S_IXOTH;
  return (st.st_mode & x) != 0;
}

// Creates a missing data folder outside /var/lib the way systemd makes a
// StateDirectory= (missing parents 0755); its owner comes with the rest.
TUnitResult CreateDataFolder(const std::string& data) {
  TUnitResult r;
  r.ok = true;
  std::error_code ec;
  if (data.empty() || IsStateDirectory(data) || fs::exists(data, ec)) return r;
  fs::path part;
  for (const fs::path& name : fs::path(data).lexically_normal()) {
    part /= name;
    if (fs::exists(part, ec)) continue;
    const bool last = part == fs::path(data).lexically_normal();
    if (::mkdir(part.c_str(), last ? 0770 : 0755) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile: not ours to change
      r.ok = false;
      r.message = "Cannot create the data folder " + part.string() + ": " + std::strerror(errno);
      return r;
    }
    // mkdir leaves out what the umask removes. Through the folder made, never
    // through a link put at its name meanwhile.
    const int fd = ::open(part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      ::fchmod(fd, last ? 02770 : 0755);
      ::close(fd);
    }
  }
  r.message = "Data folder created: " + data;
  return r;
}

const char* const kGiveTodo =
    "Set PROGRAMDATA to a folder on a file system that keeps owners and rights (such as ext4), "
    "or mount this one so that the account may write it (for vfat: uid=, gid= and umask=0007), "
    "then run /install again.";

// A size for a message: "41943040 bytes (40.0 MiB)".
std::string Bytes(uint64_t n) {
  char mib[32];
  std::snprintf(mib, sizeof mib, "%.1f", static_cast<double>(n) / (1 << 20));
  return std::to_string(n) + " bytes (" + mib + " MiB)";
}

// "Not installed: " for a data folder that cannot be made the account's.
TUnitResult NotGiven(const std::string& data, const std::string& user,
                     const platform::TGivenTree& given, const std::string& base) {
  TUnitResult r;
  const std::string& path = given.failed;
  switch (given.why) {
    case platform::TGiveFailure::TooDeep:
      r.message = "Not installed: the data folder " + data +
                  " holds folders nested too deep for \"/install\" to walk (more than " +
                  std::to_string(platform::kGiveDepth) + " levels, or a path too long): " + path +
                  ".\nMove or remove the folders below it, then run /install again.";
      return r;
    case platform::TGiveFailure::Unprotected:
      r.message = "Not installed: " + path + " is not the account " + user +
                  "'s and it may not read it, in a folder it may write: with "
                  "fs.protected_hardlinks off it may be a hard link to a file elsewhere, which "
                  "\"/install\" neither gives away nor copies to the account.\nTurn the "
                  "protection on (sysctl fs.protected_hardlinks=1, and in /etc/sysctl.d to keep "
                  "it), then run /install again.";
      return r;
    case platform::TGiveFailure::InUse:
      r.message = "Not installed: " + path +
                  " is in use (a program holds it, or it changed while \"/install\" copied it "
                  "to give it to the account " +
                  user +
                  ").\nStop the service and every program using the data folder, then run "
                  "/install again.";
      return r;
    case platform::TGiveFailure::NoRoom:
      r.message = "Not installed: " + path + " holds " + Bytes(given.needed) +
                  " of data, which \"/install\" must copy to give it to the account " + user +
                  ", and its file system has " + Bytes(given.room) +
                  " free for users other than root (what it keeps for root is not used).\nMake "
                  "room on it (or move the file out of the data folder), then run /install again.";
      return r;
    default:
      break;
  }
  if (given.error == ENOSPC || given.error == EDQUOT) {
    r.message = "Not installed: the disk is full: " + path + " could not be given to the account " +
                user + " (" + std::strerror(given.error) + ").\nMake room on the file system of " +
                data + ", then run /install again.";
    return r;
  }
  if (given.error == ELOOP) {
    r.message = "Not installed: " + path +
                " is a symbolic link, which \"/install\" does not follow below " + base +
                ".\nSet PROGRAMDATA to the folder it leads to, then run /install again.";
    return r;
  }
  r.message = "Not installed: the data folder " + data + " cannot be given to the account " + user +
              ": " + path + ": " + std::strerror(given.error) +
              ", so the service could not write it.\n" + kGiveTodo;
  return r;
}

TUnitResult NotGiven(const std::string& data, const std::string& user, const std::string& path,
                     int err, const std::string& base) {
  platform::TGivenTree given;
  given.failed = path;
  given.error = err;
  return NotGiven(data, user, given, base);
}

// The files of the data folder the service writes.
const char* const kServiceWrites[] = {"Stendar4.ini", "clients.abs", "clients.abs-wal",
                                      "clients.abs-shm", "clients.abs-journal"};

// "Not installed: " for the first file of kServiceWrites that the account
// uid:gid cannot read and write as it is now, or "".
std::string Unwritable(const platform::TSafePath& folder, const std::string& user, uid_t uid,
                       gid_t gid) {
  const std::string data = folder.Full();
  const int fd = platform::OpenBeneath(folder, O_PATH | O_DIRECTORY);
  if (fd < 0) return "";
  std::string message;
  for (const char* name : kServiceWrites) {
    struct stat st {};
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const mode_t rw = st.st_uid == uid   ? S_IRUSR | S_IWUSR
                      : st.st_gid == gid ? S_IRGRP | S_IWGRP
                                         : S_IROTH | S_IWOTH;
    std::string why;
    if (S_ISLNK(st.st_mode))
      why = "is a symbolic link, which \"/install\" leaves as it is";
    else if (!S_ISREG(st.st_mode))
      why = "is not a plain file";
    else if ((st.st_mode & rw) != rw)
      why = st.st_nlink > 1 ? "has other names too (a hard link), so \"/install\" left it as it is"
                            : "cannot be given to the account " + user;
    if (why.empty()) continue;
    message = "Not installed: " + data + "/" + name + " " + why +
              ", and the service could not write it.\nMake it a plain file of one name (remove "
              "the link, or the file's other names: keep a backup as a copy, cp -p), then run "
              "/install again.";
    break;
  }
  ::close(fd);
  return message;
}

// Writes the unit file whole: a temporary file beside it, made here and now
// (O_EXCL, mode 0644 whatever the umask), synced and renamed over it. A
// temporary file left by an install that broke off, or a link at its name,
// is removed, never written through. "" or the reason it failed.
std::string WriteUnitFile(const std::string& file, const std::string& text) {
  const std::string temp = file + ".tmp";
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && (errno != EEXIST || ::unlink(temp.c_str()) != 0)) break;
  }
  if (fd < 0) return std::strerror(errno);
  bool ok = ::fchmod(fd, 0644) == 0 && platform::WriteAll(fd, text) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (ok && ::rename(temp.c_str(), file.c_str()) != 0) ok = false, err = errno;
  if (ok) return "";
  ::unlink(temp.c_str());
  return std::strerror(err);
}

}  // namespace

std::string SandboxHides(const std::string& path) {
  static const std::pair<const char*, const char*> kHidden[] = {
      {"/home", "ProtectHome="}, {"/root", "ProtectHome="},   {"/run/user", "ProtectHome="},
      {"/tmp", "PrivateTmp="},   {"/var/tmp", "PrivateTmp="}, {"/dev", "PrivateDevices="},
  };
  const std::string normal = fs::path(path).lexically_normal().string();
  for (const auto& [folder, setting] : kHidden) {
    const size_t n = std::strlen(folder);
    if (normal.compare(0, n, folder) == 0 && (normal.size() == n || normal[n] == '/'))
      return setting;
  }
  return "";
}

std::optional<TAccountIds> AccountIds(const std::string& user) {
  const passwd* pw = user.empty() ? nullptr : ::getpwnam(user.c_str());
  if (pw == nullptr) return std::nullopt;
  const group* gr = ::getgrnam(user.c_str());
  return TAccountIds{pw->pw_uid, gr != nullptr ? gr->gr_gid : pw->pw_gid};
}

std::string ClosedTo(const std::string& path, const std::string& user) {
  const passwd* pw = user.empty() ? nullptr : ::getpwnam(user.c_str());
  if (user.empty() || (pw != nullptr && pw->pw_uid == 0)) return "";
  // An account still to be created owns nothing and is in no other group.
  const uid_t uid = pw ? pw->pw_uid : static_cast<uid_t>(-1);
  const gid_t gid = pw ? pw->pw_gid : static_cast<gid_t>(-1);
  fs::path part;
  for (const fs::path& name : fs::path(path).lexically_normal()) {
    part /= name;
    struct stat st {};
    if (::stat(part.c_str(), &st) != 0) return "";
    if (!Passable(st, uid, gid)) return part.string();
  }
  return "";
}

TUnitResult TakeOverDataFolder(const TServiceSandbox& sandbox) {
  const std::string data = DataFolder(sandbox);
  TUnitResult r = CreateDataFolder(data);
  const std::optional<TAccountIds> account = AccountIds(sandbox.user);
  if (!r.ok || !account || data.empty()) return r;
  const bool created = !r.message.empty();
  const uid_t uid = account->uid;
  const gid_t gid = account->gid;
  const std::string base = DataBase(sandbox);
  std::string rel = data.substr(base.size());
  if (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  if (rel.empty()) return r;  // a folder that is no one's own, such as "/"
  std::vector<std::string> said;
  if (created) said.push_back(r.message);

  // The folders on the way below the base are the service's too: where one
  // is closed to the account, it is opened as systemd makes them (0755).
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? r : NotGiven(data, sandbox.user, base, errno, base);
  std::string path = base;
  for (size_t start = 0, slash; (slash = rel.find('/', start)) != std::string::npos;
       start = slash + 1) {
    const std::string name = rel.substr(start, slash - start);
    path += "/" + name;
    const int next = platform::OpenIn(fd, name, O_RDONLY | O_DIRECTORY);
    const int err = errno;
    ::close(fd);
    fd = next;
    if (fd < 0) return err == ENOENT ? r : NotGiven(data, sandbox.user, path, err, base);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || Passable(st, uid, gid)) continue;
    if (::fchmod(fd, (st.st_mode & 07777) | 0755) != 0) {
      const int chmodErr = errno;
      ::close(fd);
      return NotGiven(data, sandbox.user, path, chmodErr, base);
    }
    said.push_back("Folder opened for the account " + sandbox.user + ": " + path);
  }
  ::close(fd);

  const platform::TSafePath folder(base + "/", rel);
  const platform::TGivenTree given = platform::GiveTreeBeneath(folder, uid, gid, 02770, 0660);
  if (!given.ok) return NotGiven(data, sandbox.user, given, base);
  if (given.changed > 0 && !created)
    said.push_back(
        "Data folder given to " + sandbox.user + ":" +
        (::getgrnam(sandbox.user.c_str()) != nullptr ? sandbox.user : std::to_string(gid)) +
        " (folders 2770, files 660): " + data);
  for (const std::string& file : given.leftAlone)
    said.push_back("Left as it is (it has other names too): " + file);
  const std::string unwritable = Unwritable(folder, sandbox.user, uid, gid);
  if (!unwritable.empty()) {
    r.ok = false;
    r.message = unwritable;
    return r;
  }
  r.message.clear();
  for (const std::string& line : said) r.message += (r.message.empty() ? "" : "\n") + line;
  return r;
}

TUnitPlace DefaultPlace() {
  TUnitPlace place;
  std::string root = Env("STENDAR_SYSTEMD_ROOT");
  place.unitDir = root.empty() ? "/etc/systemd/system" : root;
  std::string ctl = Env("STENDAR_SYSTEMCTL");
  place.systemctl = ctl.empty() ? FindOnPath("systemctl") : ctl;
  place.checkPlaces = root.empty();
  place.useradd = Env("STENDAR_USERADD");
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
  if (!sandbox.user.empty()) {
    text += "User=" + sandbox.user + "\nGroup=" + sandbox.user + "\n";
    // The group shares the data folder: what the service creates stays
    // writable for it.
    text += "UMask=0007\n";
  }
  if (!sandbox.environment.empty()) text += "Environment=" + QuoteValue(sandbox.environment) + "\n";
  const std::string data = DataFolder(sandbox);
  if (IsStateDirectory(data)) {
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
  const std::string data = DataFolder(sandbox);
  const auto dataWhy = [&](auto check) { return data.empty() ? std::string() : check(); };
  r.message = Refusal(
      {{Unnamable("the program's path", execPath),
        "Move the program to a path without control characters, and run /install from there."},
       {dataWhy([&] { return Unnamable("the data folder", data); }),
        "Set PROGRAMDATA to an absolute path without control characters (such as /srv), or "
        "leave it unset for /var/lib."}},
      "");
  if (r.message.empty() && place.checkPlaces) {
    // The data folder's way is checked down to its base: the folders below
    // it are opened to the account later.
    r.message = Refusal(
        {{Unreachable("the program", execPath, sandbox.user, execPath),
          "Copy the program to a folder every user may pass, outside /home, /root and /tmp (such "
          "as /opt/stendar), or build it in a checkout there, and run /install from there."},
         {dataWhy([&] {
            return Unreachable("the data folder", data, sandbox.user, DataBase(sandbox));
          }),
          "Set PROGRAMDATA to a folder every user may pass, outside /home, /root and /tmp (such "
          "as /srv), or leave it unset for /var/lib."}},
        ", so the service could not start");
  }
  if (!r.message.empty()) return r;
  r = EnsureAccount(place, sandbox.user);
  if (!r.ok) return r;
  std::string done = r.message;
  r = TakeOverDataFolder(sandbox);
  if (!r.ok) return r;
  if (!r.message.empty()) done += (done.empty() ? "" : "\n") + r.message;
  r = TUnitResult{};
  const std::string unit = name + ".service";
  const fs::path file = fs::path(place.unitDir) / unit;
  std::error_code ec;
  fs::create_directories(place.unitDir, ec);
  const std::string error = WriteUnitFile(file.string(), UnitText(description, execPath, sandbox));
  if (!error.empty()) {
    r.message = "Cannot write " + file.string() + ": " + error;
    return r;
  }
  r.message = (done.empty() ? "" : done + "\n") + "Unit written: " + file.string();
  if (!Usable(place.systemctl)) {
    r.ok = true;
    r.message += "\nsystemctl is not available: the service was not enabled";
    return r;
  }
  TRun run = Run({place.systemctl, "daemon-reload"});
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
