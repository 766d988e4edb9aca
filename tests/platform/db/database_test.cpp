#include "platform/db/Database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/db/ClientsDatabase.h"
#include "platform/rtl/RtlFormatSettings.h"
#include "platform/files/TextFile.h"
#include "tests/support/AsUser.h"
#include "tests/support/ClientNames.h"
#include "tests/support/TempDir.h"

using namespace db;
using testing_support::TempDir;

namespace {

struct DatabaseTest : ::testing::Test {
  TempDir dir;
  std::string file = dir.path() + "clients.abs";
  void SetUp() override { EnsureClientsDatabase(file); }
};

}  // namespace

TEST_F(DatabaseTest, CreatesTheClientsTableOnceAndKeepsRows) {
  TDatabase d;
  d.Open(file);
  d.Execute("INSERT INTO clients (ClientId) VALUES (?)", {std::string("a")});
  EnsureClientsDatabase(file);  // a second call leaves the table alone
  TQuery q(d);
  q.Open("SELECT * FROM clients");
  ASSERT_EQ(q.RecordCount(), 1u);
  EXPECT_EQ(q.FieldCount(), 14u);
  EXPECT_EQ(q.FieldByName("CLIENTID").AsString(), "a");  // names ignore case
  EXPECT_EQ(q.FieldByName("id").AsInteger(), 1);
  EXPECT_TRUE(q.FieldByName("Status").IsNull());
  EXPECT_EQ(q.FieldByName("Status").AsInteger(), 0);
  EXPECT_THROW(q.FieldByName("Nope"), EDatabaseError);
}

TEST_F(DatabaseTest, OpenDoesNotCreateAMissingFile) {
  TDatabase d;
  try {
    d.Open(dir.path() + "missing.abs");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.abs"), std::string::npos);
  }
  EXPECT_FALSE(d.Connected());
}

TEST_F(DatabaseTest, PostWritesOnlyChangedColumnsById) {
  TDatabase a, b;
  a.Open(file);
  b.Open(file);
  a.Execute("INSERT INTO clients (ClientId, ClientName) VALUES ('x', 'old')");
  TQuery qa(a), qb(b);
  qa.Open("SELECT * FROM clients WHERE ClientId = ?", {std::string("x")});
  qb.Open("SELECT * FROM clients WHERE ClientId = ?", {std::string("x")});
  qa.Edit();
  qa.FieldByName("ClientName").SetAsString("new name");
  qb.Edit();
  qb.FieldByName("ClientMsg").SetAsString("hello");
  qb.FieldByName("ClientName").SetAsString("old");  // unchanged value: not written
  qa.Post();
  qb.Post();
  TQuery check(a);
  check.Open("SELECT * FROM clients");
  EXPECT_EQ(check.FieldByName("ClientName").AsString(), "new name");
  EXPECT_EQ(check.FieldByName("ClientMsg").AsString(), "hello");
}

TEST_F(DatabaseTest, EditOnEmptyResultAppendsAndGetsId) {
  TDatabase d;
  d.Open(file);
  TQuery q(d);
  q.Open("SELECT * FROM clients WHERE ClientId = 'o''brien'");
  ASSERT_TRUE(q.IsEmpty());
  q.Edit();
  q.FieldByName("ClientId").SetAsString("o'brien");
  q.FieldByName("LastContact")
      .SetAsDateTime(rtl::EncodeDate(2024, 3, 5) + rtl::EncodeTime(14, 7, 9, 0));
  q.FieldByName("Status").SetAsInteger(3);
  q.Post();
  EXPECT_EQ(q.FieldByName("Id").AsInteger(), 1);
  q.Open("SELECT * FROM clients WHERE ClientId = ?", {std::string("o'brien")});
  ASSERT_EQ(q.RecordCount(), 1u);
  EXPECT_EQ(q.FieldByName("LastContact").AsString(), "2024-03-05 14:07:09");
  EXPECT_DOUBLE_EQ(q.FieldByName("LastContact").AsDateTime(),
                   rtl::EncodeDate(2024, 3, 5) + rtl::EncodeTime(14, 7, 9, 0));
  EXPECT_EQ(q.FieldByName("Status").AsInteger(), 3);
  q.Edit();
  q.FieldByName("Status").Clear();
  q.Post();
  q.Open("SELECT Status FROM clients");
  EXPECT_TRUE(q.FieldByName("Status").IsNull());
}

TEST_F(DatabaseTest, DateTimesAreStoredAsFormatDateTimeWritesThem) {
  TDatabase d;
  d.Open(file);
  TQuery q(d);
  q.Open("SELECT * FROM clients");
  q.Append();
  const rtl::TDateTime times[] = {
      rtl::EncodeDate(2024, 3, 5) + rtl::EncodeTime(14, 7, 9, 0),
      rtl::EncodeDate(2024, 12, 31) + rtl::EncodeTime(23, 59, 59, 999),
      rtl::EncodeDate(1899, 12, 30),
      rtl::EncodeDate(1, 1, 1) + rtl::EncodeTime(0, 0, 1, 500),
      rtl::EncodeDate(987, 6, 7) + rtl::EncodeTime(8, 9, 10, 11),
      rtl::EncodeDate(9999, 12, 31) + rtl::EncodeTime(23, 59, 59, 999),
      -1.25,
  };
  const rtl::TFormatSettings saved = rtl::FormatSettings();
  for (char16_t separator : {u':', u'.', u'\u00b7'}) {
    rtl::TFormatSettings fs = saved;
    fs.TimeSeparator = separator;
    rtl::SetFormatSettings(fs);
    for (rtl::TDateTime t : times) {
      q.FieldByName("LastContact").SetAsDateTime(t);
      // The pattern's general path (the quoted blank) writes the same.
      EXPECT_EQ(q.FieldByName("LastContact").AsString(),
                rtl::FormatDateTime("yyyy-mm-dd' 'hh:nn:ss", t))
          << t << " separator " << static_cast<int>(separator);
    }
  }
  rtl::SetFormatSettings(saved);
  EXPECT_THROW(q.FieldByName("LastContact").SetAsDateTime(1e9), rtl::EConvertError);
}

TEST_F(DatabaseTest, ColumnsAddedByAnotherConnectionAreRead) {
  TDatabase a, b;
  a.Open(file);
  b.Open(file);
  a.Execute("INSERT INTO clients (ClientId) VALUES ('x')");
  TQuery q(a);
  const char* sql = "SELECT * FROM clients WHERE ClientId = ?";
  q.Open(sql, {std::string("x")});
  EXPECT_EQ(q.FieldCount(), 14u);
  b.Execute("ALTER TABLE clients ADD COLUMN Extra TEXT");
  b.Execute("UPDATE clients SET Extra = 'e', ClientName = 'n'");
  // The kept statement is compiled again on its next run; from then on its
  // result has the new column, each name beside its own value.
  q.Open(sql, {std::string("x")});
  EXPECT_EQ(q.FieldByName("ClientName").AsString(), "n");
  q.Open(sql, {std::string("x")});
  ASSERT_EQ(q.FieldCount(), 15u);
  EXPECT_EQ(q.FieldByName("Extra").AsString(), "e");
  EXPECT_EQ(q.FieldByName("ClientName").AsString(), "n");
  EXPECT_EQ(q.FieldByName("ClientId").AsString(), "x");
  // Another query on the same statement gets the same names.
  TQuery other(a);
  other.Open(sql, {std::string("x")});
  EXPECT_EQ(other.Fields(14).FieldName(), "Extra");
  q.Close();
  EXPECT_EQ(q.FieldCount(), 0u);
  EXPECT_EQ(other.FieldCount(), 15u);
}

TEST_F(DatabaseTest, WritingOutsideEditIsRefused) {
  TDatabase d;
  d.Open(file);
  TQuery q(d);
  q.Open("SELECT * FROM clients");
  EXPECT_THROW(q.FieldByName("ClientId").SetAsString("x"), EDatabaseError);
  EXPECT_THROW(q.Post(), EDatabaseError);
}

TEST_F(DatabaseTest, GuardColumnRefusesAClaimedRow) {
  TDatabase a, b;
  a.Open(file);
  b.Open(file);
  a.Execute("INSERT INTO clients (ClientId) VALUES (NULL)");
  TQuery qa(a), qb(b);
  for (TQuery* q : {&qa, &qb}) {
    q->SetGuardColumn("ClientId");
    q->Open("SELECT * FROM clients WHERE ClientId = '' OR ClientId IS NULL");
    q->Edit();
  }
  qa.FieldByName("ClientId").SetAsString("first");
  qb.FieldByName("ClientId").SetAsString("second");
  qa.Post();
  EXPECT_THROW(qb.Post(), ERecordChanged);
  // Appending a row for a key that another row holds is refused too.
  qb.Open("SELECT * FROM clients WHERE ClientId = 'nobody'");
  qb.Edit();
  qb.FieldByName("ClientId").SetAsString("first");
  EXPECT_THROW(qb.Post(), ERecordChanged);
  TQuery all(a);
  all.Open("SELECT * FROM clients");
  ASSERT_EQ(all.RecordCount(), 1u);
  EXPECT_EQ(all.FieldByName("ClientId").AsString(), "first");
}

TEST_F(DatabaseTest, AnEditReadsTheRowWhereNoColumnWasSet) {
  TDatabase a, b;
  a.Open(file);
  b.Open(file);
  a.Execute("INSERT INTO clients (ClientId, ClientName, Status) VALUES ('x', 'n', 2)");
  TQuery q(a);
  q.SetGuardColumn("ClientId");
  const char* sql = "SELECT * FROM clients WHERE Id = 1";
  q.Open(sql);
  q.Edit();
  EXPECT_EQ(q.FieldByName("ClientName").AsString(), "n");
  q.FieldByName("Status").SetAsInteger(2);
  EXPECT_FALSE(q.HasChanges());
  q.FieldByName("ClientName").SetAsString("m");
  EXPECT_TRUE(q.HasChanges());
  EXPECT_EQ(q.FieldByName("ClientName").AsString(), "m");
  EXPECT_EQ(q.FieldByName("ClientId").AsString(), "x");
  EXPECT_EQ(q.FieldByName("Status").AsInteger(), 2);
  // The guard, not set, is checked against the value read.
  b.Execute("UPDATE clients SET ClientId = 'y'");
  EXPECT_THROW(q.Post(), ERecordChanged);
  EXPECT_EQ(q.FieldByName("ClientName").AsString(), "m");
  q.Cancel();
  EXPECT_EQ(q.FieldByName("ClientName").AsString(), "n");

  q.Open(sql);
  q.Edit();
  q.FieldByName("ClientName").SetAsString("m");
  q.Post();
  // The row holds the columns set and keeps the others, as stored.
  TQuery stored(b);
  stored.Open(sql);
  for (TQuery* row : {&q, &stored}) {
    EXPECT_EQ(row->FieldByName("ClientName").AsString(), "m");
    EXPECT_EQ(row->FieldByName("ClientId").AsString(), "y");
    EXPECT_EQ(row->FieldByName("Status").AsInteger(), 2);
  }
}

TEST_F(DatabaseTest, ConcurrentWritersNeverSeeLocked) {
  constexpr int kThreads = 16, kRows = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        TDatabase d;
        d.Open(file);
        for (int i = 0; i < kRows; ++i) {
          TQuery q(d);
          q.Open("SELECT * FROM clients WHERE ClientId = ?", {"t" + std::to_string(t)});
          q.Edit();
          q.FieldByName("ClientId").SetAsString("t" + std::to_string(t));
          q.FieldByName("Status").SetAsInteger(q.FieldByName("Status").AsInteger() + 1);
          q.Post();
        }
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  TDatabase d;
  d.Open(file);
  TQuery q(d);
  q.Open("SELECT * FROM clients");
  ASSERT_EQ(q.RecordCount(), static_cast<size_t>(kThreads));
  for (; !q.Eof(); q.Next()) EXPECT_EQ(q.FieldByName("Status").AsInteger(), kRows);
}

namespace {

// A data folder shared by the service's account and the console's users
// through their group, as "/install" makes it (2770, group-owned).
struct SharedFolderTest : ::testing::Test {
  TempDir dir;
  std::string folder = dir.path() + "data/";
  std::string file = folder + "clients.abs";

  void SetUp() override {
    if (!testing_support::CanSwitchUsers()) GTEST_SKIP() << testing_support::kNeedsRoot;
    ASSERT_TRUE(testing_support::MakeSharedFolder(folder));
  }
  // The owner and rights of a file as "uid 0660", or "missing".
  static std::string Owner(const std::string& f) {
    struct stat st;
    if (::stat(f.c_str(), &st) != 0) return "missing";
    char text[32];
    std::snprintf(text, sizeof text, "%u %04o", static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_mode & 07777));
    return text;
  }
  static std::string Names(TDatabase& d) { return testing_support::ClientNames(d); }
  static void Insert(TDatabase& d, const std::string& name) {
    d.WriteTransaction(
        [&] { d.Execute("INSERT INTO clients (ClientId) VALUES (?)", {std::string(name)}); });
  }
};

// Reports a mismatch from a child process, which has no test to fail.
bool Same(const std::string& what, const std::string& got, const std::string& expected) {
  if (got == expected) return true;
  std::fprintf(stderr, "%s: \"%s\", expected \"%s\"\n", what.c_str(), got.c_str(),
               expected.c_str());
  return false;
}

}  // namespace

// The service's umask (0007) makes the database and its journal writable by
// the group, so the console's users can write what the service created.
TEST_F(SharedFolderTest, TheDatabaseAndItsJournalAreMadeAsTheUmaskIntends) {
  using testing_support::kServiceUser;
  EXPECT_EQ(testing_support::RunAs(
                kServiceUser,
                [&] {
                  EnsureClientsDatabase(file);
                  TDatabase d;
                  d.Open(file);
                  Insert(d, "a");
                  bool ok = true;
                  for (const char* f : {"", "-wal", "-shm"})
                    ok = Same(std::string("clients.abs") + f, Owner(file + f), "4101 0660") && ok;
                  return ok ? 0 : 1;
                }),
            0);
}

// A console user whose write failed (the database was made before its files
// were group-writable) leaves -wal and -shm that the service cannot write.
// The service repairs them as soon as no connection holds them: at once when
// it starts, or once that user's program ends when it still holds them.
TEST_F(SharedFolderTest, AJournalLeftByAnotherUserNeverStopsTheServiceWriting) {
  using testing_support::kConsoleUser;
  using testing_support::kServiceUser;
  using testing_support::RunAs;
  ASSERT_EQ(RunAs(kServiceUser,
                  [&] {
                    EnsureClientsDatabase(file);
                    TDatabase d;
                    d.Open(file);
                    Insert(d, "a");
                    return ::chmod(file.c_str(), 0640);
                  }),
            0);
  // The service's journal holds nothing now; gone, as another program's
  // last close removes it.
  auto removeJournal = [&] {
    ASSERT_EQ(::unlink((file + "-wal").c_str()), 0);
    ASSERT_EQ(::unlink((file + "-shm").c_str()), 0);
  };
  removeJournal();
  // The console user can read but not write; her journal files stay behind.
  auto failedWrite = [&] {
    TDatabase d;
    d.Open(file);
    if (!Same("rows", Names(d), "a;")) return 1;
    try {
      Insert(d, "x");
    } catch (const EDatabaseError& e) {
      return Same("error", e.what(), "attempt to write a readonly database") ? 0 : 2;
    }
    return 3;
  };
  ASSERT_EQ(RunAs(kConsoleUser, failedWrite), 0);
  ASSERT_EQ(Owner(file + "-wal"), "4102 0640");
  ASSERT_EQ(Owner(file + "-shm"), "4102 0640");
  // The service starts: its connections write, and its journal is its own.
  EXPECT_EQ(RunAs(kServiceUser,
                  [&] {
                    TConnectionPool pool(file, 4);
                    for (const char* name : {"b", "c"}) {
                      TDatabase d;
                      pool.Take(d);
                      Insert(d, name);
                      pool.Give(d);
                    }
                    TDatabase d;
                    pool.Take(d);
                    const bool ok = Same("rows", Names(d), "a;b;c;") &&
                                    Same("-wal", Owner(file + "-wal"), "4101 0640") &&
                                    Same("-shm", Owner(file + "-shm"), "4101 0640");
                    pool.Give(d);
                    return ok ? 0 : 1;
                  }),
            0);

  // Again, with the console user's program still holding the files when the
  // service starts: nothing is changed under it; once it ends, the next
  // write repairs them.
  removeJournal();
  int ready[2], done[2], tried[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  ASSERT_EQ(::pipe(tried), 0);
  ASSERT_EQ(::pipe(go), 0);
  auto signal = [](int fd) { return ::write(fd, "x", 1) == 1; };
  auto await = [](int fd) {
    char c;
    return ::read(fd, &c, 1) == 1;
  };
  std::thread console([&] {
    EXPECT_EQ(RunAs(kConsoleUser,
                    [&] {
                      TDatabase d;
                      d.Open(file);
                      try {
                        Insert(d, "x");
                      } catch (const EDatabaseError&) {
                      }
                      Names(d);
                      signal(ready[1]);
                      await(done[0]);
                      return 0;
                    }),
              0);
  });
  ASSERT_TRUE(await(ready[0]));
  ASSERT_EQ(Owner(file + "-wal"), "4102 0640");
  std::thread service([&] {
    EXPECT_EQ(RunAs(kServiceUser,
                    [&] {
                      TConnectionPool pool(file, 4);
                      TDatabase d;
                      pool.Take(d);
                      bool refused = false;
                      try {
                        Insert(d, "d");
                      } catch (const EDatabaseError&) {
                        refused = true;  // while the other program holds the journal
                      }
                      pool.Give(d);
                      signal(tried[1]);
                      await(go[0]);
                      pool.Take(d);
                      Insert(d, "e");
                      const bool ok = Same("rows", Names(d), "a;b;c;e;");
                      pool.Give(d);
                      return ok && refused ? 0 : 1;
                    }),
              0);
  });
  EXPECT_TRUE(await(tried[0]));
  signal(done[1]);
  console.join();
  signal(go[1]);
  service.join();
  for (int fd : {ready[0], ready[1], done[0], done[1], tried[0], tried[1], go[0], go[1]})
    ::close(fd);
}

// A -wal with rows the database file has not received yet, left by another
// user (readable, not writable), and a copy of it named as a crashed process
// with this process's id once named its copies: the repair makes its copy
// all the same, every row is kept and written, and the leftover goes.
TEST_F(SharedFolderTest, ACopyLeftByACrashNeverBlocksTheRepairOfTheJournal) {
  using testing_support::kServiceUser;
  using testing_support::RunAs;
  const std::string saved = folder + "saved.abs";
  // Taken while the connection is open: the file without the rows, the -wal with them.
  ASSERT_EQ(
      RunAs(
          kServiceUser,
          [&] {
            TDatabase d;
            EnsureClientsDatabase(file);
            d.Open(file);
            for (const char* name : {"a", "b"}) Insert(d, name);
            return std::system(
                ("cp " + file + " " + saved + " && cp " + file + "-wal " + saved + "-wal").c_str());
          }),
      0);
  // Written back into the same file, so the -wal is still its own.
  ASSERT_TRUE(
      std::filesystem::copy_file(saved, file, std::filesystem::copy_options::overwrite_existing));
  ASSERT_EQ(std::remove(saved.c_str()), 0);
  ASSERT_EQ(std::rename((saved + "-wal").c_str(), (file + "-wal").c_str()), 0);
  ASSERT_EQ(::chown((file + "-wal").c_str(), testing_support::kConsoleUser.uid,
                    testing_support::kSharedGroup),
            0);
  ASSERT_EQ(::chmod((file + "-wal").c_str(), 0640), 0);
  std::remove((file + "-shm").c_str());

  EXPECT_EQ(RunAs(kServiceUser,
                  [&] {
                    const std::string leftover =
                        file + "-wal." + std::to_string(::getpid()) + ".tmp";
                    platform::WriteFileBytes(leftover, "x");
                    TConnectionPool pool(file, 4);
                    TDatabase d;
                    pool.Take(d);
                    Insert(d, "c");
                    const bool ok = Same("rows", Names(d), "a;b;c;") &&
                                    Same("-wal", Owner(file + "-wal"), "4101 0660") &&
                                    Same("leftover", Owner(leftover), "missing");
                    pool.Give(d);
                    return ok ? 0 : 2;
                  }),
            0);
}

// What another account puts at a journal's names (a link to a file of the
// machine, a hard link to one, a FIFO) is never opened: neither by a
// connection, which names the journal, nor by the library itself when the
// name changes after that look (a raw connection stands in for that moment).
TEST_F(DatabaseTest, NothingPutAtAJournalsNamesIsWrittenThrough) {
  const std::string victim = dir.path() + "victim";
  const std::string keep = "root's own file\n";
  platform::WriteFileBytes(victim, keep);
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  const auto untouched = [&] {
    std::string now;
    platform::TryReadFileBytes(victim, now);
    return now == keep;
  };
  {
    TDatabase d;  // the library's opens are guarded from the first connection
    d.Open(file);
  }
  struct Case {
    const char* what;
    std::function<int(const std::string&)> put;
    bool rootOnly;
  } cases[] = {
      {"a link", [&](const std::string& n) { return ::symlink(victim.c_str(), n.c_str()); }, false},
      {"a hard link", [&](const std::string& n) { return ::link(victim.c_str(), n.c_str()); },
       true},
      {"a FIFO", [&](const std::string& n) { return ::mkfifo(n.c_str(), 0666); }, false},
  };
  for (const Case& c : cases) {
    if (c.rootOnly && ::geteuid() != 0) continue;
    for (const char* end : {"-wal", "-shm"}) {
      SCOPED_TRACE(std::string(c.what) + " at " + end);
      const std::string name = file + end;
      for (const char* journal : {"-wal", "-shm"}) ::unlink((file + journal).c_str());
      ASSERT_EQ(c.put(name), 0);
      TDatabase d;
      try {
        d.Open(file);
        ADD_FAILURE() << "opened";
      } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
      }
      sqlite3* h = nullptr;
      ASSERT_EQ(sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
      EXPECT_NE(
          sqlite3_exec(h, "INSERT INTO clients (ClientId) VALUES ('x')", nullptr, nullptr, nullptr),
          SQLITE_OK);
      sqlite3_close(h);
      EXPECT_TRUE(untouched());
      ::unlink(name.c_str());
    }
  }
}
