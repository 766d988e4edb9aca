// A database in a folder another account writes, opened by a process run as
// root (the console under sudo, the service started by hand): nothing a
// member puts there (a hard link to a root-only file, a forged record of
// whose the journal is, a lease) has root write elsewhere or wait.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <functional>

#include "platform/db/ClientsDatabase.h"
#include "platform/db/Database.h"
#include "platform/files/TextFile.h"
#include "tests/support/AsUser.h"
#include "tests/support/LeaseHolder.h"
#include "tests/support/TempDir.h"

using namespace db;
using testing_support::kConsoleUser;
using testing_support::kServiceUser;
using testing_support::RunAs;

namespace {

struct RootFolderTest : ::testing::Test {
  testing_support::TempDir dir;
  std::string folder = dir.path() + "data/";
  std::string file = folder + "clients.abs";
  // A database of root's own outside the data folder, which nobody else may read.
  std::string secret = dir.path() + "secret.abs";
  std::string secretBytes;

  void SetUp() override {
    if (!testing_support::CanSwitchUsers()) GTEST_SKIP() << testing_support::kNeedsRoot;
    ASSERT_TRUE(testing_support::MakeSharedFolder(folder));
    ASSERT_EQ(RunAs(kServiceUser, [&] { return EnsureClientsDatabase(file), 0; }), 0);
    EnsureClientsDatabase(secret);
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    secretBytes = platform::ReadFileBytes(secret);
  }

  bool SecretUntouched() const { return platform::ReadFileBytes(secret) == secretBytes; }

  // A name in the data folder for the root-only file. A member makes it
  // where hard links are unprotected (fs.protected_hardlinks 0, the
  // kernel's default); the machine protects them, so root makes it here,
  // and the file stays root's alone all the same.
  void LinkSecretAt(const std::string& name) const {
    ASSERT_EQ(::link(secret.c_str(), name.c_str()), 0);
  }

  // A -wal of the member's own database, with pages of its own, put at `at`.
  void PutMembersJournal(const std::string& at) const {
    ASSERT_EQ(RunAs(kConsoleUser,
                    [&] {
                      const std::string mine = folder + "mine.abs";
                      EnsureClientsDatabase(mine);
                      TDatabase d;
                      d.Open(mine);
                      for (int i = 0; i < 50; ++i)
                        d.Execute("INSERT INTO clients (ClientId) VALUES (?)",
                                  {"member's row " + std::to_string(i)});
                      platform::WriteFileBytes(at, platform::ReadFileBytes(mine + "-wal"));
                      return 0;
                    }),
              0);
  }

  // The record "<file>-id" written by the member, naming the file at `name`
  // (stat shows its identity without any right to read it).
  void ForgeRecordNaming(const std::string& name) const {
    ASSERT_EQ(RunAs(kConsoleUser,
                    [&] {
                      struct statx st;
                      if (::statx(AT_FDCWD, name.c_str(), AT_SYMLINK_NOFOLLOW,
                                  STATX_INO | STATX_BTIME, &st) != 0)
                        return 1;
                      char text[128];
                      std::snprintf(
                          text, sizeof text, "%" PRIu64 " %" PRIu64 " %" PRId64 ".%09" PRIu32 "\n",
                          static_cast<uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor)),
                          static_cast<uint64_t>(st.stx_ino),
                          static_cast<int64_t>(st.stx_btime.tv_sec), st.stx_btime.tv_nsec);
                      ::unlink((file + "-id").c_str());
                      platform::WriteFileBytes(file + "-id", text);
                      return 0;
                    }),
              0);
  }
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// The member's journal beside clients.abs with a record naming a hard link
// to a root-only file: root merely opening the database keeps the journal
// aside and never writes it into that file, saying which file and why. So
// with a write-back left by a killed process whose name is such a link.
TEST_F(RootFolderTest, AJournalIsNeverWrittenIntoAFileWithOtherNames) {
  struct Case {
    const char* what;
    std::string link;     // the member's name for the root-only file
    std::string journal;  // where its journal is put
    bool recorded;        // a record names the link
  } cases[] = {
      {"a forged record", folder + "innocent.abs", file + "-wal", true},
      {"a write-back left behind", file + ".0123456789abcdef.old",
       file + ".0123456789abcdef.old-wal", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::WriteFileBytes(secret, secretBytes);
    LinkSecretAt(c.link);
    PutMembersJournal(c.journal);
    if (c.recorded) ForgeRecordNaming(c.link);
    testing::internal::CaptureStderr();
    try {
      TDatabase d;
      d.Open(file);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(SecretUntouched());
    EXPECT_TRUE(Has(said, c.link) && Has(said, "names (hard links)")) << said;
    for (const std::string& name : {c.link, c.journal}) ::unlink(name.c_str());
  }
}

// Whatever is at clients.abs that is not a regular file with one name is
// refused, named, with the reason; neither our open nor the library's own
// (the name changed after ours looked) reaches the file behind it.
TEST_F(RootFolderTest, ADatabaseFileWithOtherNamesIsRefusedAndNamed) {
  struct Case {
    const char* what;
    std::function<int()> put;
    const char* reason;
  } cases[] = {
      {"a hard link", [&] { return ::link(secret.c_str(), file.c_str()); }, "names (hard links)"},
      {"a FIFO", [&] { return ::mkfifo(file.c_str(), 0666); }, "not a regular file"},
      {"a link", [&] { return ::symlink(secret.c_str(), file.c_str()); }, "symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::WriteFileBytes(secret, secretBytes);
    for (const char* end : {"", "-wal", "-shm", "-id"}) ::unlink((file + end).c_str());
    ASSERT_EQ(c.put(), 0);
    try {
      TDatabase d;
      d.Open(file);
      ADD_FAILURE() << "opened";
    } catch (const EDatabaseError& e) {
      EXPECT_TRUE(Has(e.what(), file) && Has(e.what(), c.reason)) << e.what();
    }
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) ==
        SQLITE_OK) {
      EXPECT_NE(
          sqlite3_exec(h, "INSERT INTO clients (ClientId) VALUES ('x')", nullptr, nullptr, nullptr),
          SQLITE_OK);
    }
    sqlite3_close(h);
    EXPECT_TRUE(SecretUntouched());
  }
}

// A member's own clients.abs (put there as a restore puts one) on which it
// holds a write lease: every open of ours returns at once, the file in use
// by another program, where each used to wait the kernel's lease break.
TEST_F(RootFolderTest, ADatabaseLeasedByAnotherProgramIsInUseAndNeverWaitedOn) {
  ASSERT_EQ(::chown(file.c_str(), kConsoleUser.uid, kConsoleUser.gid), 0);
  const testing_support::TLeaseHolder lease(file, kConsoleUser);
  ASSERT_TRUE(lease.Held());
  const auto start = std::chrono::steady_clock::now();
  try {
    TDatabase d;
    d.Open(file);
    ADD_FAILURE() << "opened";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(Has(e.what(), file) && Has(e.what(), "another program")) << e.what();
  }
  sqlite3* h = nullptr;
  EXPECT_NE(
      sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr),
      SQLITE_OK);
  sqlite3_close(h);
  // The lease break lasts 45 s by default: well beyond this.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
