// Connections lent from a pool and kept between uses: a connection comes back
// clean whatever its last user did, a replaced database file is never read
// through the old file's journal, and the journal mode is the file's own.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "platform/db/ClientsDatabase.h"
#include "platform/db/Database.h"
#include "platform/files/TextFile.h"
#include "tests/support/AsUser.h"
#include "tests/support/ClientNames.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/SqliteShell.h"
#include "tests/support/TempDir.h"

using namespace db;
using testing_support::TempDir;

namespace {

std::string Names(TDatabase& d) { return testing_support::ClientNames(d); }

std::string JournalMode(TDatabase& d) {
  TQuery q(d);
  q.Open("PRAGMA journal_mode");
  return q.Fields(0).AsString();
}

// A clients database holding the given terminals, every connection closed.
void MakeDatabase(const std::string& file, std::initializer_list<const char*> names) {
  EnsureClientsDatabase(file);
  TDatabase d;
  d.Open(file);
  for (const char* n : names)
    d.Execute("INSERT INTO clients (ClientId) VALUES (?)", {std::string(n)});
}

// The rows of a file no connection of this process has open, and whether it
// is whole; every connection closed again.
std::string NamesIn(const std::string& file) {
  TDatabase d;
  d.Open(file);
  TQuery q(d);
  q.Open("PRAGMA integrity_check");
  return q.Fields(0).AsString() == "ok" ? Names(d) : "not whole";
}

// The files in the folder that hold something: all but the records of whose
// journal is at a database's names ("<database>-id"), indexes (-shm) and
// -wal files emptied at their last close.
std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with("-id") && !name.ends_with("-shm") &&
        !(name.ends_with("-wal") && entry.file_size() <= 32))
      names.insert(name);
  }
  return names;
}

// The message of what `f` raised, or "nothing raised".
std::string Raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "nothing raised";
}

// Runs `body` in a child process that sees /proc as the installed unit's
// ProcSubset=pid shows it (no /proc/locks), in a mount namespace of its own
// that ends with it. Its exit status, or 77 where /proc cannot be mounted so.
int WithProcSubsetPid(const std::function<int()>& body) {
  if (!testing_support::CanMount()) return 77;
  return testing_support::InPrivateMounts([&] {
    if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "subset=pid") != 0 ||
        ::access("/proc/locks", F_OK) == 0)
      return 77;
    return body();
  });
}

// Reports a mismatch from a child process, which has no test to fail.
bool Same(const char* what, const std::string& got, const std::string& expected) {
  if (got == expected) return true;
  std::fprintf(stderr, "%s: \"%s\", expected \"%s\"\n", what, got.c_str(), expected.c_str());
  return false;
}

}  // namespace

// A statement that failed, a transaction whose work raised, or one left open
// by its user: the next user of the pool finds a connection with no
// transaction, no lock held and its statements working.
TEST(ConnectionPool, AConnectionComesBackCleanWhateverItsLastUserDid) {
  TempDir dir;
  const std::string file = dir / "clients.abs";
  MakeDatabase(file, {});
  TConnectionPool pool(file, 4);
  const std::string insert = "INSERT INTO clients (Id, ClientId) VALUES (?, ?)";
  {
    TDatabase c;
    pool.Take(c);
    c.Execute(insert, {int64_t{1}, std::string("a")});
    EXPECT_THROW(c.Execute(insert, {int64_t{1}, std::string("dup")}), EDatabaseError);
    // The same prepared statement, after its failure, with new values.
    c.Execute(insert, {int64_t{2}, std::string("b")});
    EXPECT_THROW(c.WriteTransaction([&] {
      c.Execute(insert, {int64_t{3}, std::string("rolled back")});
      c.Execute(insert, {int64_t{1}, std::string("dup")});
    }),
                 EDatabaseError);
    pool.Give(c);
    EXPECT_FALSE(c.Connected());
  }
  {
    TDatabase c;
    pool.Take(c);
    EXPECT_TRUE(sqlite3_get_autocommit(c.Handle()));
    EXPECT_EQ(Names(c), "a;b;");
    c.Execute("BEGIN IMMEDIATE");  // left open by its user
    c.Execute(insert, {int64_t{4}, std::string("never committed")});
    pool.Give(c);
  }
  // Another writer gets the lock at once: the open transaction was not kept.
  TDatabase other;
  other.Open(file);
  const auto t0 = std::chrono::steady_clock::now();
  other.Execute(insert, {int64_t{5}, std::string("c")});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  TDatabase c;
  pool.Take(c);
  EXPECT_EQ(Names(c), "a;b;c;");
  pool.Give(c);
}

// clients.abs replaced while connections are open, one of them in use (its
// log holds rows the old file never received): the pool waits for it, and
// the next connection reads the new file, whole.
TEST(ConnectionPool, AReplacedFileIsOpenedOnlyOnceTheOldOneIsClosed) {
  TempDir dir;
  const std::string file = dir / "clients.abs";
  MakeDatabase(file, {"old1"});
  MakeDatabase(dir / "backup.abs", {"new1", "new2"});
  TConnectionPool pool(file, 4);
  TDatabase idle, busy;
  pool.Take(idle);
  pool.Take(busy);
  busy.Execute("INSERT INTO clients (ClientId) VALUES ('old2')");  // stays in the log
  pool.Give(idle);

  ASSERT_EQ(std::rename((dir / "backup.abs").c_str(), file.c_str()), 0);
  std::atomic<bool> taken{false};
  std::string seen;
  std::thread next([&] {
    TDatabase c;
    pool.Take(c);
    taken = true;
    seen = Names(c);
    pool.Give(c);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(taken);  // the old file is still in use
  EXPECT_EQ(Names(busy), "old1;old2;");
  pool.Give(busy);
  next.join();
  EXPECT_EQ(seen, "new1;new2;");
  TDatabase d;
  d.Open(file);
  TQuery q(d);
  q.Open("PRAGMA integrity_check");
  EXPECT_EQ(q.Fields(0).AsString(), "ok");
  EXPECT_EQ(Names(d), "new1;new2;");
}

// clients.abs moved aside (as `mv` does) and a copy moved in, or only moved
// aside, while another program has it open and writes to it, in WAL mode or
// in exclusive locking mode: nothing is opened through the old file's
// journal while that program is there (taking raises an error naming the
// file); once it has closed the file, the pool goes on with the copy alone,
// and every write of that program and of the pool's last connection is in
// the old file, nothing of it left beside.
TEST(ConnectionPool, AReplacedFileWaitsUntilNoOtherProgramHasItsJournalOpen) {
  for (const bool exclusive : {false, true})
    for (const bool replaced : {true, false}) {
      SCOPED_TRACE(std::string(exclusive ? "exclusive locking mode, " : "WAL mode, ") +
                   (replaced ? "replaced" : "moved aside"));
      TempDir dir;
      const std::string file = dir / "clients.abs", old = dir / "old.abs";
      MakeDatabase(file, {"old1"});
      TConnectionPool pool(file, 4);
      TDatabase c;
      pool.Take(c);
      c.Execute("INSERT INTO clients (ClientId) VALUES ('old2')");  // stays in the log
      pool.Give(c);
      // A program in exclusive locking mode writes only once nobody else reads.
      if (exclusive) pool.CloseIdle();
      testing_support::TSqliteShell other(file);
      ASSERT_EQ(other.Run(std::string(exclusive ? "PRAGMA locking_mode=EXCLUSIVE;" : "") +
                          "INSERT INTO clients (ClientId) VALUES ('other1');"),
                exclusive ? "exclusive\n" : "");
      ASSERT_EQ(std::rename(file.c_str(), old.c_str()), 0);
      if (replaced) {
        MakeDatabase(dir / "copy.abs", {"new1"});
        ASSERT_EQ(std::rename((dir / "copy.abs").c_str(), file.c_str()), 0);
      }

      const std::string inUse = file +
                                " was replaced or removed while another program still has its "
                                "journal open: it is opened again once that program has closed it";
      EXPECT_EQ(Raised([&] { pool.Take(c); }), inUse);
      EXPECT_EQ(other.Run("INSERT INTO clients (ClientId) VALUES ('other2');"), "");
      EXPECT_EQ(Raised([&] { pool.Take(c); }), inUse);
      EXPECT_FALSE(c.Connected());
      ASSERT_TRUE(other.Quit());

      if (replaced) {
        pool.Take(c);
        EXPECT_EQ(Names(c), "new1;");
        pool.Give(c);
      } else {
        EXPECT_EQ(Raised([&] { pool.Take(c); }), "unable to open database file: " + file);
      }
      pool.CloseIdle();
      EXPECT_EQ(NamesIn(old), "old1;old2;other1;other2;");
      if (replaced) {
        EXPECT_EQ(NamesIn(file), "new1;");
      }
      const std::set<std::string> left = Listing(dir.path());
      if (replaced)
        EXPECT_EQ(left, (std::set<std::string>{"clients.abs", "old.abs"}));
      else
        EXPECT_EQ(left, std::set<std::string>{"old.abs"});
    }
}

// clients.abs removed or moved away while another program (WAL or exclusive
// locking mode) has it open, then a start that makes the database anew: the
// new file must not take the old one's journal, whose -wal the library would
// drop with the other program's commits. It is made once that program has
// closed it (or at once where that cannot be known), empty, and the -wal is
// kept aside, from which a file moved away gets its commits back.
TEST(ConnectionPool, ADatabaseMadeWhereOneWasRemovedNeverTakesItsJournal) {
  for (const bool exclusive : {false, true})
    for (const bool movedAway : {true, false}) {
      SCOPED_TRACE(std::string(exclusive ? "exclusive locking mode, " : "WAL mode, ") +
                   (movedAway ? "moved away" : "removed"));
      TempDir dir;
      const std::string file = dir / "clients.abs", old = dir / "old.abs";
      MakeDatabase(file, {"old1"});
      testing_support::TSqliteShell other(file);
      ASSERT_EQ(other.Run(std::string(exclusive ? "PRAGMA locking_mode=EXCLUSIVE;" : "") +
                          "INSERT INTO clients (ClientId) VALUES ('other1');"),
                exclusive ? "exclusive\n" : "");
      ASSERT_EQ(movedAway ? std::rename(file.c_str(), old.c_str()) : ::unlink(file.c_str()), 0);

      // A program in exclusive locking mode shows its use only on its own
      // file's lock bytes: on a removed file nobody can look at them, and
      // the journal is kept aside at once, its later pages going with it.
      const bool inUseShown = !exclusive || movedAway;
      EXPECT_EQ(Raised([&] { EnsureClientsDatabase(file); }),
                inUseShown ? file +
                                 " is missing while another program still has the journal of "
                                 "the file that was there open: a new database can be made "
                                 "there once that program has closed it"
                           : "nothing raised");
      EXPECT_EQ(::access(file.c_str(), F_OK), inUseShown ? -1 : 0);
      EXPECT_EQ(other.Run("INSERT INTO clients (ClientId) VALUES ('other2');"), "");
      ASSERT_TRUE(other.Quit());

      EnsureClientsDatabase(file);
      EXPECT_EQ(NamesIn(file), "");
      std::set<std::string> left = Listing(dir.path());
      std::string kept;
      for (const std::string& name : left)
        if (name.starts_with("clients.abs.") && name.ends_with(".kept-wal")) kept = name;
      // A file moved within the folder is found by its identity and gets
      // its pages back; a removed one's are kept aside.
      if (!movedAway) {
        ASSERT_FALSE(kept.empty());
      }
      left.erase(kept);
      EXPECT_EQ(left, movedAway ? (std::set<std::string>{"clients.abs", "old.abs"})
                                : std::set<std::string>{"clients.abs"});
      if (movedAway) {
        if (!kept.empty()) {
          ASSERT_EQ(std::rename((dir / kept).c_str(), (old + "-wal").c_str()), 0);
        }
        EXPECT_EQ(NamesIn(old), "old1;other1;other2;");
      }
    }
}

// Under the installed unit, which hides /proc/locks: the journal the pool's
// own connections leave with a file moved aside and replaced is written back
// into it, and the copy is read alone; that of a file removed is kept
// aside, and a database made afresh in its place starts empty.
TEST(ConnectionPool, TheOldJournalIsLetGoWhereProcLocksIsHidden) {
  const int status = WithProcSubsetPid([] {
    TempDir dir;
    const std::string file = dir / "clients.abs", old = dir / "old.abs";
    MakeDatabase(file, {"old1"});
    TConnectionPool pool(file, 4);
    auto leaveInTheLog = [&](const char* name) {
      TDatabase c;
      pool.Take(c);
      c.Execute("INSERT INTO clients (ClientId) VALUES (?)", {std::string(name)});
      pool.Give(c);  // kept open: its last write stays in the log
    };
    leaveInTheLog("old2");
    MakeDatabase(dir / "copy.abs", {"new1"});
    if (std::rename(file.c_str(), old.c_str()) != 0 ||
        std::rename((dir / "copy.abs").c_str(), file.c_str()) != 0)
      return 1;
    TDatabase c;
    pool.Take(c);
    bool ok = Same("replaced", Names(c), "new1;");
    c.Execute("INSERT INTO clients (ClientId) VALUES ('new2')");
    pool.Give(c);
    ok = Same("moved aside", NamesIn(old), "old1;old2;") && ok;

    leaveInTheLog("new3");
    if (std::remove(file.c_str()) != 0) return 2;
    ok = Same("removed", Raised([&] { pool.Take(c); }), "unable to open database file: " + file) &&
         ok;
    std::string left;
    for (const std::string& name : Listing(dir.path()))
      left += name.ends_with(".kept-wal") ? "kept-wal;" : name + ";";
    ok = Same("journal", left, "kept-wal;old.abs;") && ok;
    MakeDatabase(file, {"fresh"});
    pool.Take(c);
    ok = Same("made afresh", Names(c), "fresh;") && ok;
    pool.Give(c);
    return ok ? 0 : 3;
  });
  if (status == 77) GTEST_SKIP() << "cannot mount /proc with subset=pid here";
  EXPECT_EQ(status, 0);
}

// Connections kept from before clients.abs was replaced or removed, and one
// given back after, are never lent again: the next user reads the file now
// in place (or is told there is none), not the old one that only the kept
// connections still hold.
TEST(ConnectionPool, AConnectionOnAGoneFileIsNotLentAgain) {
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "replaced");
    TempDir dir;
    const std::string file = dir / "clients.abs";
    MakeDatabase(file, {"old1"});
    TConnectionPool pool(file, 4);
    TDatabase idle, c;
    pool.Take(idle);
    pool.Take(c);
    ASSERT_EQ(Names(c), "old1;");
    pool.Give(idle);  // kept from before the change
    if (removed) {
      for (const char* suffix : {"", "-wal", "-shm"}) std::remove((file + suffix).c_str());
    } else {
      MakeDatabase(dir / "backup.abs", {"new1"});
      ASSERT_EQ(std::rename((dir / "backup.abs").c_str(), file.c_str()), 0);
    }
    pool.Give(c);
    TDatabase next;
    if (removed) {
      EXPECT_THROW(pool.Take(next), std::exception);
      MakeDatabase(file, {"new1"});
    }
    pool.Take(next);
    EXPECT_EQ(Names(next), "new1;");
    pool.Give(next);
  }
}

// WAL is set when the file is made; a file restored in another journal mode
// keeps it and stays usable.
TEST(ConnectionPool, TheJournalModeIsSetOnlyWhenTheFileIsMade) {
  TempDir dir;
  const std::string made = dir / "made.abs", restored = dir / "restored.abs";
  MakeDatabase(made, {});
  {
    TDatabase d;
    d.Open(made);
    EXPECT_EQ(JournalMode(d), "wal");
  }
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(restored.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h, "CREATE TABLE clients (Id INTEGER PRIMARY KEY, ClientId TEXT)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(h);
  TDatabase d;
  d.Open(restored);
  EXPECT_EQ(JournalMode(d), "delete");
  d.Execute("INSERT INTO clients (ClientId) VALUES ('x')");
  EXPECT_EQ(Names(d), "x;");
  // A database is made whole before it gets its name: an empty file at the
  // name is somebody else's, never made one.
  const std::string empty = dir / "empty.abs";
  platform::WriteFileBytes(empty, "");
  EXPECT_EQ(Raised([&] { EnsureClientsDatabase(empty); }),
            empty +
                " is not a whole SQLite database (it is empty): nothing is written into it, "
                "and it is used once it is whole");
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}

// A start that could only read clients.abs left its -shm read-only; once the
// file is writable again, writing works without anyone removing it. Run as
// an unprivileged user in a child process (rights do not bind root).
TEST(ConnectionPool, JournalFilesLeftReadOnlyAreRepairedWhenTheFileIsWritable) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string file = dir / "clients.abs";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    try {
      MakeDatabase(file, {"a"});
      // Its journal holds nothing; gone, as another program's last close
      // removes it, so the read-only start makes the -shm.
      ::unlink((file + "-wal").c_str());
      ::unlink((file + "-shm").c_str());
      ::chmod(file.c_str(), 0444);
      {
        TDatabase d;
        d.Open(file);
        if (Names(d) != "a;") ::_exit(11);
        struct stat st;
        if (::stat((file + "-shm").c_str(), &st) != 0 || (st.st_mode & 0222)) ::_exit(12);
        d.Close();
        ::chmod(file.c_str(), 0644);
        TDatabase w;
        w.Open(file);
        w.Execute("INSERT INTO clients (ClientId) VALUES ('b')");
        if (Names(w) != "a;b;") ::_exit(13);
      }
      ::_exit(0);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      ::_exit(14);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot switch to an unprivileged user";
  if (WEXITSTATUS(status) == 12) GTEST_SKIP() << "this SQLite leaves no read-only -shm";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A service started while clients.abs could only be read: its connections
// were opened read-only. Once the file is writable again, the next write on
// each of them finds out and opens it again, so every write goes through.
// Run as an unprivileged user (rights do not bind root).
TEST(ConnectionPool, ConnectionsOpenedReadOnlyWriteOnceTheFileIsWritable) {
  if (!testing_support::CanSwitchUsers()) GTEST_SKIP() << testing_support::kNeedsRoot;
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string file = dir / "clients.abs";
  auto insert = [](TDatabase& d, const char* name) {
    d.WriteTransaction(
        [&] { d.Execute("INSERT INTO clients (ClientId) VALUES (?)", {std::string(name)}); });
  };
  EXPECT_EQ(testing_support::RunAs(testing_support::kServiceUser,
                                   [&] {
                                     MakeDatabase(file, {"a"});
                                     ::chmod(file.c_str(), 0444);
                                     TConnectionPool pool(file, 4);
                                     TDatabase first, second;
                                     pool.Take(first);
                                     pool.Take(second);
                                     if (Names(first) != "a;" || Names(second) != "a;") return 1;
                                     try {
                                       insert(first, "x");
                                       return 2;
                                     } catch (const EDatabaseError&) {
                                     }
                                     pool.Give(first);
                                     pool.Give(second);
                                     ::chmod(file.c_str(), 0644);
                                     pool.Take(first);
                                     pool.Take(second);
                                     insert(first, "b");
                                     insert(second, "c");
                                     const bool ok = Names(first) == "a;b;c;";
                                     pool.Give(first);
                                     pool.Give(second);
                                     return ok ? 0 : 3;
                                   }),
            0);
}
