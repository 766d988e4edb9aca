// clients.abs restored, moved or removed by an administrator while the real
// service (Stendar4 in a process of its own) answers check-ins from several
// terminals, each acknowledged check-in logged. Afterwards every
// acknowledged row is in the file at the name or in the file moved aside,
// both pass the integrity check, and check-ins succeed again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "platform/files/TextFile.h"
#include "tests/service/ServiceProcessFixture.h"
#include "tests/support/SqliteShell.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace service_test;
using testing_support::TSqliteShell;

// The copy is moved in after the old file was moved aside, while no
// terminal happens to check in; after a human's pause the administrator
// checks it in a sqlite3 shell and keeps that open while check-ins go on.
TEST_F(RestoreCase, ACopyCheckedInAShellAfterTheMoveReadsAsItself) {
  Start();
  MakeCopy(copy, "c", 20);
  StartWriters();
  std::this_thread::sleep_for(1500ms);
  paused = true;
  std::this_thread::sleep_for(200ms);
  MoveTheCopyIn();
  std::this_thread::sleep_for(2000ms);  // a human's pause
  TSqliteShell shell(file);
  EXPECT_EQ(shell.Run("PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(shell.Run("SELECT count(*) FROM clients WHERE ClientId LIKE 'c%';"), "20\n");
  paused = false;
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(ChecksInAgain("after")) << Errors();
  StopWriters();
  EXPECT_EQ(shell.Run("PRAGMA integrity_check;"), "ok\n");
  Kill();
  EXPECT_TRUE(shell.Quit());
  ExpectEveryAcknowledgedRowIn({file, old});
  const TContents now = Read(file);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(now.ids.count("c" + std::to_string(i))) << i;
}

// The same move while the service is stopped in its tracks, then killed and
// started again before its next request.
TEST_F(RestoreCase, AStartAfterTheMoveNeverAppliesTheOldJournalToTheCopy) {
  Start();
  MakeCopy(copy, "c", 20);
  StartWriters();
  std::this_thread::sleep_for(1500ms);
  paused = true;
  std::this_thread::sleep_for(200ms);
  ::kill(pid, SIGSTOP);  // nothing of it acts on the move
  MoveTheCopyIn();
  Kill();
  Start();
  paused = false;
  std::this_thread::sleep_for(1500ms);
  ExpectCheckInsAgainAndNothingLost();
}

// The same move while a shell still has the old file open and writes to it,
// then the service killed and started again: check-ins are refused with the
// file named until the shell ends, and then served from the copy.
TEST_F(RestoreCase, AStartWhileAnotherProgramHoldsTheOldJournalWaitsForIt) {
  Start();
  MakeCopy(copy, "c", 20);
  TSqliteShell shell(file);
  ASSERT_EQ(shell.Run("INSERT INTO clients (ClientId) VALUES ('s1');"), "");
  StartWriters();
  std::this_thread::sleep_for(1500ms);
  MoveTheCopyIn();
  Kill();
  Start();
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(shell.Run("INSERT INTO clients (ClientId) VALUES ('s2');"), "");
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(shell.Quit());
  ExpectCheckInsAgainAndNothingLost({"s1", "s2"}, 500ms);
}

// No other program: the copy is moved in while no request comes, before the
// daily clean-up's first run (6 s after the start).
TEST_F(RestoreCase, TheCleanUpAfterTheMoveNeverOpensTheCopyWithTheOldJournal) {
  Start();
  MakeCopy(copy, "c", 20);
  StartWriters();
  std::this_thread::sleep_for(2500ms);
  paused = true;
  std::this_thread::sleep_for(300ms);
  MoveTheCopyIn();
  std::this_thread::sleep_for(6000ms);  // the clean-up has run
  paused = false;
  std::this_thread::sleep_for(1000ms);
  ExpectCheckInsAgainAndNothingLost();
}

// Another program writes 400 rows, each opening clients.abs anew (a script
// running sqlite3 once a row), while the copy is moved in at a quiet moment
// of the terminals: its rows go to the old file before the move and to the
// copy after it.
TEST_F(RestoreCase, AnotherProgramsWritesGoToTheFileItOpened) {
  Start();
  MakeCopy(copy, "c", 20);
  StartWriters();
  std::set<std::string> theirs;
  auto write = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      const std::string id = "p" + std::to_string(i);
      TSqliteShell row(file);
      if (row.Run("INSERT INTO clients (ClientId) VALUES ('" + id + "');") == "" && row.Quit())
        theirs.insert(id);
    }
  };
  write(0, 200);
  paused = true;
  std::this_thread::sleep_for(200ms);
  MoveTheCopyIn();
  std::this_thread::sleep_for(2000ms);  // a human's pause
  write(200, 300);
  paused = false;
  write(300, 400);
  EXPECT_EQ(theirs.size(), 400u);
  ExpectCheckInsAgainAndNothingLost(theirs, 500ms);
}

// clients.abs removed while check-ins run, then the service started again:
// a new database is made at once; while a program still holds the removed
// file's journal the start says so, and the first request after that program
// ends makes it.
TEST_F(RestoreCase, AStartAfterTheFileWasRemovedMakesANewOne) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "journal held" : "nobody holding it");
    Start();
    std::unique_ptr<TSqliteShell> shell;
    if (held) {
      shell = std::make_unique<TSqliteShell>(file);
      ASSERT_EQ(shell->Run("INSERT INTO clients (ClientId) VALUES ('s1');"), "");
    }
    StartWriters();
    std::this_thread::sleep_for(1000ms);
    ASSERT_EQ(::unlink(file.c_str()), 0);
    std::this_thread::sleep_for(300ms);
    StopWriters();
    Kill();
    platform::WriteFileBytes(errFile, "");
    Start();
    if (held) {
      EXPECT_NE(Err().find(file + " is missing while another program still has the journal"),
                std::string::npos)
          << Err();
      EXPECT_FALSE(Checkin("held"));
      EXPECT_TRUE(shell->Quit());
    }
    acked.clear();
    EXPECT_TRUE(ChecksInAgain(held ? "new" : "fresh")) << Errors();
    StartWriters();
    std::this_thread::sleep_for(500ms);
    StopWriters();
    Kill();
    ExpectEveryAcknowledgedRowIn({file});
    ASSERT_EQ(::unlink(file.c_str()), 0);
  }
}

// clients.abs removed while check-ins run, then a copy written at the name
// as `cp` does (an empty file first, then its bytes bit by bit): requests
// never write into it until it is whole, then go on with it.
TEST_F(RestoreCase, AHalfCopiedFileIsNeverWrittenInto) {
  Start();
  MakeCopy(copy, "c", 300);
  std::string bytes;
  ASSERT_TRUE(platform::TryReadFileBytes(copy, bytes));
  StartWriters();
  std::this_thread::sleep_for(1000ms);
  ASSERT_EQ(::unlink(file.c_str()), 0);
  std::this_thread::sleep_for(300ms);
  const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  // Requests meet the empty file, then the half-written one: neither is
  // written into, and they are told why.
  const std::string refused = "is not a whole SQLite database";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_FALSE(fs::exists(file + "-wal"));
  EXPECT_FALSE(Checkin("empty"));
  EXPECT_NE(Errors().find(refused), std::string::npos) << Errors();
  for (size_t at = 0; at < bytes.size(); at += 4096) {
    ASSERT_EQ(::pwrite(out, bytes.data() + at, std::min<size_t>(4096, bytes.size() - at),
                       static_cast<off_t>(at)),
              static_cast<ssize_t>(std::min<size_t>(4096, bytes.size() - at)));
    std::this_thread::sleep_for(20ms);
    if (at == bytes.size() / 2 / 4096 * 4096) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        errors.clear();
      }
      EXPECT_FALSE(Checkin("half"));
      EXPECT_NE(Errors().find(refused), std::string::npos) << Errors();
    }
  }
  ::close(out);
  {
    std::lock_guard<std::mutex> lock(mutex);
    acked.clear();  // from now on into the copy
  }
  EXPECT_TRUE(ChecksInAgain("after")) << Errors();
  std::this_thread::sleep_for(500ms);
  StopWriters();
  Kill();
  ExpectEveryAcknowledgedRowIn({file});
  const TContents now = Read(file);
  for (int i = 0; i < 300; ++i) EXPECT_TRUE(now.ids.count("c" + std::to_string(i))) << i;
}

// A file of another format, or an SQLite database without table clients,
// put at the name under the running service: requests are told so, naming
// the file, and it is left byte for byte as it is, until a clients database
// is moved in.
TEST_F(RestoreCase, AFileThatIsNoClientsDatabaseIsNeverWrittenInto) {
  Start();
  MakeCopy(copy, "c", 20);
  const std::string other = dir.path() + "other.db";
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(other.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(h, "CREATE TABLE terminals (Id INTEGER PRIMARY KEY)", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(h);
  std::string otherBytes;
  ASSERT_TRUE(platform::TryReadFileBytes(other, otherBytes));
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "id;name\r\n" + std::to_string(i) + ";x\r\n";
  const struct {
    const char* what;
    std::string bytes;
    std::string said;
  } cases[] = {
      {"another format", text, " is not a whole SQLite database (it is not an SQLite database)"},
      {"no table clients", otherBytes, " has no table clients"},
  };
  StartWriters(2);
  std::this_thread::sleep_for(500ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string placed = data + "placed.tmp";
    platform::WriteFileBytes(placed, c.bytes);
    Move(placed, file);
    std::this_thread::sleep_for(500ms);
    {
      std::lock_guard<std::mutex> lock(mutex);
      errors.clear();
    }
    EXPECT_FALSE(Checkin("refused"));
    std::string named = file;  // as the answer escapes it
    for (size_t p = 0; (p = named.find('/', p)) != std::string::npos; p += 2) named.insert(p, "\\");
    EXPECT_NE(Errors().find(named + c.said), std::string::npos) << Errors();
    std::this_thread::sleep_for(300ms);
    std::string now;
    ASSERT_TRUE(platform::TryReadFileBytes(file, now));
    EXPECT_TRUE(now == c.bytes) << "written into";
    EXPECT_FALSE(fs::exists(file + "-wal"));
  }
  Move(copy, file);
  EXPECT_TRUE(ChecksInAgain("after")) << Errors();
  StopWriters();
  Kill();
  EXPECT_EQ(Read(file).ids.count("c19"), 1u);
}

// The service killed in the middle of writing the old journal back into the
// file moved aside (the file under its extra name, the journal beside it):
// the next start finishes it, and the extra name goes.
TEST_F(RestoreCase, AWriteBackCutShortByAKillIsFinishedAtTheNextStart) {
  Start();
  MakeCopy(copy, "c", 20);
  StartWriters();
  std::this_thread::sleep_for(1000ms);
  paused = true;
  std::this_thread::sleep_for(200ms);
  Kill();
  ASSERT_TRUE(fs::exists(file + "-wal"));
  const std::string extra = file + ".0123456789abcdef.old";
  ASSERT_EQ(::link(file.c_str(), extra.c_str()), 0);
  Move(file + "-wal", extra + "-wal");
  fs::remove(file + "-shm");
  MoveTheCopyIn();
  Start();
  paused = false;
  if (::geteuid() != 0) {
    ExpectCheckInsAgainAndNothingLost();
    EXPECT_FALSE(fs::exists(extra));
    EXPECT_FALSE(fs::exists(extra + "-wal"));
    return;
  }
  // The extra name is the file's second (the old file keeps its own): a
  // service run as root writes into no file with other names, and leaves
  // both as they are. What the journal holds is had back as its message
  // says: the extra name removed, the journal put beside the other name.
  EXPECT_TRUE(ChecksInAgain("after")) << Errors();
  StopWriters();
  Kill();
  EXPECT_NE(Err().find(extra + " has 2 names (hard links)"), std::string::npos) << Err();
  ASSERT_TRUE(fs::exists(extra + "-wal"));
  ASSERT_EQ(::unlink(extra.c_str()), 0);
  Move(extra + "-wal", old + "-wal");
  ExpectEveryAcknowledgedRowIn({file, old});
  EXPECT_EQ(Read(file).ids.count("c19"), 1u);
}
