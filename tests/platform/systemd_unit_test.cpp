#include "platform/SystemdUnit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/TempFolder.h"

using namespace systemd;
using testing_support::ReadFileBytes;
using testing_support::TempFolder;
using testing_support::WriteFileBytes;

TEST(SystemdUnit, UnitTextRunsTheProgramAsExecService) {
  std::string text = UnitText("Quillon Stendar", "/opt/st/Stendar4");
  EXPECT_NE(text.find("Description=Quillon Stendar\n"), std::string::npos);
  EXPECT_NE(text.find("Type=exec\n"), std::string::npos);
  EXPECT_NE(text.find("ExecStart=/opt/st/Stendar4\n"), std::string::npos);
  EXPECT_NE(UnitText("d", "/a b/100%/x").find("ExecStart=\"/a b/100%%/x\"\n"), std::string::npos);
}

TEST(SystemdUnit, InstallsWithoutSystemctlAndUninstalls) {
  TempFolder root;
  TUnitPlace place{root.Path() + "etc/systemd/system", root.Path() + "no-systemctl"};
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
  TempFolder root;
  std::string log = root.Path() + "calls";
  std::string fake = root.Path() + "systemctl";
  WriteFileBytes(fake, "#!/bin/sh\necho \"$@\" >> '" + log + "'\n");
  chmod(fake.c_str(), 0755);
  TUnitPlace place{root.Path() + "units", fake};
  EXPECT_TRUE(InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x").ok);
  EXPECT_TRUE(UninstallUnit(place, "StendarSrv").ok);
  EXPECT_EQ(ReadFileBytes(log),
            "daemon-reload\nenable StendarSrv.service\ndisable StendarSrv.service\ndaemon-reload\n");
  WriteFileBytes(fake, "#!/bin/sh\nexit 1\n");
  EXPECT_FALSE(InstallUnit(place, "StendarSrv", "Quillon Stendar", "/x").ok);
}
