/*
 * These tests run TDatabase and TQuery against a clients database that the fixture makes afresh in
 * a temporary folder for every test. Queries opened on one or more connections are edited field by
 * field and posted. Post writes only the changed columns of the row it read, or inserts a row when
 * the result was empty. A guard column turns a row that changed under a query into ERecordChanged.
 * Threads with their own connections check that concurrent posts all go through.
 */
#include "platform/Database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ClientsDatabase.h"
#include "tests/support/TempDir.h"

using namespace db;
using testing_support::TempDir;

namespace {

struct DatabaseTest : ::testing::Test {
  TempDir dir;
  std::string file = dir.path() + "clients.abs";
  // SetUp makes the file before each test body, so every test starts with an empty clients table.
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
  // The table made by EnsureClientsDatabase has 14 columns.
  EXPECT_EQ(q.FieldCount(), 14u);
  EXPECT_EQ(q.FieldByName("CLIENTID").AsString(), "a");  // names ignore case
  EXPECT_EQ(q.FieldByName("id").AsInteger(), 1);
  EXPECT_TRUE(q.FieldByName("Status").IsNull());
  // A NULL integer field reads as 0, while IsNull still reports it.
  EXPECT_EQ(q.FieldByName("Status").AsInteger(), 0);
  EXPECT_THROW(q.FieldByName("Nope"), EDatabaseError);
}

TEST_F(DatabaseTest, OpenDoesNotCreateAMissingFile) {
  TDatabase d;
  try {
    d.Open(dir.path() + "missing.abs");
    // FAIL is reached only if Open succeeded.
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
  // Writing back the value the query loaded counts as no change. qb's Post therefore leaves qa's
  // "new name" in place and writes only ClientMsg.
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
  // The doubled quote is SQL's escape for one quote.
  q.Open("SELECT * FROM clients WHERE ClientId = 'o''brien'");
  ASSERT_TRUE(q.IsEmpty());
  // Edit on an empty result starts a new row. Post inserts it and fills Id.
  q.Edit();
  q.FieldByName("ClientId").SetAsString("o'brien");
  q.FieldByName("LastContact")
      .SetAsDateTime(rtl::EncodeDate(2024, 3, 5) + rtl::EncodeTime(14, 7, 9, 0));
  q.FieldByName("Status").SetAsInteger(3);
  q.Post();
  EXPECT_EQ(q.FieldByName("Id").AsInteger(), 1);
  q.Open("SELECT * FROM clients WHERE ClientId = ?", {std::string("o'brien")});
  ASSERT_EQ(q.RecordCount(), 1u);
  // The date-time is stored as text in this layout and read back as the same value.
  EXPECT_EQ(q.FieldByName("LastContact").AsString(), "2024-03-05 14:07:09");
  EXPECT_DOUBLE_EQ(q.FieldByName("LastContact").AsDateTime(),
                   rtl::EncodeDate(2024, 3, 5) + rtl::EncodeTime(14, 7, 9, 0));
  EXPECT_EQ(q.FieldByName("Status").AsInteger(), 3);
  q.Edit();
  // Clear makes Post write NULL.
  q.FieldByName("Status").Clear();
  q.Post();
  q.Open("SELECT Status FROM clients");
  EXPECT_TRUE(q.FieldByName("Status").IsNull());
}

TEST_F(DatabaseTest, WritingOutsideEditIsRefused) {
  TDatabase d;
  d.Open(file);
  TQuery q(d);
  q.Open("SELECT * FROM clients");
  // Without Edit, both setting a field and posting raise.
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
  // Both queries read the unclaimed row. After qa's Post, the row's ClientId no longer matches
  // what qb read, so qb's Post is refused.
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

TEST_F(DatabaseTest, ConcurrentWritersNeverSeeLocked) {
  // Each thread uses its own connection and its own key "tN". Its first pass inserts, because NULL
  // Status reads as 0 and becomes 1, and each later pass adds 1, so every row should end at 25.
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
        // Any exception counts, including a busy or locked error from a concurrent writer.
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
  // Status equal to kRows in every row shows that no increment was lost.
  for (; !q.Eof(); q.Next()) EXPECT_EQ(q.FieldByName("Status").AsInteger(), kRows);
}
