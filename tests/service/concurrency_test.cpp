// Concurrent requests against the real server: rows stay whole, every
// terminal gets exactly one row, and no terminal ever sees a locked database.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "tests/service/ServiceFixture.h"

using testing_support::HttpPost;

using Concurrency = ServiceFixture;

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
