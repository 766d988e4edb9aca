#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/os/SystemdUnit.h"
#include "platform/files/TextFile.h"
#include "platform/files/TreeOwner.h"
#include "tests/support/AsUser.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"

using namespace systemd;
using platform::ReadFileBytes;
using platform::WriteFileBytes;
using testing_support::TempDir;

TEST(SystemdUnit, UnitTextRunsTheProgramAsExecService) {
  std::string text = UnitText("Quillon Stendar", "/opt/st/Stendar4");
  EXPECT_NE(text.find("Description=Quillon Stendar\n"), std::string::npos);
  EXPECT_NE(text.find("Type=exec\n"), std::string::npos);
  EXPECT_NE(text.find("LimitNOFILE=65536\n"), std::string::npos);  // a descriptor per connection
  EXPECT_NE(text.find("ExecStart=/opt/st/Stendar4\n"), std::string::npos);
  EXPECT_NE(UnitText("d", "/a b/100%/x").find("ExecStart=\"/a b/100%%/x\"\n"), std::string::npos);
  // "$" would name an environment variable: it stands doubled.
  EXPECT_NE(UnitText("d", "/opt/$HOME/x").find("ExecStart=/opt/$$HOME/x\n"), std::string::npos);
}

TEST(SystemdUnit, InstallsWithoutSystemctlAndUninstalls) {
  TempDir root;
  TUnitPlace place{root.path() + "etc/systemd/system", root.path() + "no-systemctl", ""};
  auto r = InstallUnit(place, "StendarSrv", "Quillon Stendar", "/usr/bin/Stendar4");
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_NE(r.message.find("not enabled"), std::string::npos);
  std::string unit = place.unitDir + "/StendarSrv.service";
  EXPECT_EQ(ReadFileBytes(unit), UnitText("Quillon Stendar", "/usr/bin/Stendar4"));
  r = UninstallUnit(place, "StendarSrv");
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_FALSE(std::filesystem::exists(unit));
  EXPECT_FALSE(UninstallUnit(place, "StendarSrv").ok);
}

TEST(SystemdUnit, EnablesThroughSystemctl) {
  TempDir root;
  std::string log = root.path() + "calls";
  std::string fake = root.path() + "systemctl";
  WriteFileBytes(fake, "#!/bin/sh\necho \"$@\" >> '" + log + "'\n");
  chmod(fake.c_str(), 0755);
  TUnitPlace place{root.path() + "units", fake, ""};
  EXPECT_TRUE(InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x").ok);
  EXPECT_TRUE(UninstallUnit(place, "StendarSrv").ok);
  EXPECT_EQ(ReadFileBytes(log),
            "daemon-reload\nenable StendarSrv.service\nstop StendarSrv.service\n"
            "disable StendarSrv.service\ndaemon-reload\n");
  WriteFileBytes(fake, "#!/bin/sh\nexit 1\n");
  EXPECT_FALSE(InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x").ok);
}

TEST(SystemdUnit, UninstallStopsTheServiceFirstAndKeepsAUnitItCannotStop) {
  TempDir root;
  const std::string fake = root.path() + "systemctl";
  TUnitPlace place{root.path() + "units", fake, ""};
  const std::string unit = place.unitDir + "/StendarSrv.service";
  struct Case {
    std::string script;
    bool removed;
  } cases[] = {
      // Not loaded by systemd (status 5): nothing runs, the file goes.
      {"[ \"$1\" = stop ] && { echo 'Unit StendarSrv.service not loaded.' >&2; exit 5; }\n", true},
      {"[ \"$1\" = stop ] && { echo 'Access denied' >&2; exit 4; }\n", false},
  };
  for (const Case& c : cases) {
    WriteFileBytes(fake, "#!/bin/sh\n" + c.script + "exit 0\n");
    chmod(fake.c_str(), 0755);
    ASSERT_TRUE(InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x").ok);
    const auto r = UninstallUnit(place, "StendarSrv");
    EXPECT_EQ(r.ok, c.removed) << r.message;
    EXPECT_EQ(std::filesystem::exists(unit), !c.removed);
    if (!c.removed) {
      EXPECT_EQ(r.message,
                "systemctl could not stop StendarSrv.service: Access denied\n"
                "The unit stays: " +
                    unit);
    }
  }
}

TEST(SystemdUnit, ARestartOutlastsAFailureForAsLongAsItLasts) {
  const std::string text = UnitText("Quillon Stendar", "/x");
  // A start limit would leave the service failed for good after a few quick
  // failures (a port held by another program).
  const size_t unit = text.find("[Unit]\n"), service = text.find("[Service]\n");
  const size_t noLimit = text.find("\nStartLimitIntervalSec=0\n");
  EXPECT_TRUE(unit < noLimit && noLimit < service) << text;
  EXPECT_NE(text.find("\nRestart=on-failure\nRestartSec=5\n"), std::string::npos) << text;
}

TEST(SystemdUnit, InstallRefusesAPlaceTheSandboxHidesOrCloses) {
  TempDir root;
  TUnitPlace place{root.path() + "units", "", ""};
  const std::string unit = place.unitDir + "/StendarSrv.service";
  const std::string program = "Copy the program to a folder every user may pass";
  const std::string data = "Set PROGRAMDATA to a folder every user may pass";
  struct Case {
    std::string exec, dataFolder, said, todo;
  } cases[] = {
      {"/home/al/st/build/release/bin/Stendar4", "/var/lib/Quillon/Stendar/",
       "the program /home/al/st/build/release/bin/Stendar4 is in a folder the service's sandbox "
       "hides (ProtectHome=)",
       program},
      {"/root/Stendar4", "", "(ProtectHome=)", program},
      {"/run/user/1000/Stendar4", "", "(ProtectHome=)", program},
      {"/tmp/x/Stendar4", "", "(PrivateTmp=)", program},
      {"/var/tmp/Stendar4", "", "(PrivateTmp=)", program},
      {"/opt/Stendar4", "/home/al/run/Quillon/Stendar/",
       "the data folder /home/al/run/Quillon/Stendar is in a folder the service's sandbox hides "
       "(ProtectHome=)",
       data},
  };
  for (const Case& c : cases) {
    const auto r = InstallUnit(place, "StendarSrv", "Quillon Stendar", c.exec,
                               {"stendar-no-such-account", c.dataFolder, ""});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind("Not installed: ", 0), 0u) << r.message;
    EXPECT_NE(r.message.find(c.said + ", so the service could not start.\n" + c.todo),
              std::string::npos)
        << r.message;
    EXPECT_FALSE(std::filesystem::exists(unit));
  }
  // Look-alikes stay visible; with the checks off (a trial unit folder) the
  // place is not judged.
  for (const char* visible : {"/homes/x", "/tmpfs/x", "/srv/tmp/x", "/opt/home"})
    EXPECT_EQ(SandboxHides(visible), "") << visible;
  EXPECT_EQ(SandboxHides("/srv/../home/x"), "ProtectHome=");
  place.checkPlaces = false;
  EXPECT_TRUE(InstallUnit(place, "StendarSrv", "Quillon Stendar", "/tmp/x/Stendar4").ok);

  // A folder on the way that the account may not pass (mkdtemp's own is one).
  EXPECT_EQ(ClosedTo(root.path() + "x", "stendar-no-such-account") + "/", root.path());
  chmod(root.path().c_str(), 0755);
  const std::string closed = root.MakeDir("closed");
  const std::string exec = root.Write("closed/bin/Stendar4", "");
  chmod(exec.c_str(), 0755);
  chmod(closed.c_str(), 0700);
  EXPECT_EQ(ClosedTo(exec, "stendar-no-such-account"), closed);
  EXPECT_EQ(ClosedTo(exec, "root"), "");
  chmod(closed.c_str(), 0755);
  EXPECT_EQ(ClosedTo(exec, "stendar-no-such-account"), "");
  chmod(exec.c_str(), 0700);
  EXPECT_EQ(ClosedTo(exec, "stendar-no-such-account"), exec);
}

TEST(SystemdUnit, InstallCreatesAMovedDataFolderForTheAccount) {
  TempDir root;
  const passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  TUnitPlace place{root.path() + "units", "", ""};
  place.checkPlaces = false;  // the temporary folder may be one the sandbox hides
  const std::string data = root.path() + "pd/Quillon/Stendar";
  auto r = InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x",
                       {me->pw_name, data + "/", "PROGRAMDATA=" + root.path() + "pd"});
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_NE(r.message.find("Data folder created: " + data + "\n"), std::string::npos) << r.message;
  struct stat st {};
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  EXPECT_EQ(st.st_uid, me->pw_uid);
  EXPECT_EQ(st.st_gid, me->pw_gid);
  ASSERT_EQ(stat((root.path() + "pd/Quillon").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // A folder that is there is made the account's again.
  chmod(data.c_str(), 0750);
  r = InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x", {me->pw_name, data + "/", ""});
  const std::string owner = std::string(me->pw_name) + ":" + me->pw_name;
  EXPECT_NE(r.message.find("Data folder given to " + owner + " (folders 2770, files 660): " + data +
                           "\n"),
            std::string::npos)
      << r.message;
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
}

TEST(SystemdUnit, TheServiceRunsSandboxedAsItsOwnAccount) {
  struct Case {
    std::string dataFolder, environment, expected, absent;
  } cases[] = {
      {"/var/lib/Quillon/Stendar/", "", "StateDirectory=Quillon/Stendar\nStateDirectoryMode=2770\n",
       "ReadWritePaths="},
      {"/srv/p d/Quillon/Stendar/", "PROGRAMDATA=/srv/p d",
       "Environment=\"PROGRAMDATA=/srv/p d\"\nReadWritePaths=\"/srv/p d/Quillon/Stendar\"\n",
       "StateDirectory="},
  };
  for (const Case& c : cases) {
    const std::string text =
        UnitText("Quillon Stendar", "/usr/bin/Stendar4", {"stendar", c.dataFolder, c.environment});
    for (const std::string& line :
         {std::string("User=stendar\nGroup=stendar\nUMask=0007\n"),
          std::string("ProtectSystem=strict\n"), std::string("NoNewPrivileges=true\n"),
          std::string("PrivateTmp=true\n"), c.expected})
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
  }
  // Without an account nothing says User=.
  EXPECT_EQ(UnitText("d", "/x").find("User="), std::string::npos);
}

TEST(SystemdUnit, InstallCreatesTheAccountAndPassesOnSystemctlsReason) {
  TempDir root;
  const std::string calls = root.path() + "calls";
  const std::string useradd = root.path() + "useradd";
  const std::string systemctl = root.path() + "systemctl";
  WriteFileBytes(useradd, "#!/bin/sh\necho useradd \"$@\" >> '" + calls + "'\n");
  WriteFileBytes(systemctl,
                 "#!/bin/sh\necho \"Failed to connect to bus: No medium found\" >&2\n"
                 "exit 1\n");
  chmod(useradd.c_str(), 0755);
  chmod(systemctl.c_str(), 0755);
  TUnitPlace place{root.path() + "units", systemctl, useradd};
  const TServiceSandbox sandbox{"stendar-no-such-account", "/var/lib/Quillon/Stendar/", ""};
  auto r = InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x", sandbox);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("systemctl could not enable StendarSrv.service: Failed to connect to "
                           "bus: No medium found"),
            std::string::npos)
      << r.message;
  EXPECT_EQ(ReadFileBytes(calls),
            "useradd --system --user-group --no-create-home --home-dir /nonexistent --shell "
            "/usr/sbin/nologin stendar-no-such-account\n");
  // An account that exists is left alone; a failing useradd stops the install.
  WriteFileBytes(useradd, "#!/bin/sh\necho \"useradd: cannot lock /etc/passwd\" >&2\nexit 1\n");
  r = InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x", {"root", "", ""});
  EXPECT_EQ(r.message.find("useradd"), std::string::npos) << r.message;
  r = InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x", sandbox);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message,
            "useradd could not create the account stendar-no-such-account: useradd: cannot lock "
            "/etc/passwd");
}

namespace {

// An account other than root with a group of its name, to give folders to.
std::string OtherAccount() {
  for (const char* name : {"daemon", "bin", "sys", "nobody"}) {
    const passwd* pw = getpwnam(name);
    if (pw != nullptr && pw->pw_uid != 0 && getgrnam(name) != nullptr) return name;
  }
  return "";
}

// "<mode> <user>:<group>" of an entry, links not followed: "2770 daemon:daemon".
std::string StateOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "missing";
  const passwd* pw = getpwuid(st.st_uid);
  const std::string user = pw ? pw->pw_name : std::to_string(st.st_uid);
  const group* gr = getgrgid(st.st_gid);
  char mode[16];
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
  return std::string(mode) + " " + user + ":" + (gr ? gr->gr_name : std::to_string(st.st_gid));
}

// A data folder as a run of the service as root leaves it (root's umask
// 022, or 077): the folder tree 755 (700), the database and its journal 644
// (600), all root's. Below `base`; returns the data folder.
std::string RootRunLeftover(const std::string& base, mode_t umask) {
  const std::string data = base + "/Quillon/Stendar";
  for (const char* folder : {"/Quillon", "/Quillon/Stendar", "/Quillon/Stendar/Apps",
                             "/Quillon/Stendar/Clients", "/Quillon/Stendar/Uploads"}) {
    mkdir((base + folder).c_str(), 0777);
    chmod((base + folder).c_str(), 0777 & ~umask);
  }
  for (const char* file : {"/clients.abs", "/clients.abs-wal", "/clients.abs-shm", "/log.txt"}) {
    WriteFileBytes(data + file, "");
    chmod((data + file).c_str(), 0666 & ~umask);
  }
  return data;
}

}  // namespace

// "/install" makes a data folder it finds the service's: with PROGRAMDATA
// (ReadWritePaths=) as below /var/lib, where systemd's StateDirectory= would
// give the owner but keep the modes, so the console's users could only read.
TEST(SystemdUnit, InstallTakesOverADataFolderLeftByARootRun) {
  if (!testing_support::CanMount()) GTEST_SKIP() << testing_support::kNeedsMounts;
  const std::string account = OtherAccount();
  if (account.empty()) GTEST_SKIP() << "no account with a group of its name besides root";
  TempDir tmp;
  struct Case {
    std::string base;
    mode_t umask;
  } cases[] = {{tmp.MakeDir("pd"), 022}, {"/var/lib", 022}, {"/var/lib", 077}};
  for (const Case& c : cases) {
    const int status = testing_support::InPrivateMounts([&] {
      // A /var/lib of the test's own.
      if (!testing_support::MountTmpfs("/var/lib")) return 2;
      const std::string data = RootRunLeftover(c.base, c.umask);
      TUnitPlace place{tmp.path() + "units", "", ""};
      place.checkPlaces = false;
      const auto r = InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x",
                                 {account, data + "/", "", c.base});
      EXPECT_TRUE(r.ok) << r.message;
      const std::string owner = account + ":" + account;
      EXPECT_NE(r.message.find("Data folder given to " + owner +
                               " (folders 2770, files 660): " + data + "\n"),
                std::string::npos)
          << r.message;
      for (const char* folder : {"", "/Apps", "/Clients", "/Uploads"})
        EXPECT_EQ(StateOf(data + folder), "2770 " + owner) << c.base << folder;
      for (const char* file : {"/clients.abs", "/clients.abs-wal", "/clients.abs-shm", "/log.txt"})
        EXPECT_EQ(StateOf(data + file), "660 " + owner) << c.base << file;
      // The folder on the way stays root's, opened where it was closed.
      EXPECT_EQ(StateOf(c.base + "/Quillon"), "755 root:root") << c.base;
      EXPECT_EQ(r.message.find("Folder opened") != std::string::npos, c.umask == 077) << r.message;
      return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << c.base << " " << c.umask;
  }
}

// A data folder the install cannot give to the account is refused with the
// reason and what to do, before any unit is written or enabled.
TEST(SystemdUnit, InstallRefusesADataFolderItCannotGive) {
  if (!testing_support::CanMount()) GTEST_SKIP() << testing_support::kNeedsMounts;
  const std::string account = OtherAccount();
  if (account.empty()) GTEST_SKIP() << "no account with a group of its name besides root";
  TempDir tmp;
  const std::string systemctl = tmp.Write("systemctl", "#!/bin/sh\nexit 0\n");
  chmod(systemctl.c_str(), 0755);
  TUnitPlace place{tmp.path() + "units", systemctl, ""};
  place.checkPlaces = false;
  const std::string unit = place.unitDir + "/StendarSrv.service";
  const std::string base = tmp.MakeDir("pd");
  const std::string data = RootRunLeftover(base, 022);
  tmp.MakeDir("elsewhere");
  const int status = testing_support::InPrivateMounts([&] {
    if (!testing_support::MountReadOnly(data)) return 2;
    auto r =
        InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x", {account, data + "/", "", base});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Not installed: the data folder " + data +
                             " cannot be given to the account " + account + ": " + data +
                             ": Read-only file system, so the service could not write it.\n"
                             "Set PROGRAMDATA to a folder on a file system that keeps owners and "
                             "rights (such as ext4), or mount this one so that the account may "
                             "write it (for vfat: uid=, gid= and umask=0007), then run /install "
                             "again.");
    EXPECT_FALSE(std::filesystem::exists(unit));
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
  // A data folder that is a link is not followed to where it leads.
  std::filesystem::remove_all(base + "/Quillon");
  tmp.MakeDir("pd/Quillon");
  ASSERT_EQ(symlink((tmp / "elsewhere").c_str(), data.c_str()), 0);
  const std::string before = StateOf(tmp / "elsewhere");
  auto r =
      InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x", {account, data + "/", "", base});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message,
            "Not installed: " + data +
                " is a symbolic link, which \"/install\" does not follow below " + base +
                ".\nSet PROGRAMDATA to the folder it leads to, then run /install again.");
  EXPECT_EQ(StateOf(tmp / "elsewhere"), before);
  EXPECT_FALSE(std::filesystem::exists(unit));
}

// A control character would add lines to the unit, and a relative data
// folder means another folder to the service than to the console.
TEST(SystemdUnit, InstallRefusesPathsTheUnitCannotHold) {
  TempDir root;
  TUnitPlace place{root.path() + "units", "", ""};
  place.checkPlaces = false;
  const std::string program = "Move the program to a path without control characters";
  const std::string data = "Set PROGRAMDATA to an absolute path without control characters";
  struct Case {
    std::string exec, dataFolder, said, todo;
  } cases[] = {
      {"/opt/a\nExecStartPre=/bin/sh/Stendar4", "",
       "the program's path \"/opt/a\\nExecStartPre=/bin/sh/Stendar4\" holds a control character, "
       "which a unit file cannot hold",
       program},
      {"/opt/Stendar4", "/srv/a\rb/Quillon/Stendar/",
       "the data folder \"/srv/a\\rb/Quillon/Stendar\" holds a control character, which a unit "
       "file cannot hold",
       data},
      {"/opt/Stendar4", "/srv/\x7F/Quillon/Stendar/", "\"/srv/\\x7F/Quillon/Stendar\"", data},
      {"/opt/Stendar4", "pd/Quillon/Stendar/",
       "the data folder \"pd/Quillon/Stendar\" is not an absolute path, which the unit needs",
       data},
  };
  for (const Case& c : cases) {
    const auto r = InstallUnit(place, "StendarSrv", "Quillon Stendar", c.exec,
                               {"", c.dataFolder, "PROGRAMDATA=x"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind("Not installed: ", 0), 0u) << r.message;
    EXPECT_NE(r.message.find(c.said), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(".\n" + c.todo), std::string::npos) << r.message;
    EXPECT_FALSE(std::filesystem::exists(place.unitDir + "/StendarSrv.service"));
  }
}

// useradd --user-group refuses a name whose group exists: the account then
// joins that group. Without useradd there is no account, and no install.
TEST(SystemdUnit, InstallMakesTheAccountInTheGroupOfItsNameOrRefuses) {
  std::string name;
  for (const char* candidate : {"adm", "staff", "users", "tty", "disk"})
    if (getgrnam(candidate) != nullptr && getpwnam(candidate) == nullptr) {
      name = candidate;
      break;
    }
  if (name.empty()) GTEST_SKIP() << "no group without an account of its name";
  TempDir root;
  const std::string calls = root.path() + "calls";
  const std::string useradd = root.Write("useradd", "#!/bin/sh\necho \"$@\" >> '" + calls + "'\n");
  chmod(useradd.c_str(), 0755);
  TUnitPlace place{root.path() + "units", "", useradd};
  const std::string unit = place.unitDir + "/StendarSrv.service";
  EXPECT_TRUE(InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x", {name, "", ""}).ok);
  EXPECT_EQ(ReadFileBytes(calls), "--system --gid " + name +
                                      " --no-create-home --home-dir /nonexistent --shell "
                                      "/usr/sbin/nologin " +
                                      name + "\n");
  std::filesystem::remove(unit);
  place.useradd = root.path() + "no-useradd";
  const auto r = InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x",
                             {"stendar-no-such-account", "", ""});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Not installed: useradd (" + place.useradd +
                           ") is not available, so the account stendar-no-such-account could not "
                           "be created and the service could not start.\nInstall the package "
                           "passwd (apt install passwd), or create the account (useradd --system "
                           "--user-group stendar-no-such-account), then run /install again.");
  EXPECT_FALSE(std::filesystem::exists(unit));
}

// The unit file is made anew beside its place, 0644 whatever the umask: a
// temporary file left there, or a link in its place, is replaced, never
// written through.
TEST(SystemdUnit, TheUnitFileIsWrittenWholeAndNeverThroughALink) {
  TempDir root;
  TUnitPlace place{root.path() + "units", "", ""};
  const std::string unit = place.unitDir + "/StendarSrv.service";
  const std::string victim = root.Write("victim", "keep");
  std::filesystem::create_directories(place.unitDir);
  for (bool link : {true, false}) {
    if (link)
      ASSERT_EQ(symlink(victim.c_str(), (unit + ".tmp").c_str()), 0);
    else
      WriteFileBytes(unit + ".tmp", "left by an install that broke off");
    const mode_t old = umask(077);
    const auto r = InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x");
    umask(old);
    EXPECT_TRUE(r.ok) << r.message;
    struct stat st {};
    ASSERT_EQ(lstat(unit.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadFileBytes(unit), UnitText("Quillon Stendar", "/x"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(unit + ".tmp")));
    EXPECT_EQ(ReadFileBytes(victim), "keep");
  }
}

namespace {

using testing_support::kServiceUser;
using testing_support::kSharedGroup;
using testing_support::SetModified;

// In a private mount namespace: an account "stendar" of the test's own (the
// ids of kServiceUser, its group kSharedGroup), in an /etc/passwd and an
// /etc/group bound over the machine's, which never sees them.
bool OwnServiceAccount(const TempDir& tmp) {
  for (const std::string file : {"passwd", "group"}) {
    const std::string own = tmp.Write("etc-" + file, testing_support::WithServiceAccount(file));
    if (mount(own.c_str(), ("/etc/" + file).c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  }
  const passwd* pw = getpwnam("stendar");
  return pw != nullptr && pw->pw_uid == kServiceUser.uid;
}

// The data folder below `base` as an install left it: Quillon root's (0755),
// the folder tree and its files the account's (2770 and 660).
std::string InstalledDataFolder(const std::string& base) {
  const std::string data = base + "/Quillon/Stendar";
  mkdir((base + "/Quillon").c_str(), 0755);
  for (const char* folder : {"", "/Clients", "/Clients/T1"}) {
    mkdir((data + folder).c_str(), 0770);
    chown((data + folder).c_str(), kServiceUser.uid, kSharedGroup);
    chmod((data + folder).c_str(), 02770);
  }
  for (const char* file : {"/clients.abs", "/Stendar4.ini", "/Clients/T1/log.txt"}) {
    WriteFileBytes(data + file, "x");
    chown((data + file).c_str(), kServiceUser.uid, kSharedGroup);
    chmod((data + file).c_str(), 0660);
  }
  return data;
}

// A process that repeats `step` until it is ended, as `user` (root when
// null); it dies with the process that made it.
class Racer {
 public:
  Racer(const testing_support::TUser* user, const std::function<void()>& step) {
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (user != nullptr) {
      const std::vector<gid_t> groups(user->groups);
      if (setgroups(groups.size(), groups.data()) != 0 || setgid(user->gid) != 0 ||
          setuid(user->uid) != 0)
        _exit(98);
    }
    for (;;) step();
  }
  ~Racer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Racer(const Racer&) = delete;
  Racer& operator=(const Racer&) = delete;

 private:
  pid_t pid_ = -1;
};

// Links `file` into the folder under a few names and removes them again.
std::function<void()> LinkInAndOut(const std::string& file, const std::string& folder) {
  return [=] {
    for (int i = 0; i < 4; ++i) link(file.c_str(), (folder + "/x" + std::to_string(i)).c_str());
    for (int i = 0; i < 4; ++i) unlink((folder + "/x" + std::to_string(i)).c_str());
  };
}

// Every plain file below the folder whose bytes are `bytes`.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& bytes) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file() && !e.is_symlink() && ReadFileBytes(e.path().string()) == bytes)
      found.push_back(e.path().string());
  return found;
}

}  // namespace

// A re-install over a data folder the account writes: the account links a
// file from elsewhere into it and removes the name again, over and over,
// while root takes the folder over. The file elsewhere never changes owner
// or mode: a file in a folder the account writes is given as a copy.
// First the account itself, with a file it may link (root's, 0666); then a
// root-only file (0600) linked by a second process standing in for the
// account as fs.protected_hardlinks=0 would let it (the setting is the
// whole machine's, so it is not changed here: the take-over is told it is
// off, and the linking is done as root).
TEST(SystemdUnit, ATakeOverNeverChangesAFileLinkedInFromElsewhere) {
  if (!testing_support::CanMount()) GTEST_SKIP() << testing_support::kNeedsMounts;
  TempDir tmp;
  chmod(tmp.path().c_str(), 0755);
  struct Case {
    const char* what;
    mode_t mode;
    bool linkedAsRoot;
  } cases[] = {{"a file the account may link", 0666, false},
               {"a root-only file, hard links unprotected", 0600, true}};
  for (const Case& c : cases) {
    const int status = testing_support::InPrivateMounts([&] {
      if (!OwnServiceAccount(tmp)) return 2;
      const std::string base = tmp.MakeDir(std::string("pd-") + (c.linkedAsRoot ? "1" : "0"));
      chmod(base.c_str(), 0755);
      const std::string data = InstalledDataFolder(base);
      const std::string outside = tmp.Write(std::string("outside-") + c.what, "not the service's");
      chmod(outside.c_str(), c.mode);
      const std::string before = StateOf(outside);
      platform::OverrideHardlinksProtected(c.linkedAsRoot ? 0 : -1);
      size_t refused = 0;
      {
        Racer racer(c.linkedAsRoot ? nullptr : &kServiceUser,
                    LinkInAndOut(outside, data + "/Clients/T1"));
        for (int run = 0; run < 3000 && StateOf(outside) == before; ++run) {
          const auto r = TakeOverDataFolder({"stendar", data + "/", "", base});
          if (!r.ok) {
            ++refused;
            EXPECT_NE(r.message.find("sysctl fs.protected_hardlinks=1"), std::string::npos)
                << r.message;
          }
        }
      }
      platform::OverrideHardlinksProtected(-1);
      EXPECT_EQ(StateOf(outside), before) << c.what;
      EXPECT_EQ(ReadFileBytes(outside), "not the service's");
      // Its bytes never reached the account: a copy was made only of what the
      // account could read anyway.
      for (int i = 0; i < 4; ++i) unlink((data + "/Clients/T1/x" + std::to_string(i)).c_str());
      if (c.linkedAsRoot)
        EXPECT_EQ(FilesHolding(data, "not the service's"), std::vector<std::string>{});
      else
        EXPECT_EQ(refused, 0u);
      EXPECT_EQ(StateOf(data + "/Clients/T1"), "2770 stendar:stendar");
      return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << c.what;
  }
}

// Which files a take-over gives as copies and which in place, and what it
// refuses to copy: in a folder the account writes, a file of root's is
// given as a new file (the old one keeps owner and mode), unless hard links
// are unprotected and the account could not read it; in folders only root
// writes (a first run as root), in place, as before.
TEST(SystemdUnit, ATakeOverCopiesWhatTheAccountCouldHaveLinkedIn) {
  if (!testing_support::CanMount()) GTEST_SKIP() << testing_support::kNeedsMounts;
  TempDir tmp;
  chmod(tmp.path().c_str(), 0755);
  const int status = testing_support::InPrivateMounts([&] {
    if (!OwnServiceAccount(tmp)) return 2;
    const std::string base = tmp.MakeDir("pd");
    chmod(base.c_str(), 0755);
    const std::string data = InstalledDataFolder(base);
    // Left by the console or the service run as root in the folder since.
    const std::string log = data + "/Clients/T1/log.txt";
    WriteFileBytes(log, "a line\r\n");
    chown(log.c_str(), 0, 0);
    chmod(log.c_str(), 0600);
    SetModified(log, -3600);
    struct stat was {};
    stat(log.c_str(), &was);
    // A name kept open stands for the file as it was.
    const int old = open(log.c_str(), O_RDONLY);
    platform::OverrideHardlinksProtected(0);
    auto r = TakeOverDataFolder({"stendar", data + "/", "", base});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message,
              "Not installed: " + log +
                  " is not the account stendar's and it may not read it, in a folder it may "
                  "write: with fs.protected_hardlinks off it may be a hard link to a file "
                  "elsewhere, which \"/install\" neither gives away nor copies to the account.\n"
                  "Turn the protection on (sysctl fs.protected_hardlinks=1, and in "
                  "/etc/sysctl.d to keep it), then run /install again.");
    EXPECT_EQ(StateOf(log), "600 root:root");
    platform::OverrideHardlinksProtected(1);
    r = TakeOverDataFolder({"stendar", data + "/", "", base});
    platform::OverrideHardlinksProtected(-1);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(StateOf(log), "660 stendar:stendar");
    EXPECT_EQ(ReadFileBytes(log), "a line\r\n");
    struct stat now {
    }, kept{};
    stat(log.c_str(), &now);
    fstat(old, &kept);
    close(old);
    EXPECT_NE(now.st_ino, was.st_ino);
    EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
    EXPECT_EQ(kept.st_uid, 0u);
    EXPECT_EQ(kept.st_mode & 07777, 0600u);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data + "/Clients/T1"),
                            std::filesystem::directory_iterator()),
              1);
    // A file a program holds locked (the database of a service running in
    // the foreground) is not copied under it.
    const std::string db = data + "/clients.abs";
    chown(db.c_str(), 0, 0);
    chmod(db.c_str(), 0644);
    const auto locked = [&] {
      const int fd = open(db.c_str(), O_RDONLY);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      const bool held = fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
      close(fd);
      return held;
    };
    Racer holder(nullptr, [&] {
      const int fd = open(db.c_str(), O_RDWR);
      struct flock fl {};
      fl.l_type = F_RDLCK;
      fl.l_whence = SEEK_SET;
      fcntl(fd, F_SETLK, &fl);
      for (;;) pause();
    });
    for (int i = 0; i < 3000 && !locked(); ++i) usleep(10000);
    EXPECT_TRUE(locked());
    if (!locked()) return 1;
    r = TakeOverDataFolder({"stendar", data + "/", "", base});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Not installed: " + db +
                             " is in use (a program holds it, or it changed while \"/install\" "
                             "copied it to give it to the account stendar).\nStop the service "
                             "and every program using the data folder, then run /install again.");
    EXPECT_EQ(StateOf(db), "644 root:root");
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
}

// A file the service writes that the take-over leaves as it is makes
// "/install" refuse, naming it, before any unit is written: else the
// service would start and answer every check-in that its database is
// read-only.
TEST(SystemdUnit, InstallRefusesWhenAFileTheServiceWritesStaysUnwritable) {
  if (!testing_support::CanMount()) GTEST_SKIP() << testing_support::kNeedsMounts;
  TempDir tmp;
  chmod(tmp.path().c_str(), 0755);
  const std::string rootIni = tmp.Write("root.ini", "[Settings]\r\n");
  struct Case {
    const char* file;
    std::function<void(const std::string& data)> make;
    const char* said;
  } cases[] = {
      {"clients.abs",
       [](const std::string& data) {
         link((data + "/clients.abs").c_str(), (data + "/clients.abs.bak").c_str());
       },
       "has other names too (a hard link), so \"/install\" left it as it is"},
      {"Stendar4.ini",
       [&](const std::string& data) { symlink(rootIni.c_str(), (data + "/Stendar4.ini").c_str()); },
       "is a symbolic link, which \"/install\" leaves as it is"},
      {"clients.abs-wal",
       [](const std::string& data) {
         unlink((data + "/clients.abs-wal").c_str());
         mkfifo((data + "/clients.abs-wal").c_str(), 0644);
       },
       "is not a plain file"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string base = tmp.MakeDir("pd" + std::to_string(++n));
    const int status = testing_support::InPrivateMounts([&] {
      if (!OwnServiceAccount(tmp)) return 2;
      const std::string data = RootRunLeftover(base, 022);
      c.make(data);
      TUnitPlace place{tmp.path() + "units", "", ""};
      place.checkPlaces = false;
      const auto r = InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x",
                                 {"stendar", data + "/", "", base});
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.message, "Not installed: " + data + "/" + c.file + " " + c.said +
                               ", and the service could not write it.\nMake it a plain file of one "
                               "name (remove the link, or the file's other names: keep a backup as "
                               "a copy, cp -p), then run /install again.");
      EXPECT_FALSE(std::filesystem::exists(place.unitDir + "/StendarSrv.service"));
      EXPECT_EQ(StateOf(rootIni), "644 root:root");
      return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << c.file;
  }
}

// The account can nest folders as deep as it likes: the take-over walks
// them holding a few descriptors whatever the depth, gives a tree as deep as
// its bound, and refuses a deeper one with the reason (not a lack of
// descriptors, nor advice about the file system).
TEST(SystemdUnit, ATakeOverRefusesFoldersNestedTooDeepWithoutRunningOutOfDescriptors) {
  if (!testing_support::CanMount()) GTEST_SKIP() << testing_support::kNeedsMounts;
  TempDir tmp;
  chmod(tmp.path().c_str(), 0755);
  const std::string base = tmp.MakeDir("pd");
  for (const int depth : {platform::kGiveDepth, 1100}) {
    const int status = testing_support::InPrivateMounts([&] {
      if (!OwnServiceAccount(tmp) || !testing_support::MountTmpfs(base)) return 2;
      const std::string data = InstalledDataFolder(base);
      // Made by the account below its Clients folder (depth 1).
      EXPECT_EQ(testing_support::RunAs(kServiceUser,
                                       [&] {
                                         int fd = open((data + "/Clients").c_str(),
                                                       O_RDONLY | O_DIRECTORY);
                                         for (int i = 1; i < depth && fd >= 0; ++i) {
                                           mkdirat(fd, "a", 0770);
                                           const int next = openat(fd, "a", O_RDONLY | O_DIRECTORY);
                                           close(fd);
                                           fd = next;
                                         }
                                         return fd >= 0 ? close(fd) : 1;
                                       }),
                0);
      rlimit rl{};
      getrlimit(RLIMIT_NOFILE, &rl);
      rl.rlim_cur = std::min<rlim_t>(rl.rlim_cur, 1024);
      setrlimit(RLIMIT_NOFILE, &rl);
      std::string deepest = data + "/Clients";
      for (int i = 1; i < depth && i < platform::kGiveDepth; ++i) deepest += "/a";
      chown(deepest.c_str(), 0, 0);
      chmod(deepest.c_str(), 0700);
      const auto r = TakeOverDataFolder({"stendar", data + "/", "", base});
      if (depth <= platform::kGiveDepth) {
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_EQ(StateOf(deepest), "2770 stendar:stendar");
      } else {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "Not installed: the data folder " + data +
                                 " holds folders nested too deep for \"/install\" to walk (more "
                                 "than 100 levels, or a path too long): " +
                                 deepest +
                                 "/a.\nMove or remove the folders below it, then run "
                                 "/install again.");
        EXPECT_EQ(StateOf(deepest), "700 root:root");
      }
      return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << depth;
  }
}

namespace {

constexpr off_t kMiB = off_t{1} << 20;

// Runs `body` in a private mount namespace, on an installed data folder
// (InstalledDataFolder) below `base`, a file system of 64 MiB of its own,
// with the account "stendar"; returns its status.
int OnASmallDisk(const std::function<int(const std::string& base, const std::string& data)>& body) {
  TempDir tmp;
  chmod(tmp.path().c_str(), 0755);
  const std::string base = tmp.MakeDir("pd");
  return testing_support::InPrivateMounts([&] {
    if (!OwnServiceAccount(tmp) ||
        mount("tmpfs", base.c_str(), "tmpfs", 0, "mode=0755,size=64M") != 0)
      return 2;
    return body(base, InstalledDataFolder(base));
  });
}

// The bytes free on the file system of `path` for users other than root.
uint64_t FreeForUsers(const std::string& path) {
  struct statvfs vfs {};
  if (statvfs(path.c_str(), &vfs) != 0) return 0;
  return uint64_t{vfs.f_bavail} * vfs.f_frsize;
}

// The file's runs of data (SEEK_DATA to SEEK_HOLE), each with its bytes.
std::vector<std::pair<off_t, std::string>> DataRuns(const std::string& path) {
  std::vector<std::pair<off_t, std::string>> runs;
  const int fd = open(path.c_str(), O_RDONLY);
  for (off_t at = 0;;) {
    const off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    const off_t hole = lseek(fd, data, SEEK_HOLE);
    std::string bytes(static_cast<size_t>(hole - data), '\0');
    if (pread(fd, bytes.data(), bytes.size(), data) != static_cast<ssize_t>(bytes.size())) break;
    runs.emplace_back(data, std::move(bytes));
    at = hole;
  }
  close(fd);
  return runs;
}

// A file the console user makes in the data folder: `size` bytes long, with
// `pieces` written at their offsets and holes elsewhere.
bool MemberFile(const std::string& path, off_t size,
                const std::vector<std::pair<off_t, std::string>>& pieces) {
  return testing_support::RunAs(testing_support::kConsoleUser, [&] {
           const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
           bool ok = fd >= 0 && ftruncate(fd, size) == 0;
           for (const auto& [at, bytes] : pieces)
             ok = ok &&
                  pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
           return ok && close(fd) == 0 ? 0 : 1;
         }) == 0;
}

// The names in the folder, sorted.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// A file of a console user in the data folder is given as a copy (the
// account could have linked it in): a sparse one is copied with its holes,
// so a 250 MiB file of a few pieces of data fits a file system of 64 MiB
// and takes no more room than the original did.
TEST(SystemdUnit, ATakeOverCopiesASparseFileWithItsHoles) {
  if (!testing_support::CanMount()) GTEST_SKIP() << testing_support::kNeedsMounts;
  struct Case {
    const char* what;
    std::vector<std::pair<off_t, std::string>> pieces;
  } cases[] = {{"no block at all", {}},
               {"a few pieces",
                {{0, "head"}, {100 * kMiB + 5, std::string(9000, 'm')}, {250 * kMiB - 4, "tail"}}}};
  for (const Case& c : cases) {
    const int status = OnASmallDisk([&](const std::string& base, const std::string& data) {
      const std::string file = data + "/Clients/T1/big.dat";
      if (!MemberFile(file, 250 * kMiB, c.pieces)) return 3;
      struct stat was {};
      stat(file.c_str(), &was);
      const auto runs = DataRuns(file);
      const uint64_t free = FreeForUsers(base);
      const auto r = TakeOverDataFolder({"stendar", data + "/", "", base});
      EXPECT_TRUE(r.ok) << r.message;
      struct stat now {};
      stat(file.c_str(), &now);
      EXPECT_NE(now.st_ino, was.st_ino);  // a copy
      EXPECT_EQ(StateOf(file), "660 stendar:stendar");
      EXPECT_EQ(now.st_size, 250 * kMiB);
      EXPECT_EQ(now.st_blocks, was.st_blocks);
      EXPECT_EQ(DataRuns(file), runs);
      EXPECT_EQ(FreeForUsers(base), free);
      EXPECT_EQ(NamesIn(data + "/Clients/T1"), (std::vector<std::string>{"big.dat", "log.txt"}));
      return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << c.what;
  }
}

// A copy whose data would not fit in the space users other than root may
// use is refused before a byte is written, saying so: "/install" never
// fills the disk nor takes the blocks a file system keeps for root.
TEST(SystemdUnit, ATakeOverRefusesACopyThatWouldNotFit) {
  if (!testing_support::CanMount()) GTEST_SKIP() << testing_support::kNeedsMounts;
  const int status = OnASmallDisk([&](const std::string& base, const std::string& data) {
    const std::string file = data + "/Clients/T1/big.dat";
    // 40 MiB of data, and a hole of as much after it.
    if (!MemberFile(file, 80 * kMiB, {{0, std::string(40 * kMiB, 'd')}})) return 3;
    const std::string before = StateOf(file);
    const uint64_t free = FreeForUsers(base);
    char mib[32];
    std::snprintf(mib, sizeof mib, "%.1f", static_cast<double>(free) / kMiB);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(watch, (data + "/Clients/T1").c_str(), IN_CREATE | IN_MODIFY);
    const auto r = TakeOverDataFolder({"stendar", data + "/", "", base});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Not installed: " + file +
                             " holds 41943040 bytes (40.0 MiB) of data, which \"/install\" must "
                             "copy to give it to the account stendar, and its file system has " +
                             std::to_string(free) + " bytes (" + mib +
                             " MiB) free for users other than root (what it keeps for root is not "
                             "used).\nMake room on it (or move the file out of the data folder), "
                             "then run /install again.");
    // Not a file was made or written meanwhile.
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0);
    close(watch);
    EXPECT_EQ(StateOf(file), before);
    EXPECT_EQ(NamesIn(data + "/Clients/T1"), (std::vector<std::string>{"big.dat", "log.txt"}));
    EXPECT_EQ(FreeForUsers(base), free);
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
}

namespace {

// From here on, in the calling thread, every write to a file (a descriptor
// past standard error) fails with ENOSPC, as when the disk fills meanwhile.
bool FailWritesForNoSpace() {
#if defined(__x86_64__)
  constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  constexpr uint32_t kArch = 0;
#endif
  if (kArch == 0) return false;  // a machine the filter does not know
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_copy_file_range, 3, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSPC),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

// A copy that fits when "/install" looks but meets a full disk as it is
// written is refused for what it is: the disk is full (not a file system
// that keeps no owners), and nothing is left behind.
TEST(SystemdUnit, ATakeOverThatMeetsAFullDiskSaysSo) {
  if (!testing_support::CanMount()) GTEST_SKIP() << testing_support::kNeedsMounts;
  const int status = OnASmallDisk([&](const std::string& base, const std::string& data) {
    const std::string file = data + "/Clients/T1/big.dat";
    if (!MemberFile(file, 2 * kMiB, {{kMiB, std::string(kMiB, 'd')}})) return 3;
    const std::string before = StateOf(file);
    // In a thread of its own (a bare one: the sanitizers' checks write to
    // a pipe), so the rest of the process writes as before.
    bool failing = false;
    TUnitResult r;
    std::function<void()> body = [&] {
      failing = FailWritesForNoSpace();
      if (failing) r = TakeOverDataFolder({"stendar", data + "/", "", base});
    };
    pthread_t thread;
    if (pthread_create(
            &thread, nullptr,
            [](void* f) -> void* {
              (*static_cast<std::function<void()>*>(f))();
              return nullptr;
            },
            &body) != 0 ||
        pthread_join(thread, nullptr) != 0 || !failing)
      return 4;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Not installed: the disk is full: " + file +
                             " could not be given to the account stendar (No space "
                             "left on device).\nMake room on the file system of " +
                             data + ", then run /install again.");
    EXPECT_EQ(StateOf(file), before);
    EXPECT_EQ(NamesIn(data + "/Clients/T1"), (std::vector<std::string>{"big.dat", "log.txt"}));
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
}
