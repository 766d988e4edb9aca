#include <gtest/gtest.h>
#include <sys/stat.h>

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
  EXPECT_EQ(
      ReadFileBytes(log),
      "daemon-reload\nenable StendarSrv.service\ndisable StendarSrv.service\ndaemon-reload\n");
  WriteFileBytes(fake, "#!/bin/sh\nexit 1\n");
  EXPECT_FALSE(InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x").ok);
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
          std::string("Restart=on-failure\n"), std::string("ProtectSystem=strict\n"),
          std::string("NoNewPrivileges=true\n"), std::string("PrivateTmp=true\n"), c.expected})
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
  r = InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x", {"root", "/var/lib/x/", ""});
  EXPECT_EQ(r.message.find("useradd"), std::string::npos) << r.message;
  r = InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x", sandbox);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message,
            "useradd could not create the account stendar-no-such-account: useradd: cannot lock "
            "/etc/passwd");
}
