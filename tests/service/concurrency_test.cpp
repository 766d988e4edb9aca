// Concurrent requests against the real server: rows stay whole, every
// terminal gets exactly one row, no terminal ever sees a locked database, and
// two requests of one terminal never lose each other's changes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "service/ClientLookup.h"
#include "tests/service/ServiceFixture.h"

using testing_support::HttpPost;

namespace {

const char* const kOk = "{\"status\":\"ok\",\"error\":\"\"}";

// Holds the requests of one command after their lookup, before the command
// runs, until let go (the hook is removed when it ends).
class THeldAfterLookup {
 public:
  explicit THeldAfterLookup(const std::string& cmd) {
    SetAfterClientLookup([state = state_, cmd](const std::string& c, const std::string&) {
      if (c != cmd) return;
      std::unique_lock<std::mutex> lock(state->mutex);
      ++state->held;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->letGo; });
    });
  }
  ~THeldAfterLookup() {
    LetGo();
    SetAfterClientLookup({});
  }
  THeldAfterLookup(const THeldAfterLookup&) = delete;
  THeldAfterLookup& operator=(const THeldAfterLookup&) = delete;

  // True once a request is held (waits at most two minutes).
  bool AwaitHeld() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::minutes(2),
                                    [&] { return state_->held > 0; });
  }
  void LetGo() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->letGo = true;
    state_->changed.notify_all();
  }

 private:
  struct TState {
    std::mutex mutex;
    std::condition_variable changed;
    int held = 0;
    bool letGo = false;
  };
  std::shared_ptr<TState> state_ = std::make_shared<TState>();
};

// Every column of a free row but Id is null.
void ExpectFreeRowsBlank(const std::vector<std::map<std::string, std::string>>& rows,
                         const std::string& when) {
  for (const auto& row : rows) {
    if (row.at("ClientId") != "<null>" && !row.at("ClientId").empty()) continue;
    for (const auto& [column, value] : row) {
      if (column == "Id") continue;
      EXPECT_EQ(value, "<null>") << column << " of free row " << row.at("Id") << " " << when;
    }
  }
}

}  // namespace

class Concurrency : public ServiceFixture {
 protected:
  // Terminal X's "crc" of Items.csv, posted from a thread of its own; the
  // answer lands in `answer`.
  std::thread PostCrc(int port, std::string& answer) {
    return std::thread([port, &answer] {
      answer = HttpPost(port, Request("crc", "X",
                                      "\"filename\":\"Items.csv\",\"filechecksum\":"
                                      "\"0123456789abcdef0123456789abcdef\""))
                   .body;
    });
  }
};

// "release" held between its lookup and its write while a check-in of the
// same terminal sets the app's folders: the row is freed whole, and the next
// terminal that takes it gets its own app's folders.
TEST_F(Concurrency, AReleaseClearsWhatACheckInWroteAfterItsLookup) {
  const int port = Listen({"AutoRegister=1"});
  ASSERT_EQ(HttpPost(port, Request("checkin", "X")).body, kOk);
  std::string released;
  {
    THeldAfterLookup hold("release");
    std::thread release([&] { released = HttpPost(port, Request("release", "X")).body; });
    ASSERT_TRUE(hold.AwaitHeld());
    EXPECT_EQ(HttpPost(port, Request("checkin", "X", "\"app\":\"A\"")).body, kOk);
    EXPECT_EQ(Rows().at(0)["FromTerminalPath"], data + "Apps/A/FromTerminal");
    hold.LetGo();
    release.join();
  }
  EXPECT_EQ(released, "{\"status\":\"released\",\"error\":\"\"}");
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  ExpectFreeRowsBlank(rows, "after the release");
  ASSERT_EQ(HttpPost(port, Request("checkin", "N", "\"app\":\"B\"")).body, kOk);
  rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["ClientId"], "N");
  EXPECT_EQ(rows[0]["AppPath"], data + "Apps/B");
  EXPECT_EQ(rows[0]["ToTerminalPath"], data + "Apps/B/ToTerminal");
  EXPECT_EQ(rows[0]["FromTerminalPath"], data + "Apps/B/FromTerminal");
}

// "release" and a check-in with an app of one terminal at once, round after
// round: a free row never keeps anything, and a new terminal that takes it
// never gets the first app's folders.
TEST_F(Concurrency, ReleaseAndACheckInWithAnAppAtOnce) {
  const int port = Listen({"AutoRegister=1"});
  std::atomic<int> bad{0};
  auto post = [&](const std::string& body, const std::string& want) {
    const auto r = HttpPost(port, body);
    if (r.body != want) {
      ++bad;
      ADD_FAILURE() << body << " answered " << r.status << " " << r.body;
    }
  };
  const std::string released = "{\"status\":\"released\",\"error\":\"\"}";
  for (int round = 0; round < 60 && !HasFailure(); ++round) {
    const std::string when = "in round " + std::to_string(round);
    // The terminal holds a row without folders.
    post(Request("checkin", "X"), kOk);
    std::thread release([&] { post(Request("release", "X"), released); });
    std::thread checkin([&] { post(Request("checkin", "X", "\"app\":\"A\""), kOk); });
    release.join();
    checkin.join();
    ExpectFreeRowsBlank(Rows(), when);
    // The check-in came last: the terminal has a row with A's folders again.
    post(Request("release", "X"), released);
    const std::string appid = "N" + std::to_string(round);
    post(Request("checkin", appid, "\"app\":\"B\""), kOk);
    for (auto& row : Rows())
      if (row["ClientId"] == appid) {
        EXPECT_EQ(row["ToTerminalPath"], data + "Apps/B/ToTerminal") << when;
        EXPECT_EQ(row["FromTerminalPath"], data + "Apps/B/FromTerminal") << when;
      }
  }
  EXPECT_EQ(bad, 0);
}

// A command that writes the terminal's row, held after its lookup while the
// terminal is released: it writes nothing into the row, which is free now,
// and says so.
TEST_F(Concurrency, ACommandOfAReleasedTerminalWritesNothingIntoTheFreeRow) {
  const int port = Listen({"AutoRegister=1"});
  ASSERT_EQ(HttpPost(port, Request("checkin", "X", "\"app\":\"A\"")).body, kOk);
  std::string answer;
  {
    THeldAfterLookup hold("crc");
    std::thread crc = PostCrc(port, answer);
    ASSERT_TRUE(hold.AwaitHeld());
    EXPECT_EQ(HttpPost(port, Request("release", "X")).body,
              "{\"status\":\"released\",\"error\":\"\"}");
    hold.LetGo();
    crc.join();
  }
  EXPECT_EQ(answer, "{\"error\":\"Record changed by another user\"}");
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  ExpectFreeRowsBlank(rows, "after the release");
}

// Two requests of one terminal changing different columns of its row, one
// held between its lookup and its write: both changes are kept.
TEST_F(Concurrency, TwoChangesOfOneRowAreBothKept) {
  const int port = Listen({"AutoRegister=1"});
  ASSERT_EQ(HttpPost(port, Request("checkin", "X")).body, kOk);
  std::string answer;
  {
    THeldAfterLookup hold("crc");
    std::thread crc = PostCrc(port, answer);
    ASSERT_TRUE(hold.AwaitHeld());
    EXPECT_EQ(HttpPost(port, Request("checkin", "X", "\"app\":\"A\",\"devicename\":\"Dev\"")).body,
              kOk);
    hold.LetGo();
    crc.join();
  }
  EXPECT_EQ(answer, "{\"error\":\"\"}");
  const auto row = Rows().at(0);
  EXPECT_EQ(row.at("ClientName"), "Dev");
  EXPECT_EQ(row.at("AppPath"), data + "Apps/A");
  EXPECT_EQ(row.at("FromTerminalPath"), data + "Apps/A/FromTerminal");
  EXPECT_NE(row.at("Uploads").find("Checksum=0123456789abcdef0123456789abcdef"), std::string::npos)
      << row.at("Uploads");

  // The same at once, round after round, each round with its own values.
  for (int round = 0; round < 20 && !HasFailure(); ++round) {
    const std::string n = std::to_string(round);
    std::string checkin, crc;
    std::thread first([&] {
      checkin = HttpPost(port, Request("checkin", "X",
                                       "\"app\":\"A" + n + "\",\"devicename\":\"D" + n + "\""))
                    .body;
    });
    std::thread second([&] {
      crc = HttpPost(port,
                     Request("crc", "X",
                             "\"filename\":\"F" + n +
                                 ".csv\",\"filechecksum\":\"0123456789abcdef0123456789abcdef\""))
                .body;
    });
    first.join();
    second.join();
    EXPECT_EQ(checkin, kOk);
    EXPECT_EQ(crc, "{\"error\":\"\"}");
    const auto now = Rows().at(0);
    EXPECT_EQ(now.at("ClientName"), "D" + n);
    EXPECT_EQ(now.at("AppPath"), data + "Apps/A" + n);
    EXPECT_NE(now.at("Uploads").find("[F" + n + ".csv]"), std::string::npos) << "round " << n;
  }
}

TEST_F(Concurrency, TwoRequestsOfOneTerminalAtOnce) {
  int port = Listen({"AutoRegister=1"});
  Sql("INSERT INTO clients (ClientId) VALUES (NULL), (NULL), (NULL)");
  std::atomic<int> bad{0};
  for (int round = 0; round < 20; ++round) {
    const std::string appid = "T" + std::to_string(round);
    std::vector<std::thread> both;
    for (int i = 0; i < 2; ++i)
      both.emplace_back([&, i] {
        std::string extra = "\"devicename\":\"D" + std::to_string(i) + "\",\"msg\":\"m\"";
        auto r = HttpPost(port, Request(i ? "status" : "checkin", appid, extra));
        if (r.status != 200 || r.body.find("\"error\":\"\"") == std::string::npos) {
          ++bad;
          ADD_FAILURE() << r.body;
        }
      });
    for (auto& t : both) t.join();
  }
  EXPECT_EQ(bad, 0);
  std::multiset<std::string> ids;
  for (auto& row : Rows()) {
    ids.insert(row["ClientId"]);
    EXPECT_EQ(row["ClientType"], "android");
    EXPECT_EQ(row["ClientVersion"], "4.2.5");
    EXPECT_EQ(row["ClientMsg"], "m");
  }
  for (int round = 0; round < 20; ++round) EXPECT_EQ(ids.count("T" + std::to_string(round)), 1u);
}

TEST_F(Concurrency, ManyTerminalsRegisteringAtOnce) {
  int port = Listen({"AutoRegister=1"});
  for (int i = 0; i < 40; ++i) Sql("INSERT INTO clients (ClientId, Uploads) VALUES ('', 'u')");
  constexpr int kThreads = 32, kEach = 8;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto r = HttpPost(port, Request("checkin", "A" + std::to_string(t * kEach + i)));
        if (r.body != "{\"status\":\"ok\",\"error\":\"\"}") {
          ++bad;
          ADD_FAILURE() << r.status << " " << r.body;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, 0);
  auto rows = Rows();
  EXPECT_EQ(rows.size(), static_cast<size_t>(kThreads * kEach));  // every free row was taken
  std::set<std::string> ids;
  for (auto& row : rows) ids.insert(row["ClientId"]);
  EXPECT_EQ(ids.size(), rows.size());
  EXPECT_EQ(ids.count(""), 0u);
}
