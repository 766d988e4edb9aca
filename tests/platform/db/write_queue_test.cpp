// Writers of one file that queue up share a transaction: a work that fails
// undoes only itself and gets its own error, a failed commit fails every work
// in it, and the connections go on working afterwards.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "platform/db/ClientsDatabase.h"
#include "platform/db/Database.h"
#include "tests/support/TempDir.h"

using namespace db;
using testing_support::TempDir;

namespace {

// What one queued work saw: its error ("" when it succeeded) and the
// connection its statements ran on.
struct TOutcome {
  std::string error;
  sqlite3* ranOn = nullptr;
};

using TConnections = std::vector<std::unique_ptr<TDatabase>>;

// Opens `count` connections with `open`.
TConnections Connections(size_t count, const std::function<void(TDatabase&)>& open) {
  TConnections connections;
  for (size_t i = 0; i < count; ++i) {
    connections.push_back(std::make_unique<TDatabase>());
    open(*connections.back());
  }
  return connections;
}

// Runs works[i] in WriteTransaction on connections[i + 1], each on its own
// thread, queued together behind connections[0], which holds the queue until
// all of them are waiting, so they are applied as one batch.
std::vector<TOutcome> RunQueued(const TConnections& connections,
                                const std::vector<std::function<void(TDatabase&)>>& works) {
  std::vector<TOutcome> outcomes(works.size());
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    connections[0]->WriteTransaction([&] {
      holding = true;
      // Until every work waits behind this one.
      while (TDatabase::QueuedWriters(connections[0]->FileName()) < works.size() + 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  while (!holding) std::this_thread::yield();
  std::vector<std::thread> threads;
  for (size_t i = 0; i < works.size(); ++i) {
    threads.emplace_back([&, i] {
      TDatabase& d = *connections[i + 1];
      try {
        d.WriteTransaction([&] {
          outcomes[i].ranOn = d.Handle();
          works[i](d);
        });
      } catch (const std::exception& e) {
        outcomes[i].error = e.what();
      }
      // The connection goes on working after whatever happened in the batch.
      d.WriteTransaction([&] { d.Execute("UPDATE clients SET Status = 7 WHERE Id = 1"); });
    });
  }
  for (auto& t : threads) t.join();
  holder.join();
  return outcomes;
}

std::set<std::string> Column(const std::string& file, const std::string& sql) {
  TDatabase d;
  d.Open(file);
  TQuery q(d);
  q.Open(sql);
  std::set<std::string> values;
  for (; !q.Eof(); q.Next()) values.insert(q.Fields(0).AsString());
  return values;
}

void Insert(TDatabase& d, const std::string& clientId) {
  d.Execute("INSERT INTO clients (ClientId) VALUES (?)", {clientId});
}

struct WriteQueueTest : ::testing::Test {
  TempDir dir;
  std::string file = dir / "clients.abs";
  std::function<void(TDatabase&)> open = [this](TDatabase& d) { d.Open(file); };
  std::vector<TOutcome> RunQueued(const std::vector<std::function<void(TDatabase&)>>& works) {
    return ::RunQueued(Connections(works.size() + 1, open), works);
  }
  void SetUp() override {
    EnsureClientsDatabase(file);
    TDatabase d;
    d.Open(file);
    Insert(d, "row1");
  }
};

}  // namespace

TEST_F(WriteQueueTest, AFailingWorkUndoesOnlyItselfAndGetsItsOwnError) {
  const auto outcomes = RunQueued({
      [](TDatabase& d) { Insert(d, "a"); },
      // A statement that fails: a key that is taken.
      [](TDatabase& d) {
        Insert(d, "b-before");
        d.Execute("INSERT INTO clients (Id, ClientId) VALUES (1, 'b')");
      },
      [](TDatabase& d) { Insert(d, "c"); },
      // A work that raises after writing.
      [](TDatabase& d) {
        Insert(d, "d");
        throw rtl::Exception("d changed its mind");
      },
      // A post refused by its guard, as a lookup meets a claimed row.
      [](TDatabase& d) {
        TQuery q(d);
        q.Open("SELECT * FROM clients WHERE Id = 1");
        q.SetGuardColumn("ClientId");
        q.Edit();
        q.FieldByName("ClientId").SetAsString("e");
        d.Execute("UPDATE clients SET ClientId = 'taken' WHERE Id = 1");
        q.Post();
      },
      [](TDatabase& d) { Insert(d, "f"); },
  });
  // All of them ran in one transaction on one connection.
  for (const TOutcome& o : outcomes) EXPECT_EQ(o.ranOn, outcomes.front().ranOn);
  EXPECT_EQ(outcomes[0].error, "");
  EXPECT_EQ(outcomes[1].error, "UNIQUE constraint failed: clients.Id");
  EXPECT_EQ(outcomes[2].error, "");
  EXPECT_EQ(outcomes[3].error, "d changed its mind");
  EXPECT_EQ(outcomes[4].error, "Record changed by another user");
  EXPECT_EQ(outcomes[5].error, "");
  EXPECT_EQ(Column(file, "SELECT ClientId FROM clients"),
            (std::set<std::string>{"row1", "a", "c", "f"}));
  EXPECT_EQ(Column(file, "SELECT Status FROM clients WHERE Id = 1"), std::set<std::string>{"7"});
}

// A commit that fails (here a deferred key check) fails every work in it:
// none is told it succeeded while its row is missing.
TEST_F(WriteQueueTest, AFailedCommitFailsEveryWorkInIt) {
  {
    TDatabase d;
    d.Open(file);
    d.Execute(
        "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
        "CREATE TABLE child (p INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED)");
  }
  open = [this](TDatabase& d) {
    d.Open(file);
    d.Execute("PRAGMA foreign_keys = ON");
  };
  const auto outcomes = RunQueued({
      [](TDatabase& d) { Insert(d, "a"); },
      [](TDatabase& d) {
        Insert(d, "orphan");
        d.Execute("INSERT INTO child VALUES (99)");
      },
      [](TDatabase& d) { Insert(d, "c"); },
  });
  for (const TOutcome& o : outcomes) {
    EXPECT_EQ(o.ranOn, outcomes.front().ranOn);
    EXPECT_EQ(o.error, "FOREIGN KEY constraint failed");
  }
  EXPECT_EQ(Column(file, "SELECT ClientId FROM clients"), std::set<std::string>{"row1"});
  EXPECT_TRUE(Column(file, "SELECT p FROM child").empty());
}

// A transaction opened by hand on a connection is not one that others'
// works may join: its WriteTransaction fails as BEGIN does inside it.
TEST_F(WriteQueueTest, AConnectionInsideItsOwnTransactionIsRefused) {
  TDatabase d;
  d.Open(file);
  d.Execute("BEGIN");
  EXPECT_THROW(d.WriteTransaction([&] { Insert(d, "x"); }), EDatabaseError);
  d.Execute("ROLLBACK");
  d.WriteTransaction([&] { Insert(d, "y"); });
  EXPECT_EQ(Column(file, "SELECT ClientId FROM clients"), (std::set<std::string>{"row1", "y"}));
}
