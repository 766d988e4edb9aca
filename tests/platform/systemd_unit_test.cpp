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
  TUnitPlace place{root.path() + "etc/systemd/system", root.path() + "no-systemctl"};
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
  TUnitPlace place{root.path() + "units", fake};
  EXPECT_TRUE(InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x").ok);
  EXPECT_TRUE(UninstallUnit(place, "StendarSrv").ok);
  EXPECT_EQ(
      ReadFileBytes(log),
      "daemon-reload\nenable StendarSrv.service\ndisable StendarSrv.service\ndaemon-reload\n");
  WriteFileBytes(fake, "#!/bin/sh\nexit 1\n");
  EXPECT_FALSE(InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x").ok);
}
