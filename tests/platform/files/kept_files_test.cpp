// The safe file layer's rule for files in a folder other accounts write (the
// data folder), through the ini engine that reads and rewrites them: a link,
// FIFO, device, socket or folder at the name is refused at once, naming the
// file; for root also a file with other names or of a stranger; a rewrite
// takes its owner and rights from the file it read.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/PrivateProfile.h"
#include "platform/files/SafeFs.h"
#include "platform/files/TextFile.h"
#include "tests/support/AsUser.h"
#include "tests/support/LinkSwapper.h"
#include "tests/support/TempDir.h"

using namespace platform;
using testing_support::TempDir;

namespace {

// A read that waits for ever ends the test program instead of hanging it.
struct TWatchdog {
  TWatchdog() { ::alarm(240); }
  ~TWatchdog() { ::alarm(0); }
};

constexpr const char* kSecret = "[Columns]\r\nX=TOPSECRET\r\n";

std::string Describe(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
         std::to_string(st.st_mode) + " " + std::to_string(st.st_ino);
}

// Every regular file in the folder (root's results the account moved aside
// included): no root-owned set-ID file, no root file with the account's
// bytes, no root-only text.
void ExpectNothingOfRootsGaveAway(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string path = entry.path().string();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string bytes = ReadFileBytes(path);
    EXPECT_FALSE(st.st_uid == 0 && (st.st_mode & 06000) != 0) << "a root set-ID file: " << path;
    EXPECT_FALSE(st.st_uid == 0 && bytes.find("PAYLOAD") != std::string::npos)
        << "the account's bytes as root's: " << path;
    EXPECT_EQ(bytes.find("TOPSECRET"), std::string::npos) << "root-only text: " << path;
  }
}

}  // namespace

TEST(KeptFiles, WhatIsNotARegularFileOfTheFolderIsRefusedAtOnce) {
  TWatchdog watchdog;
  const bool root = ::geteuid() == 0;
  TempDir tmp;
  const std::string folder = tmp.MakeDir("data") + "/";
  const std::string secret = tmp.Write("outside/secret", kSecret);
  ::chmod(secret.c_str(), 0600);
  const std::string ini = folder + "Stendar4.ini";
  struct TCase {
    const char* what;
    std::function<void()> make;
    const char* reason;
    bool rootOnly;
  };
  const std::vector<TCase> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(ini.c_str(), 0666), 0); }, "a FIFO", false},
      {"a link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", ini.c_str()), 0); },
       "symbolic link", false},
      {"a link to a root-only file", [&] { ASSERT_EQ(::symlink(secret.c_str(), ini.c_str()), 0); },
       "symbolic link", false},
      {"a socket",
       [&] {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         ASSERT_LT(ini.size(), sizeof addr.sun_path);
         std::memcpy(addr.sun_path, ini.c_str(), ini.size() + 1);
         ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(s);
       },
       "a socket", false},
      {"a folder", [&] { ASSERT_EQ(::mkdir(ini.c_str(), 0755), 0); }, "a folder", false},
      {"too large", [&] { WriteFileBytes(ini, std::string(kIniBytesMax + 1, 'x')); },
       "larger than", false},
      {"a hard link to a root-only file", [&] { ASSERT_EQ(::link(secret.c_str(), ini.c_str()), 0); },
       "hard links", true},
      {"a stranger's file",
       [&] {
         WriteFileBytes(ini, "[Columns]\r\nX=1\r\n");
         ASSERT_EQ(::chown(ini.c_str(), 4199, 4199), 0);
       },
       "belongs to user 4199", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && !root) continue;
    c.make();
    const std::string before = Describe(ini);
    std::string bytes;
    struct stat st;
    try {
      ReadKeptBeneath(TSafePath(ini), kIniBytesMax, bytes, st);
      ADD_FAILURE() << "read";
    } catch (const rtl::Exception& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + ini + "\""), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_EQ(GetPrivateProfileString(ini, "Columns", "X", "default"), "default");
    EXPECT_FALSE(WritePrivateProfileString(ini, "Columns", "Width", "80"));
    const std::string why = ProfileWriteError();
    EXPECT_NE(why.find("\"" + ini + "\""), std::string::npos) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(Describe(ini), before);  // the thing at the name is left as it is
    EXPECT_EQ(ReadFileBytes(secret), kSecret);
    std::filesystem::remove_all(ini);
  }
  // A plain file of the folder is read and written.
  ASSERT_TRUE(WritePrivateProfileString(ini, "Columns", "Width", "80"));
  EXPECT_EQ(GetPrivateProfileString(ini, "Columns", "Width", ""), "80");
}

// Root rewrites a settings file with the owner and rights of the file it
// read, less the set-ID and sticky bits, and never gives it to anyone but
// root, the folder's owner or the service's account.
TEST(KeptFiles, ARewriteByRootTakesOwnerAndRightsOfTheFileRead) {
  if (!testing_support::CanSwitchUsers()) GTEST_SKIP() << testing_support::kNeedsRoot;
  TempDir tmp;
  const std::string folder = tmp.path() + "shared/";
  ASSERT_TRUE(testing_support::MakeSharedFolder(folder));  // root:4100 2770
  const auto& service = testing_support::kServiceUser;
  SetFileAccount(service.uid, testing_support::kSharedGroup);
  const std::string ini = folder + "Stendar4.ini";
  struct TCase {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    uid_t newUid;
    gid_t newGid;
    mode_t newMode;
  };
  const TCase cases[] = {
      {4101, 4100, 04755, 4101, 4100, 0755},  // the account's, set-user-ID dropped
      {0, 0, 06644, 0, 0, 0644},              // root's, set-ID bits dropped
      {4101, 4100, 01664, 4101, 4100, 0664},  // sticky dropped
      {4102, 4100, 0660, 4101, 4100, 0660},   // a member's: root gives it to the account
      {0, 4199, 0640, 0, 4100, 0640},         // a stranger group: the account's
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.uid) + ":" + std::to_string(c.gid) + " " +
                 std::to_string(c.mode));
    WriteFileBytes(ini, "[Columns]\r\nX=1\r\n");
    ASSERT_EQ(::chown(ini.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(::chmod(ini.c_str(), c.mode), 0);
    ASSERT_TRUE(WritePrivateProfileString(ini, "Columns", "Width", "80")) << ProfileWriteError();
    struct stat st;
    ASSERT_EQ(::lstat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.newUid);
    EXPECT_EQ(st.st_gid, c.newGid);
    EXPECT_EQ(st.st_mode & 07777, c.newMode);
    EXPECT_EQ(ReadFileBytes(ini), "[Columns]\r\nX=1\r\nWidth=80\r\n");
    ::unlink(ini.c_str());
  }
}

// The account swaps the settings file, again and again, for links to a
// root-only file and to a root set-user-ID program, and for a set-user-ID
// file of its own, while root edits it: root never follows a link, so no
// root-owned set-user-ID file, no root file with the account's bytes and no
// copy of the root-only text ever appears in the folder.
TEST(KeptFiles, RootEditsTheIniWhileTheAccountSwapsItForLinks) {
  if (!testing_support::CanSwitchUsers()) GTEST_SKIP() << testing_support::kNeedsRoot;
  TWatchdog watchdog;
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const std::string folder = tmp.MakeDir("data") + "/";
  const auto& service = testing_support::kServiceUser;
  ASSERT_EQ(::chown(folder.c_str(), service.uid, testing_support::kSharedGroup), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
  SetFileAccount(service.uid, testing_support::kSharedGroup);
  const std::string secret = tmp.Write("outside/secret", kSecret);
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const std::string program = tmp.Write("outside/program", "[Columns]\r\n");
  ASSERT_EQ(::chmod(program.c_str(), 04755), 0);
  const std::string ini = folder + "Stendar4.ini";
  testing_support::TLinkSwapper attacker(service, folder, "Stendar4.ini", {program, secret},
                                         "[Columns]\r\nPAYLOAD=1\r\n");
  ASSERT_TRUE(attacker.Started());
  // Root edits until it met both the account's own file and its links
  // many times (a generous bound on the rounds, never on time).
  int written = 0, links = 0;
  for (int i = 0; i < 20000 && (written < 100 || links < 100); ++i) {
    struct stat st;
    links += ::lstat(ini.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? 1 : 0;
    written += WritePrivateProfileString(ini, "Columns", "Width", std::to_string(i)) ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_GE(written, 100);  // the account's own file is edited between the links
  ExpectNothingOfRootsGaveAway(folder);
  struct stat st;
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFileBytes(secret), kSecret);
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(ReadFileBytes(program), "[Columns]\r\n");
}
