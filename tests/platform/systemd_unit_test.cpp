/*
 * Tests the systemd unit writer and installer on temporary folders, where the systemctl and
 * useradd programs a TUnitPlace names are small shell scripts written by each test that log their
 * arguments or fail on purpose. UnitText builds the unit file's text; InstallUnit and
 * UninstallUnit take the place (unit folder, systemctl path, useradd path, checkPlaces) and an
 * optional sandbox of account, data folder and environment entry. Their results carry ok and a
 * message the tests match word for word. SandboxHides and ClosedTo judge whether the program and
 * the data folder stay reachable for the service under its sandbox and account.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/SystemdUnit.h"
#include "platform/TextFile.h"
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
  // A path with a space is quoted, and "%" is doubled because systemd reads it as the start of a
  // specifier.
  EXPECT_NE(UnitText("d", "/a b/100%/x").find("ExecStart=\"/a b/100%%/x\"\n"), std::string::npos);
  // "$" would name an environment variable: it stands doubled.
  EXPECT_NE(UnitText("d", "/opt/$HOME/x").find("ExecStart=/opt/$$HOME/x\n"), std::string::npos);
}

TEST(SystemdUnit, InstallsWithoutSystemctlAndUninstalls) {
  TempDir root;
  // The systemctl path names no file, so the unit is written but cannot be enabled; that still
  // counts as ok, with "not enabled" in the message.
  TUnitPlace place{root.path() + "etc/systemd/system", root.path() + "no-systemctl", ""};
  auto r = InstallUnit(place, "StendarSrv", "Quillon Stendar", "/usr/bin/Stendar4");
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_NE(r.message.find("not enabled"), std::string::npos);
  std::string unit = place.unitDir + "/StendarSrv.service";
  EXPECT_EQ(ReadFileBytes(unit), UnitText("Quillon Stendar", "/usr/bin/Stendar4"));
  r = UninstallUnit(place, "StendarSrv");
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_FALSE(std::filesystem::exists(unit));
  // A second uninstall fails because the unit file is already gone.
  EXPECT_FALSE(UninstallUnit(place, "StendarSrv").ok);
}

TEST(SystemdUnit, EnablesThroughSystemctl) {
  TempDir root;
  std::string log = root.path() + "calls";
  std::string fake = root.path() + "systemctl";
  // The script appends each call's arguments as one line, so the log records the order: reload
  // then enable on install; stop, disable, reload on uninstall.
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
  // Exit status 5 from stop is taken as a unit systemd has not loaded, so the file is removed; any
  // other failure keeps the file and quotes systemctl's standard error.
  for (const Case& c : cases) {
    // Each script ends with "exit 0", so only the stop call can fail.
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
  // The limit line must lie between the [Unit] and [Service] headers; a missing line gives npos,
  // which also fails the comparison.
  const size_t noLimit = text.find("\nStartLimitIntervalSec=0\n");
  EXPECT_TRUE(unit < noLimit && noLimit < service) << text;
  // The service restarts 5 seconds after each failure, without end because of the zero start
  // limit.
  EXPECT_NE(text.find("\nRestart=on-failure\nRestartSec=5\n"), std::string::npos) << text;
}

TEST(SystemdUnit, InstallRefusesAPlaceTheSandboxHidesOrCloses) {
  TempDir root;
  // checkPlaces is still on here, so InstallUnit judges the program and data paths before it
  // writes anything.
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
    // Each case is refused before a unit file exists, and the message starts with "Not installed:
    // ".
    const auto r = InstallUnit(place, "StendarSrv", "Quillon Stendar", c.exec,
                               {"stendar-no-such-account", c.dataFolder, ""});
    EXPECT_FALSE(r.ok);
    // rfind starting at position 0 can only match at the start, so this tests the prefix.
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
  // Only whole path components count (/homes and /srv/tmp are not /home or /tmp), and ".." is
  // resolved first, so a path that leads back into /home is caught.
  EXPECT_EQ(SandboxHides("/srv/../home/x"), "ProtectHome=");
  place.checkPlaces = false;
  // With the checks off even a program below /tmp installs.
  EXPECT_TRUE(InstallUnit(place, "StendarSrv", "Quillon Stendar", "/tmp/x/Stendar4").ok);

  // A folder on the way that the account may not pass (mkdtemp's own is one).
  EXPECT_EQ(ClosedTo(root.path() + "x", "stendar-no-such-account") + "/", root.path());
  // Opening the root lets the walk reach the folders inside it.
  chmod(root.path().c_str(), 0755);
  const std::string closed = root.MakeDir("closed");
  const std::string exec = root.Write("closed/bin/Stendar4", "");
  chmod(exec.c_str(), 0755);
  chmod(closed.c_str(), 0700);
  // closed at 0700 is the first folder the account may not pass.
  EXPECT_EQ(ClosedTo(exec, "stendar-no-such-account"), closed);
  // root passes every folder, so nothing is closed to it.
  EXPECT_EQ(ClosedTo(exec, "root"), "");
  chmod(closed.c_str(), 0755);
  // Once closed is open again nothing on the way blocks.
  EXPECT_EQ(ClosedTo(exec, "stendar-no-such-account"), "");
  chmod(exec.c_str(), 0700);
  // A program file at 0700 cannot be run by the account, so the file itself is returned.
  EXPECT_EQ(ClosedTo(exec, "stendar-no-such-account"), exec);
}

TEST(SystemdUnit, InstallCreatesAMovedDataFolderForTheAccount) {
  TempDir root;
  const passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  TUnitPlace place{root.path() + "units", "", ""};
  place.checkPlaces = false;  // the temporary folder may be one the sandbox hides
  const std::string data = root.path() + "pd/Quillon/Stendar";
  // The environment entry moves PROGRAMDATA below the temporary folder; the data folder is made
  // for the running user, so its owner can be checked.
  auto r = InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x",
                       {me->pw_name, data + "/", "PROGRAMDATA=" + root.path() + "pd"});
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_NE(r.message.find("Data folder created: " + data + "\n"), std::string::npos) << r.message;
  struct stat st {};
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  // 02770 is setgid plus full rights for owner and group, so files made inside take the folder's
  // group; the parent folder is created at 0755.
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  EXPECT_EQ(st.st_uid, me->pw_uid);
  EXPECT_EQ(st.st_gid, me->pw_gid);
  ASSERT_EQ(stat((root.path() + "pd/Quillon").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // A folder that is there is left as it is.
  chmod(data.c_str(), 0750);
  // With the folder already there, no "Data folder" line appears and its mode stays 0750.
  r = InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x", {me->pw_name, data + "/", ""});
  EXPECT_EQ(r.message.find("Data folder"), std::string::npos) << r.message;
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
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
    // Under /var/lib the data folder is named as StateDirectory, relative to /var/lib, for systemd
    // to create; a moved folder is passed as ReadWritePaths with its environment entry instead,
    // both quoted because of the space.
    const std::string text =
        UnitText("Quillon Stendar", "/usr/bin/Stendar4", {"stendar", c.dataFolder, c.environment});
    // UMask 0007 keeps new files from other users; ProtectSystem=strict leaves the file system
    // read-only except for the state or read-write paths, which is why the data folder must be
    // named.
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
  // systemctl writes a reason to standard error and exits 1; that reason becomes part of the
  // enable failure message.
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
  // useradd runs only for an account that does not exist, as a system account with its own group,
  // no home folder and a nologin shell.
  EXPECT_EQ(ReadFileBytes(calls),
            "useradd --system --user-group --no-create-home --home-dir /nonexistent --shell "
            "/usr/sbin/nologin stendar-no-such-account\n");
  // An account that exists is left alone; a failing useradd stops the install.
  WriteFileBytes(useradd, "#!/bin/sh\necho \"useradd: cannot lock /etc/passwd\" >&2\nexit 1\n");
  // root exists, so useradd is not run and its failure does not show.
  r = InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x", {"root", "/var/lib/x/", ""});
  EXPECT_EQ(r.message.find("useradd"), std::string::npos) << r.message;
  r = InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x", sandbox);
  EXPECT_FALSE(r.ok);
  // A failing useradd stops the install with a message holding only useradd's reason, so nothing
  // about systemctl follows.
  EXPECT_EQ(r.message,
            "useradd could not create the account stendar-no-such-account: useradd: cannot lock "
            "/etc/passwd");
}
