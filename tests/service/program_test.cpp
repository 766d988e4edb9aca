// The Stendar4 program itself: run in the foreground on a temporary data
// folder, stopped by a signal; installed and uninstalled as a systemd unit
// under a moved root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/files/TextFile.h"
#include "tests/support/AsUser.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

const std::string kProgram = STENDAR_BINARY_DIR "/bin/Stendar4";

// A running Stendar4 with its output in files.
class Program {
 public:
  // Runs `program` (Stendar4 unless named) with the arguments.
  Program(const TempDir& dir, const std::vector<std::string>& args,
          const std::vector<std::string>& env, const std::string& program = kProgram) {
    out_ = dir / "stdout.txt";
    err_ = dir / "stderr.txt";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envs(env);
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : envs) e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // pid_ stays -1 when the program cannot be started: never signal or
    // wait for that (kill(-1) would reach every process of the user).
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, a.data(), e.data()), 0)
        << program;
    if (pid > 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t Pid() const { return pid_; }
  bool Running() {
    int status;
    return pid_ > 0 && !exited_ && waitpid(pid_, &status, WNOHANG) == 0;
  }
  // The exit code, or -1 when it did not end within the safety limit.
  int Wait() {
    if (pid_ <= 0) return -1;
    for (int i = 0; i < 3000; ++i) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  void Signal(int sig) {
    if (pid_ > 0 && !exited_) kill(pid_, sig);  // never -1: that would signal every process
  }
  std::string Out() const { return Read(out_); }
  std::string Err() const { return Read(err_); }
  // Waits (with a safety limit) until standard error holds the text.
  bool ErrContains(const std::string& text) const {
    for (int i = 0; i < 2000; ++i) {
      if (Err().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  static std::string Read(const std::string& f) {
    std::string s;
    platform::TryReadFileBytes(f, s);
    return s;
  }
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string out_, err_;
};

// A connection that sends what it is given and never reads.
int Connect(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return s;
}

// The peak resident memory of a process, in bytes.
size_t PeakMemory(pid_t pid) {
  std::string status;
  platform::TryReadFileBytes("/proc/" + std::to_string(pid) + "/status", status);
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::stoul(status.substr(at + 6)) * 1024;
}

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// Starts Stendar4 on a free port of a fresh data folder; waits until it listens.
int StartOnFreePort(const TempDir& dir, std::unique_ptr<Program>& p,
                    const std::vector<std::string>& env = {}) {
  const int port = FreePort();
  dir.Write("pd/Quillon/Stendar/Stendar4.ini",
            "[Settings]\r\nPort=" + std::to_string(port) + "\r\n");
  std::vector<std::string> all{"PROGRAMDATA=" + (dir / "pd")};
  all.insert(all.end(), env.begin(), env.end());
  p = std::make_unique<Program>(dir, std::vector<std::string>{}, all);
  EXPECT_TRUE(p->ErrContains("Listening on port " + std::to_string(port))) << p->Err();
  return port;
}

}  // namespace

TEST(Program, RunsOnAFreshDataFolderAndStopsOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir dir;
    const int port = FreePort();
    const std::string data = dir / "pd/Quillon/Stendar/";
    dir.Write("pd/Quillon/Stendar/Stendar4.ini",
              "[Settings]\r\nPort=" + std::to_string(port) + "\r\nChunkSize=5000\r\n");
    Program p(dir, {}, {"PROGRAMDATA=" + (dir / "pd")});
    ASSERT_TRUE(p.ErrContains("Listening on port " + std::to_string(port))) << p.Err();
    EXPECT_NE(p.Err().find("ChunkSize 5000 is outside 1 to 2047: using 4"), std::string::npos);
    EXPECT_EQ(testing_support::HttpPost(port, "{\"cmd\":\"ping\"}").body,
              "{\"ok\":\"1\",\"error\":\"\"}");
    for (const char* sub : {"Uploads", "Clients", "Apps"})
      EXPECT_TRUE(fs::is_directory(data + sub));
    EXPECT_TRUE(fs::exists(data + "clients.abs"));
    p.Signal(sig);
    EXPECT_EQ(p.Wait(), 0) << p.Err();
  }
}

TEST(Program, APortInUseEndsItWithAFailureAndSaysSo) {
  TempDir dir;
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  listen(holder, 1);
  socklen_t n = sizeof a;
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &n);
  const int port = ntohs(a.sin_port);
  dir.Write("pd/Quillon/Stendar/Stendar4.ini",
            "[Settings]\r\nPort=" + std::to_string(port) + "\r\n");
  // systemd sees the failure and starts it again later (Restart=on-failure).
  Program p(dir, {}, {"PROGRAMDATA=" + (dir / "pd")});
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_NE(p.Err().find("Cannot listen on port " + std::to_string(port) +
                         " (in use or not allowed)\nNot listening: the service stops\n"),
            std::string::npos)
      << p.Err();
  close(holder);
}

TEST(Program, InstallsAndUninstallsTheUnit) {
  TempDir dir;
  const std::vector<std::string> env{"STENDAR_SYSTEMD_ROOT=" + (dir / "units"),
                                     "STENDAR_SYSTEMCTL=" + (dir / "no-systemctl"),
                                     "PROGRAMDATA=" + (dir / "pd")};
  const std::string unit = dir / "units/StendarSrv.service";
  {
    Program p(dir, {"/install"}, env);
    EXPECT_EQ(p.Wait(), 0) << p.Err();
    EXPECT_NE(p.Out().find("not enabled"), std::string::npos) << p.Out();
  }
  std::string text = platform::ReadFileBytes(unit);
  EXPECT_NE(text.find("Description=Quillon Stendar\n"), std::string::npos);
  EXPECT_NE(text.find("Type=exec\n"), std::string::npos);
  EXPECT_NE(text.find("ExecStart=" + fs::canonical(kProgram).string() + "\n"), std::string::npos)
      << text;
  {
    Program p(dir, {"/uninstall", "/silent"}, env);
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(p.Out() + p.Err(), "");
  }
  EXPECT_FALSE(fs::exists(unit));
  {
    Program p(dir, {"/INSTALL", "/Silent"}, env);
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(p.Out() + p.Err(), "");
  }
  EXPECT_TRUE(fs::exists(unit));
  // A refusal says why even when silent: the console shows its stderr.
  dir.Write("not-a-folder", "");
  fs::remove(unit);
  const std::string units = "STENDAR_SYSTEMD_ROOT=" + (dir / "units");
  const std::string pd = "PROGRAMDATA=" + (dir / "pd");
  struct Case {
    std::vector<std::string> env;
    std::string said;
  } cases[] = {
      {{"STENDAR_SYSTEMD_ROOT=" + (dir / "not-a-folder/units"), pd}, "not-a-folder"},
      // The account cannot be made: the unit would fail every start.
      {{units, pd, "STENDAR_USERADD=" + (dir / "no-useradd")},
       "Not installed: useradd (" + (dir / "no-useradd") + ") is not available"},
      {{units, "PROGRAMDATA=pd"},
       "Not installed: the data folder \"pd/Quillon/Stendar\" is not an absolute path"},
      {{units, pd + "\nExecStartPre=/bin/sh"},
       "Not installed: the data folder \"" + (dir / "pd") +
           "\\nExecStartPre=/bin/sh/Quillon/Stendar\" holds a control character"},
  };
  for (const Case& c : cases) {
    if (c.said.find("useradd") != std::string::npos && getpwnam("stendar") != nullptr) continue;
    for (const char* quiet : {"/silent", ""}) {
      std::vector<std::string> args{"/install"};
      if (*quiet) args.push_back(quiet);
      std::vector<std::string> env = c.env;
      env.push_back("STENDAR_SYSTEMCTL=" + (dir / "no-systemctl"));
      Program p(dir, args, env);
      EXPECT_EQ(p.Wait(), 1) << c.said;
      EXPECT_EQ(p.Out(), "") << c.said;
      EXPECT_NE(p.Err().find(c.said), std::string::npos) << quiet << ": " << p.Err();
      EXPECT_FALSE(fs::exists(unit)) << c.said;
    }
  }
}

TEST(Program, InstallMakesAMovedDataFolderAndUninstallStopsTheServiceFirst) {
  TempDir dir;
  // The stand-in systemctl notes each call and whether the unit was still there.
  const std::string unit = dir / "units/StendarSrv.service";
  const std::string systemctl =
      dir.Write("systemctl", "#!/bin/sh\necho \"$* $(test -f '" + unit + "' && echo unit)\" >> '" +
                                 (dir / "calls") + "'\n");
  chmod(systemctl.c_str(), 0755);
  const std::vector<std::string> env{"STENDAR_SYSTEMD_ROOT=" + (dir / "units"),
                                     "STENDAR_SYSTEMCTL=" + systemctl,
                                     "PROGRAMDATA=" + (dir / "pd")};
  const std::string data = dir / "pd/Quillon/Stendar";
  {
    Program p(dir, {"/install"}, env);
    EXPECT_EQ(p.Wait(), 0) << p.Err();
    EXPECT_NE(p.Out().find("Data folder created: " + data + "\n"), std::string::npos) << p.Out();
  }
  struct stat st {};
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  EXPECT_NE(platform::ReadFileBytes(unit).find("ReadWritePaths=" + data + "\n"), std::string::npos);
  {
    Program p(dir, {"/uninstall"}, env);
    EXPECT_EQ(p.Wait(), 0) << p.Err();
  }
  EXPECT_EQ(dir.Read("calls"),
            "daemon-reload unit\nenable StendarSrv.service unit\nstop StendarSrv.service unit\n"
            "disable StendarSrv.service unit\ndaemon-reload \n");
}

// "/programdata=<folder>" stands for PROGRAMDATA, as the console passes it
// through pkexec, which clears the environment.
TEST(Program, TheDataFolderMayComeAsAnArgument) {
  TempDir dir;
  const std::vector<std::string> env{"STENDAR_SYSTEMD_ROOT=" + (dir / "units"),
                                     "STENDAR_SYSTEMCTL=" + (dir / "no-systemctl"),
                                     "PROGRAMDATA=" + (dir / "ignored")};
  const std::string data = dir / "pd/Quillon/Stendar";
  Program p(dir, {"/install", "/silent", "/ProgramData=" + (dir / "pd")}, env);
  EXPECT_EQ(p.Wait(), 0) << p.Err();
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_FALSE(fs::exists(dir / "ignored"));
  const std::string unit = platform::ReadFileBytes(dir / "units/StendarSrv.service");
  EXPECT_NE(unit.find("ReadWritePaths=" + data + "\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("PROGRAMDATA=" + (dir / "pd")), std::string::npos) << unit;
}

namespace {

// In a mount namespace of its own, where /etc and /var/log (what useradd
// writes) keep their changes in memory and /var/lib is an empty tmpfs: the
// administrator's first run of the service as root, in the foreground, with
// one terminal's check-in, ended by a signal; then "/install" with the real
// useradd; the data folder's state; then the service as the installed
// account, as its unit runs it (umask 0007). Each process dies with its
// parent, so a test killed half-way leaves none. Arguments: the test's folder,
// the program, the port, the data folder's base, "group" when a group
// "stendar" is there before, root's umask, the signal that ends the run.
const char* const kFirstDay = R"(T=${1%/} P=$2 PORT=$3 BASE=$4 GROUP=$5 MASK=$6 STOP=$7
R=$T/report
skip() { echo "SKIP: $*" >> "$R"; exit 77; }
fail() { echo "FAILED: $*" >> "$R"; exit 1; }
mkdir -p "$T/mem" && mount -t tmpfs tmpfs "$T/mem" || skip "no tmpfs"
for d in etc log; do mkdir -p "$T/mem/$d/up" "$T/mem/$d/work"; done
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$T/mem/etc/up,workdir=$T/mem/etc/work" /etc ||
  skip "no overlay on /etc"
mount -t overlay overlay -o "lowerdir=/var/log,upperdir=$T/mem/log/up,workdir=$T/mem/log/work" \
  /var/log || skip "no overlay on /var/log"
mount -t tmpfs -o mode=0755 tmpfs /var/lib || skip "no tmpfs on /var/lib"
if getent passwd stendar > /dev/null; then userdel stendar || skip "the account stendar is in use"; fi
if getent group stendar > /dev/null; then groupdel stendar || skip "the group stendar is in use"; fi
if [ "$GROUP" = group ]; then groupadd --system stendar || fail "groupadd"; fi
if [ "$BASE" = /var/lib ]; then unset PROGRAMDATA; else export PROGRAMDATA=$BASE; fi
data=$BASE/Quillon/Stendar
umask "$MASK"
mkdir -p "$data"
printf '[Settings]\r\nPort=%s\r\nAutoRegister=1\r\n' "$PORT" > "$data/Stendar4.ini"
setpriv --pdeathsig KILL "$P" 2> "$T/root-run.txt" &
pid=$!
for i in $(seq 300); do grep -q "Listening on port" "$T/root-run.txt" && break; sleep 0.1; done
curl -s -m 10 -H 'Content-Type: application/json' \
  -d '{"cmd":"checkin","appid":"T1","client":"android","ver":"4.2.5"}' "http://127.0.0.1:$PORT/" \
  >> "$R" || fail "no answer from the run as root"
echo >> "$R"
kill "-$STOP" "$pid"
wait "$pid"
STENDAR_SYSTEMD_ROOT=$T/units STENDAR_SYSTEMCTL=$T/no-systemctl \
  STENDAR_USERADD=$(command -v useradd) "$P" /install >> "$R" 2>&1 || fail "/install"
echo "--- data folder" >> "$R"
stat -c "%a %U:%G %F Quillon" "$BASE/Quillon" >> "$R"
cd "$data" && find . -printf '%m %u:%g %y %p\n' | sort >> "$R"
echo "--- service" >> "$R"
umask 0007
exec setpriv --reuid=stendar --regid=stendar --init-groups --pdeathsig KILL "$P"
)";

}  // namespace

// A data folder left by the administrator's first run as root (the folder
// tree root's, 755 or 700, the database and its journal 644 or 600), then
// "/install": the service, as its account, registers a new terminal. With
// PROGRAMDATA and a group "stendar" already there, and below /var/lib.
TEST(Program, AfterARunAsRootTheInstalledServiceWritesItsDataFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace and useradd";
  struct Case {
    bool programData;
    const char* group;
    const char* umask;
    const char* stop;
  } cases[] = {{true, "group", "022", "TERM"}, {false, "", "077", "KILL"}};
  for (const Case& c : cases) {
    TempDir dir;
    chmod(dir.path().c_str(), 0755);  // the account passes on to PROGRAMDATA
    const int port = FreePort();
    const std::string base = c.programData ? dir / "pd" : "/var/lib";
    Program p(dir,
              {"--mount", "--propagation", "private", "setpriv", "--pdeathsig", "KILL", "bash",
               "-c", kFirstDay, "first-day", dir.path(), kProgram, std::to_string(port), base,
               c.group, c.umask, c.stop},
              {}, "/usr/bin/unshare");
    const std::string listening = "Listening on port " + std::to_string(port);
    for (int i = 0; i < 600 && p.Err().find(listening) == std::string::npos &&
                    dir.Read("report").find("SKIP: ") == std::string::npos &&
                    dir.Read("report").find("FAILED: ") == std::string::npos;
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string report = dir.Read("report");
    if (report.find("SKIP: ") != std::string::npos) GTEST_SKIP() << report;
    ASSERT_NE(p.Err().find(listening), std::string::npos) << report << p.Err();
    const std::string data = base + "/Quillon/Stendar";
    EXPECT_NE(report.find("{\"status\":\"ok\",\"error\":\"\"}\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Account created: stendar\n"), std::string::npos) << report;
    EXPECT_NE(report.find(
                  "Data folder given to stendar:stendar (folders 2770, files 660): " + data + "\n"),
              std::string::npos)
        << report;
    // Every folder 2770 and every file 660, the database's journal too
    // (left by the run), all the account's.
    const std::string listed = report.substr(report.find("--- data folder\n"));
    EXPECT_NE(listed.find("755 root:root directory Quillon\n"), std::string::npos) << listed;
    size_t folders = 0, files = 0;
    std::istringstream lines(listed.substr(listed.find("Quillon\n") + 8));
    for (std::string line; std::getline(lines, line) && line != "--- service";) {
      std::string mode, owner, type;
      std::istringstream(line) >> mode >> owner >> type;
      (type == "d" ? folders : files)++;
      EXPECT_EQ(mode + " " + owner, type == "d" ? "2770 stendar:stendar" : "660 stendar:stendar")
          << line;
    }
    EXPECT_GE(folders, 5u) << listed;  // the folder, Apps, Clients, Clients/T1, Uploads
    EXPECT_GE(files, 2u) << listed;    // Stendar4.ini, clients.abs
    // The -wal stays whatever ended the run: emptied by a stop, holding
    // pages after a kill.
    EXPECT_NE(listed.find("clients.abs-wal"), std::string::npos) << listed;
    // A terminal never seen before checks in with the service as its account.
    EXPECT_EQ(testing_support::HttpPost(port,
                                        "{\"cmd\":\"checkin\",\"appid\":\"T2\",\"client\":"
                                        "\"android\",\"ver\":\"4.2.5\"}")
                  .body,
              "{\"status\":\"ok\",\"error\":\"\"}")
        << p.Err();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.Err();
  }
}

// "/install" over a data folder whose database has a second name (a backup
// made with ln) would leave the database root's and the service unable to
// write it: it refuses, exit status 1 and the reason, and writes no unit.
// The account stendar is the test's own, in a private mount namespace.
TEST(Program, InstallRefusesADatabaseItWouldLeaveUnwritable) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  TempDir dir;
  const std::string data = dir / "pd/Quillon/Stendar";
  dir.Write("pd/Quillon/Stendar/clients.abs", "");
  ASSERT_EQ(link((data + "/clients.abs").c_str(), (data + "/clients.abs.bak").c_str()), 0);
  const std::string passwd = dir.Write("passwd", testing_support::WithServiceAccount("passwd"));
  const std::string group = dir.Write("group", testing_support::WithServiceAccount("group"));
  Program p(dir,
            {"--mount", "--propagation", "private", "bash", "-c",
             "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/group && "
             "exec \"$3\" /install",
             "install", passwd, group, kProgram},
            {"STENDAR_SYSTEMD_ROOT=" + (dir / "units"), "STENDAR_SYSTEMCTL=" + (dir / "none"),
             "PROGRAMDATA=" + (dir / "pd")},
            "/usr/bin/unshare");
  EXPECT_EQ(p.Wait(), 1) << p.Out() << p.Err();
  EXPECT_EQ(p.Out(), "");
  EXPECT_EQ(p.Err(), "Not installed: " + data +
                         "/clients.abs has other names too (a hard link), so \"/install\" left it "
                         "as it is, and the service could not write it.\nMake it a plain file of "
                         "one name (remove the link, or the file's other names: keep a backup as a "
                         "copy, cp -p), then run /install again.\n");
  EXPECT_FALSE(fs::exists(dir / "units/StendarSrv.service"));
}

TEST(Program, SigtermEndsItWithinSecondsWhateverClientsDo) {
  TempDir dir;
  std::unique_ptr<Program> p;
  const int port = StartOnFreePort(dir, p);
  std::vector<int> clients;
  auto send = [](int c, const std::string& bytes) {
    ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  };
  for (int i = 0; i < 200; ++i) {  // heads trickling in
    clients.push_back(Connect(port));
    send(clients.back(), "POST / HTTP/1.1\r\nHo");
  }
  clients.push_back(Connect(port));  // a body that never comes
  send(clients.back(), "POST / HTTP/1.1\r\nContent-Length: 9999\r\n\r\n{");
  for (int i = 0; i < 5; ++i)
    for (int c : clients) send(c, "x");
  const auto start = std::chrono::steady_clock::now();
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0) << p->Err();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  for (int c : clients) close(c);
}

TEST(Program, AHugeRequestStaysWithinItsMemoryBound) {
  TempDir dir;
  std::unique_ptr<Program> p;
  // Freed memory is given back at once, so the peak shows what a request holds.
  const int port = StartOnFreePort(dir, p, {"ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=0"});
  ASSERT_EQ(testing_support::HttpPost(port, "{\"cmd\":\"ping\"}").body,
            "{\"ok\":\"1\",\"error\":\"\"}");
  std::string body = "{\"cmd\":\"ping\",\"x\":[0";
  body.reserve(20000100);
  for (int i = 1; i < 10000000; ++i) body += ",0";
  body += "]}";
  const size_t before = PeakMemory(p->Pid());
  ASSERT_GT(before, 0u);
  EXPECT_EQ(testing_support::HttpPost(port, body).body, "{\"ok\":\"1\",\"error\":\"\"}");
  const size_t grown = PeakMemory(p->Pid()) - before;
  std::cout << "a " << body.size() / 1000000 << " MB request raised the peak by " << grown / 1000000
            << " MB" << std::endl;
  EXPECT_LT(grown, 4 * body.size());
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0);
}

// An error echoes at most the start of a value, in its answer and in its
// log line, and holds no more memory for it than reading the request does.
TEST(Program, AnErrorEchoesABoundedPartOfAValue) {
  // The peak memory a fresh server adds for one request, and its answer.
  auto peakOf = [](const std::string& body, std::string& answer, std::string& log) {
    TempDir dir;
    std::unique_ptr<Program> p;
    const int port = StartOnFreePort(dir, p, {"ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=0"});
    const size_t before = PeakMemory(p->Pid());
    EXPECT_GT(before, 0u);
    answer = testing_support::HttpPost(port, body).body;
    const size_t grown = PeakMemory(p->Pid()) - before;
    log = dir.Read("pd/Quillon/Stendar/log.txt");
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(), 0);
    return grown;
  };
  struct Case {
    char fill;
    const char* shown;  // how the answer shows `per` characters of the value
    size_t per;
  } cases[] = {{'x', "x", 1}, {'\r', "\\r\\n", 2}};
  for (const Case& c : cases) {
    const std::string value(16 << 20, c.fill);
    // A bare CR is read as a line break (CR LF): the value has twice as many
    // characters, and the decoded text is twice the body.
    const size_t chars = value.size() * c.per;
    std::string answer, log;
    const size_t read = peakOf("{\"cmd\":\"ping\",\"x\":\"" + value + "\"}", answer, log);
    EXPECT_EQ(answer, "{\"ok\":\"1\",\"error\":\"\"}");
    const std::string body = "{\"cmd\":\"" + value + "\"}";
    const size_t echoed = peakOf(body, answer, log);
    std::string start;
    for (size_t i = 0; i < 1000 / c.per; ++i) start += c.shown;
    EXPECT_EQ(answer, "{\"error\":\"Unknown command " + start + "... (" + std::to_string(chars) +
                          " characters)\"}")
        << answer.substr(0, 200);
    EXPECT_LT(log.size(), 3000u) << log.substr(0, 200);
    std::cout << "a " << body.size() / 1000000 << " MB request raised the peak by "
              << read / 1000000 << " MB, with its value echoed by " << echoed / 1000000 << " MB"
              << std::endl;
    EXPECT_LT(echoed, read + read / 10 + (4 << 20));
    EXPECT_LT(echoed, 4 * body.size() * c.per);
  }
}

TEST(Program, AStopEndsEvenWhileARequestWaitsOnALockedDatabase) {
  TempDir dir;
  std::unique_ptr<Program> p;
  const int port = StartOnFreePort(dir, p);
  const std::string data = dir / "pd/Quillon/Stendar/";
  dir.Write("pd/Quillon/Stendar/Stendar4.ini",
            "[Settings]\r\nPort=" + std::to_string(port) + "\r\nAutoRegister=1\r\n");
  // Another program holds the write lock on clients.abs.
  const std::string marker = dir / "locked";
  FILE* holder = popen(("sqlite3 '" + data + "clients.abs'").c_str(), "w");
  ASSERT_NE(holder, nullptr);
  fputs(("BEGIN EXCLUSIVE;\n.system touch '" + marker + "'\n").c_str(), holder);
  fflush(holder);
  for (int i = 0; i < 500 && !fs::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(marker));
  // A terminal's first contact waits on that lock when the stop comes.
  int status = -1;
  std::thread terminal([&] {
    auto r = testing_support::HttpPost(port,
                                       "{\"cmd\":\"checkin\",\"appid\":\"T1\",\"client\":"
                                       "\"android\",\"ver\":\"4.2.5\"}");
    status = r.status;
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto start = std::chrono::steady_clock::now();
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(p->Err().find("Requests still running after 3000 ms: the service ends without them"),
            std::string::npos)
      << p->Err();
  terminal.join();
  EXPECT_EQ(status, 0);  // no answer rather than a false one
  fputs("COMMIT;\n.quit\n", holder);
  pclose(holder);
}
