// RunProcess, IsAlreadyRunning and ActivatePrevInstance against a real
// second process (the routines probe).
#include <fcntl.h>
#include <sys/mount.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "lib/dsUtils.h"
#include "platform/os/Process.h"
#include "platform/os/SingleInstance.h"
#include "routines_support.h"
#include "tests/support/AsUser.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"

using namespace ds;
using routines_test::ReadAll;
using testing_support::TempDir;

namespace {

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Points the runtime folder at a fresh temporary folder for one test.
class RuntimeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    SetActivationHandler("", nullptr);
    if (hadOld_)
      setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
  int Probe(const std::string& params) { return RunProcess(ROUTINES_PROBE, true, params, false); }

  TempDir dir_;
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace

TEST(SplitCommandLine, WindowsRules) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    V want;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"\"C:\\My Files\\a.qlx\"", {"C:\\My Files\\a.qlx"}},
      {"\"/tmp/dir with space/app.qlx\" -x", {"/tmp/dir with space/app.qlx", "-x"}},
      {"a\\\\b", {"a\\\\b"}},        // backslashes alone are literal
      {"\"a\\\"b\"", {"a\"b"}},      // \" inside quotes is a quote
      {"a\\\\\"b c\"", {"a\\b c"}},  // 2n backslashes and a quote: n, then a group
      {"\"\"", {""}},                // an empty quoted argument
      {"x\"y z\"w", {"xy zw"}},
      {"\"unterminated arg", {"unterminated arg"}},
      {"$HOME `id` ; |", {"$HOME", "`id`", ";", "|"}},  // no shell
  };
  for (const Case& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.text), c.want) << c.text;
}

TEST(RunProcess, ExitCodesAndFailures) {
  EXPECT_EQ(RunProcess(ROUTINES_PROBE, true, "exit 7", false), 7);
  EXPECT_EQ(RunProcess(ROUTINES_PROBE, true, "exit 0", true), 0);
  EXPECT_EQ(RunProcess(ROUTINES_PROBE, false, "exit 3", false), 0);  // not waited
  TempDir dir;
  EXPECT_EQ(RunProcess(dir / "missing", true, "", false), -1);
  EXPECT_EQ(RunProcess(dir / "missing", false, "", false), -1);
  EXPECT_EQ(RunProcess("", true, "", false), -1);
  EXPECT_EQ(RunProcess(dir.path(), true, "", false), -1);  // a folder
  std::string notExec = dir / "plain";
  routines_test::WriteAll(notExec, "#!/bin/sh\nexit 5\n");
  EXPECT_EQ(RunProcess(notExec, true, "", false), -1);  // not executable
}

TEST(RunProcess, PassesPathAndParametersExactly) {
  TempDir dir;
  // A program path with blanks and shell characters is used as it stands.
  std::string odd = dir / "my probe; $(x)";
  std::filesystem::copy_file(ROUTINES_PROBE, odd);
  std::filesystem::permissions(odd, std::filesystem::perms::owner_all);
  std::string out = dir / "args.txt";
  EXPECT_EQ(RunProcess(odd, true, "args " + Quote(out) + " one \"two three\" $HOME *", false), 0);
  EXPECT_EQ(ReadAll(out), "one\ntwo three\n$HOME\n*\n");
}

TEST(RunProcess, InheritsNoDescriptors) {
  TempDir dir;
  int leaky = ::open(dir.path().c_str(), O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(leaky, 3);
  std::string out = dir / "fds.txt";
  EXPECT_EQ(RunProcess(ROUTINES_PROBE, true, "fds " + Quote(out), false), 0);
  ::close(leaky);
  EXPECT_EQ(ReadAll(out).find(std::to_string(leaky) + "\n"), std::string::npos) << ReadAll(out);
}

TEST_F(RuntimeFolderTest, IsAlreadyRunningAcrossProcesses) {
  EXPECT_EQ(Probe("lock solo"), 0);  // the probe took it and ended: free again
  EXPECT_EQ(Probe("lock solo"), 0);
  EXPECT_FALSE(IsAlreadyRunning("QuillonStendarConfigure"));
  EXPECT_EQ(Probe("lock QuillonStendarConfigure"), 1);
  EXPECT_TRUE(IsAlreadyRunning("QuillonStendarConfigure"));  // a second open in this process
  EXPECT_EQ(Probe("lock quillonstendarconfigure"), 0);       // names are exact
}

TEST_F(RuntimeFolderTest, LockNamesStayInTheRuntimeFolder) {
  EXPECT_FALSE(IsAlreadyRunning("../up/and away"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"%2E%2E%2Fup%2Fand%20away.lock"});
  EXPECT_EQ(Probe("lock " + Quote("../up/and away")), 1);
}

TEST_F(RuntimeFolderTest, LockFileThatCannotBeOpenedRaises) {
  std::filesystem::create_directory(dir_ / "blocked.lock");
  try {
    IsAlreadyRunning("blocked");
    FAIL();
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "CreateMutex failed.");
  }
}

TEST_F(RuntimeFolderTest, ActivatePrevInstanceReachesTheFirstInstance) {
  EXPECT_EQ(Probe("activate QuillonStendarConfigure"), 0);  // nobody listens
  std::atomic<int> calls{0};
  ASSERT_TRUE(SetActivationHandler("QuillonStendarConfigure", [&] { ++calls; }));
  EXPECT_EQ(Probe("activate QuillonStendarConfigure"), 1);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(Probe("activate " + Quote("Other title")), 0);
  EXPECT_EQ(calls.load(), 1);
  // A second registration elsewhere does not take over a live listener.
  {
    platform::ActivationListener rival("QuillonStendarConfigure", [] {});
    EXPECT_FALSE(rival.Listening());
  }
  EXPECT_EQ(Probe("activate QuillonStendarConfigure"), 1);
  EXPECT_EQ(calls.load(), 2);
  // The caller never finds itself: its own registration is dropped first.
  EXPECT_FALSE(ActivatePrevInstance("QuillonStendarConfigure"));
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(Probe("activate QuillonStendarConfigure"), 0);
}

TEST_F(RuntimeFolderTest, ActivationSurvivesStaleSocketsAndLongTitles) {
  // A socket file left by an instance that died.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = platform::RuntimeName("window-Stale", ".sock");
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  std::atomic<int> calls{0};
  ASSERT_TRUE(SetActivationHandler("Stale", [&] { ++calls; }));
  EXPECT_EQ(Probe("activate Stale"), 1);

  std::string longTitle(300, 'T');
  ASSERT_TRUE(SetActivationHandler(longTitle, [&] { ++calls; }));
  EXPECT_EQ(Probe("activate " + longTitle), 1);
  EXPECT_EQ(Probe("activate " + longTitle + "x"), 0);
  EXPECT_EQ(calls.load(), 2);
  SetActivationHandler(longTitle, nullptr);
  EXPECT_FALSE(std::filesystem::exists(path));  // the replaced socket was removed
}

// Root's console without a runtime folder of its own (sudo, su -) or with
// another user's (sudo -E): another user's /tmp/stendar-0, made first, or a
// lock held in the other user's folder neither stops it nor makes it think
// it runs already; a second instance is still refused. In a mount namespace
// with /run and /tmp of its own.
TEST(RuntimeFolder, AnotherUsersFolderIsNeverTrusted) {
  if (!testing_support::CanMount()) GTEST_SKIP() << testing_support::kNeedsMounts;
  const uid_t other = testing_support::kConsoleUser.uid;
  const int status = testing_support::InPrivateMounts([&] {
    // The probe is bound into /run first: the tmpfs over /tmp hides a build
    // below it.
    const std::string probeProgram = "/run/routines_probe";
    if (!testing_support::MountTmpfs("/run") ||
        ::close(::open(probeProgram.c_str(), O_WRONLY | O_CREAT, 0755)) != 0 ||
        ::mount(ROUTINES_PROBE, probeProgram.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        !testing_support::MountTmpfs("/tmp") || ::chmod("/tmp", 01777) != 0)
      return 2;
    const auto probe = [&](const std::string& name) {
      return RunProcess(probeProgram, true, "lock " + name, false);
    };
    // Made first by the other user, as the old fallback was named.
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(::mkdir("/tmp/stendar-0", 0700), 0);
    EXPECT_EQ(::chown("/tmp/stendar-0", other, other), 0);
    EXPECT_EQ(platform::RuntimeFolder(), "/run/stendar");
    EXPECT_FALSE(IsAlreadyRunning("Squatted"));
    EXPECT_EQ(probe("Squatted"), 1);
    // Another user's runtime folder, passed on by sudo -E, with the lock held there.
    EXPECT_EQ(::mkdir("/tmp/theirs", 0700), 0);
    EXPECT_EQ(::chown("/tmp/theirs", other, other), 0);
    const int held = ::open("/tmp/theirs/Held.lock", O_RDWR | O_CREAT, 0600);
    EXPECT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(::fchown(held, other, other), 0);
    // A folder of this user's that others may enter is not private either.
    EXPECT_EQ(::mkdir("/tmp/open", 0755), 0);
    for (const char* given : {"/tmp/theirs", "/tmp/open/", "relative"}) {
      ::setenv("XDG_RUNTIME_DIR", given, 1);
      EXPECT_EQ(platform::RuntimeFolder(), "/run/stendar") << given;
    }
    ::setenv("XDG_RUNTIME_DIR", "/tmp/theirs", 1);
    EXPECT_FALSE(IsAlreadyRunning("Held"));
    EXPECT_EQ(probe("Held"), 1);
    // The session's folder is used when it is root's own.
    EXPECT_EQ(::mkdir("/run/user", 0755), 0);
    EXPECT_EQ(::mkdir("/run/user/0", 0700), 0);
    EXPECT_EQ(platform::RuntimeFolder(), "/run/user/0");
    ::setenv("XDG_RUNTIME_DIR", "/run/user/0/", 1);
    EXPECT_EQ(platform::RuntimeFolder(), "/run/user/0");
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
}
