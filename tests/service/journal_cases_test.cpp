// The journal of clients.abs across processes and copies of the data folder:
// the real service (and a second one on the same folder), a sqlite3 shell,
// kill -9 and a real tar. Afterwards every acknowledged check-in is in
// clients.abs, in the file moved aside, or in a journal kept aside with a
// copy of the file it is kept with (applied by the command the service
// names), and every database file passes the integrity check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/TextFile.h"
#include "tests/service/ServiceProcessFixture.h"
#include "tests/support/SqliteShell.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace service_test;
using testing_support::TSqliteShell;

namespace {

// What the service's record of a journal's file says of `path`: device,
// inode and birth time.
std::string RecordOf(const std::string& path) {
  struct statx st;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st) != 0)
    return "";
  char text[128];
  std::snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 " %" PRId64 ".%09" PRIu32 "\n",
                static_cast<uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor)),
                static_cast<uint64_t>(st.stx_ino),
                static_cast<int64_t>((st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : 0),
                (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_nsec : 0u);
  return text;
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class JournalCase : public RestoreCase {
 protected:
  // The copies kept with a journal set aside: "<file>.<random>.kept".
  std::vector<std::string> KeptCopies() {
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(data)) {
      const std::string name = e.path().filename();
      if (name.starts_with("clients.abs.") && name.ends_with(".kept")) kept.push_back(e.path());
    }
    return kept;
  }

  // The commands the service said apply a journal it kept aside.
  std::vector<std::string> Commands() {
    std::vector<std::string> commands;
    const std::string err = Err();
    for (size_t at = 0; (at = err.find("sqlite3 '", at)) != std::string::npos;) {
      const size_t end = err.find('\n', at);
      commands.push_back(err.substr(at, end - at));
      at = end;
    }
    return commands;
  }

  // Check-ins for a while, then the service killed in the middle of them:
  // its journal holds pages.
  void CheckInThenKill() {
    StartWriters();
    std::this_thread::sleep_for(1000ms);
    paused = true;
    std::this_thread::sleep_for(200ms);
    Kill();
    StopWriters();
    paused = false;
    ASSERT_GT(fs::file_size(file + "-wal"), 32u);
  }

  std::vector<std::string> With(std::vector<std::string> files) {
    for (const auto& k : KeptCopies()) files.push_back(k);
    return files;
  }
};

}  // namespace

// A -wal made again on the inode the record names (the folder's files
// deleted and made anew after a crash): the claim never treats the -wal as
// its own file, and nothing ends the service (a lease's break sent it a
// signal that ended it at every start).
TEST_F(JournalCase, AJournalOnTheInodeTheRecordNamesNeverEndsTheService) {
  Start();
  CheckInThenKill();
  platform::WriteFileBytes(file + "-id", RecordOf(file + "-wal"));
  Start();
  ASSERT_GT(pid, 0) << (WIFSIGNALED(ended) ? "ended by signal " + std::to_string(WTERMSIG(ended))
                                           : "ended")
                    << "\n"
                    << Err();
  EXPECT_TRUE(ChecksInAgain("after")) << Errors();
  EXPECT_TRUE(ChecksInAgain("after")) << Errors();
  EXPECT_EQ(::kill(pid, 0), 0) << "the service ended";
  Kill();
  ExpectEveryAcknowledgedRowIn(With({file}));
}

// One of our programs in the middle of a write-back (the replaced file
// under its extra name, its journal not yet beside it) while another
// (a second service starting) claims the journal: the other never takes
// the extra name for a finished write-back and removes it.
TEST_F(JournalCase, AWriteBackInTheMiddleIsNeverUndoneByAnotherProgram) {
  Start();
  MakeCopy(copy, "c", 20);
  CheckInThenKill();
  MoveTheCopyIn();
  // The first program's write-back: under the folder's lock, the replaced
  // file gets its extra name, its index held, then its journal goes beside.
  const int folder = ::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);
  const std::string extra = file + ".0123456789abcdef.old";
  ASSERT_EQ(::link(old.c_str(), extra.c_str()), 0);
  const int index = ::open((file + "-shm").c_str(), O_RDWR | O_CLOEXEC);
  struct flock byte {};
  byte.l_type = F_WRLCK;
  byte.l_whence = SEEK_SET;
  byte.l_start = 128;
  byte.l_len = 1;
  ASSERT_EQ(::fcntl(index, F_OFD_SETLK, &byte), 0);

  const int otherPort = FreePort();
  const std::string otherErr = dir.path() + "other.txt";
  const pid_t other = Spawn(otherPort, otherErr);
  ASSERT_GT(other, 0);
  std::this_thread::sleep_for(300ms);
  Checkin("during", otherPort);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(fs::exists(extra)) << "the other program removed the write-back's file";
  Move(file + "-wal", extra + "-wal");
  ::unlink((file + "-shm").c_str());
  ::close(index);
  // The library writes the journal back into the file under the extra name.
  EXPECT_EQ(Read(extra).integrity, "ok");
  EXPECT_FALSE(fs::exists(extra + "-wal"));
  ::unlink(extra.c_str());
  ::close(folder);

  for (int i = 0; i < 300 && !Checkin("other" + std::to_string(i), otherPort); ++i)
    std::this_thread::sleep_for(100ms);
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  port = FreePort();
  Start();
  ExpectCheckInsAgainAndNothingLost();
}

// A database in rollback-journal mode, written by a shell killed in the
// middle of a transaction (a hot -journal), replaced by a copy by the
// README's steps (service stopped, copy in place, -wal and -shm removed,
// the -journal left) or moved aside first: the old file's journal is never
// rolled into the copy; it is rolled back into the old file when that is
// still in the folder, and kept aside otherwise.
TEST_F(JournalCase, AHotRollbackJournalIsNeverRolledIntoACopy) {
  for (const bool movedAside : {false, true}) {
    SCOPED_TRACE(movedAside ? "old file moved aside" : "old file replaced");
    for (const auto& e : fs::directory_iterator(data))
      if (e.path().filename() != "Stendar4.ini" && e.is_regular_file()) fs::remove(e.path());
    MakeCopy(file, "x", 50);
    {
      TSqliteShell mode(file);
      ASSERT_EQ(mode.Run("PRAGMA journal_mode=DELETE;"), "delete\n");
      ASSERT_TRUE(mode.Quit());
    }
    acked.clear();
    Start();
    for (int i = 0; i < 20; ++i) Checkin("t" + std::to_string(i));
    ASSERT_EQ(acked.size(), 20u) << Errors();
    TSqliteShell shell(file);
    ASSERT_EQ(shell.Run("PRAGMA cache_size=2; BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                        "SELECT i + 1 FROM n WHERE i < 3000) INSERT INTO clients (ClientId, "
                        "ClientQlx) SELECT 's' || i, randomblob(1500) FROM n;"),
              "");
    ASSERT_TRUE(fs::exists(file + "-journal"));
    shell.Kill();
    Kill();

    fs::remove(copy);
    MakeCopy(copy, "c", 20);
    if (movedAside) Move(file, old);
    ASSERT_EQ(Shell("cp " + copy + " " + data + "placed && mv " + data + "placed " + file), 0);
    fs::remove(file + "-wal");
    fs::remove(file + "-shm");
    Start();
    std::set<std::string> before = acked;
    acked.clear();
    EXPECT_TRUE(ChecksInAgain("after")) << Errors() << Err();
    Kill();
    const TContents now = Read(file);
    EXPECT_EQ(now.integrity, "ok");
    size_t foreign = 0;
    for (const auto& id : now.ids) foreign += id[0] != 'c' && !id.starts_with("after");
    EXPECT_EQ(foreign, 0u) << "rows of the old file in the copy";
    EXPECT_EQ(now.ids.size(), 20 + acked.size());
    if (movedAside) {
      const TContents was = Read(old);
      EXPECT_EQ(was.integrity, "ok");
      EXPECT_EQ(was.ids.size(), 50 + before.size());  // the shell's rows rolled back
    } else {
      EXPECT_NE(Err().find("-journal"), std::string::npos) << Err();
    }
    platform::WriteFileBytes(errFile, "");
  }
}

// A tar of the whole data folder taken while the service runs (between
// check-ins), extracted over the folder while it runs: the tar's -wal,
// holding every check-in acknowledged before the tar, is never removed;
// it is applied to its file or kept aside with a copy of it.
TEST_F(JournalCase, ATarOfTheFolderExtractedOverTheRunningServiceKeepsItsJournal) {
  Start();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    acked.clear();
    StartWriters();
    std::this_thread::sleep_for(800ms);
    paused = true;
    std::this_thread::sleep_for(200ms);
    const std::set<std::string> before = acked;
    const std::string archive = dir.path() + "data.tar";
    ASSERT_EQ(Shell("tar -C " + data + " -cf " + archive + " ."), 0);
    paused = false;
    std::this_thread::sleep_for(300ms);
    paused = true;
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(Shell("tar -C " + data + " -xf " + archive), 0);
    acked = {};
    paused = false;
    EXPECT_TRUE(ChecksInAgain("after")) << Errors();
    std::this_thread::sleep_for(300ms);
    StopWriters();
    ExpectEveryAcknowledgedRowIn(With({file}), before);
  }
  EXPECT_EQ(::kill(pid, 0), 0) << "the service ended";
}

// The record of the journal's file removed or damaged at a crash: the
// service keeps its journal aside with a copy of the file, says what is
// wrong with the record and the one command that applies the journal to
// the copy; the record's copy a kill left behind is removed.
TEST_F(JournalCase, AMissingOrDamagedRecordIsToldAsWhatItIs) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "missing");
    acked.clear();
    Start();
    CheckInThenKill();
    if (damaged)
      platform::WriteFileBytes(file + "-id", "12 34\n");
    else
      fs::remove(file + "-id");
    const std::string leftover = file + "-id.0123456789abcdef.tmp";
    platform::WriteFileBytes(leftover, "1 2 3.4\n");
    platform::WriteFileBytes(errFile, "");
    Start();
    const std::string said = file + "-id, which records the file the journal belongs to, is " +
                             (damaged ? "damaged" : "missing");
    EXPECT_NE(Err().find(said), std::string::npos) << Err();
    EXPECT_EQ(Err().find("no longer at"), std::string::npos) << Err();
    EXPECT_FALSE(fs::exists(leftover));
    const std::vector<std::string> commands = Commands();
    ASSERT_EQ(commands.size(), 1u) << Err();
    EXPECT_EQ(Shell(commands[0] + " >/dev/null"), 0) << commands[0];
    for (const auto& k : KeptCopies()) EXPECT_FALSE(fs::exists(k + "-wal")) << "not applied";
    EXPECT_TRUE(ChecksInAgain("after")) << Errors();
    Kill();
    ExpectEveryAcknowledgedRowIn(With({file}));
    for (const auto& k : KeptCopies()) fs::remove(k);
  }
}
