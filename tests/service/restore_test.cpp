// clients.abs restored from a copy: by the README's procedure (stop, replace
// with its -wal and -shm removed, start), and replaced under the running
// service while terminals check in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/db/ClientsDatabase.h"
#include "tests/service/ServiceFixture.h"
#include "tests/support/ClientNames.h"
#include "tests/support/SqliteShell.h"

namespace fs = std::filesystem;
using testing_support::HttpPost;

namespace {

class Restore : public ServiceFixture {
 protected:
  std::string file = data + "clients.abs";

  std::string Checkin(int port, const std::string& appid) {
    const std::string body = HttpPost(port, Request("checkin", appid)).body;
    return body.substr(body.find("\"error\":"));
  }

  std::string Terminals() {
    std::string names;
    for (auto& row : Rows()) names += row["ClientId"] + ";";
    return names;
  }

  std::string IntegrityCheck() {
    db::TDatabase d;
    d.Open(file);
    db::TQuery q(d);
    q.Open("PRAGMA integrity_check");
    return q.Fields(0).AsString();
  }
};

}  // namespace

TEST_F(Restore, TheReadmeProcedureBringsBackTheCopy) {
  int port = Listen({"AutoRegister=1"});
  EXPECT_EQ(Checkin(port, "T1"), "\"error\":\"\"}");
  module->StopServer();
  fs::copy_file(file, dir / "backup.abs");
  port = Listen({"AutoRegister=1"});
  EXPECT_EQ(Checkin(port, "T2"), "\"error\":\"\"}");
  EXPECT_EQ(Terminals(), "T1;T2;");

  module->StopServer();
  fs::copy_file(dir / "backup.abs", file, fs::copy_options::overwrite_existing);
  fs::remove(file + "-wal");
  fs::remove(file + "-shm");
  port = Listen({"AutoRegister=1"});
  EXPECT_EQ(Terminals(), "T1;");
  EXPECT_EQ(Checkin(port, "T1"), "\"error\":\"\"}");
  EXPECT_EQ(Terminals(), "T1;");
  EXPECT_EQ(IntegrityCheck(), "ok");
}

// Terminals keep checking in while another database is moved over
// clients.abs: no request fails, and the service goes on with the new file
// (its rows, whole) rather than the old file's journal.
TEST_F(Restore, AFileReplacedUnderTheRunningServiceIsReopened) {
  const int port = Listen({"AutoRegister=1"});
  for (const char* t : {"T1", "T2", "T3"}) EXPECT_EQ(Checkin(port, t), "\"error\":\"\"}");
  const std::string copy = dir / "copy.abs";
  db::EnsureClientsDatabase(copy);
  {
    db::TDatabase d;
    d.Open(copy);
    d.Execute("INSERT INTO clients (ClientId, ClientName) VALUES ('B1', 'from the copy')");
  }
  fs::create_directories(data + "Clients/B1");  // a terminal of the copy

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> terminals;
  for (int t = 1; t <= 3; ++t)
    terminals.emplace_back([&, t] {
      while (!stop)
        if (Checkin(port, "T" + std::to_string(t)) != "\"error\":\"\"}") ++failures;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(::rename(copy.c_str(), file.c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  for (auto& t : terminals) t.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Checkin(port, "B1"), "\"error\":\"\"}");
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 4u);  // the copy's terminal, then the three registered anew
  EXPECT_EQ(rows[0].at("ClientId"), "B1");
  EXPECT_EQ(rows[0].at("ClientName"), "from the copy");
  EXPECT_EQ(IntegrityCheck(), "ok");
}

// An administrator moves clients.abs aside and a copy in its place while
// another program (a shell) still has the old file open and writes to it:
// check-ins are answered an error naming clients.abs until that program has
// closed it, then they are served from the copy alone, and every write of
// that program is in the file moved aside.
TEST_F(Restore, AFileReplacedWhileAnotherProgramHasItOpenWaitsForIt) {
  const int port = Listen({"AutoRegister=1"});
  EXPECT_EQ(Checkin(port, "T1"), "\"error\":\"\"}");
  const std::string copy = dir / "copy.abs", old = data + "clients.old";
  db::EnsureClientsDatabase(copy);
  {
    db::TDatabase d;
    d.Open(copy);
    d.Execute("INSERT INTO clients (ClientId) VALUES ('B1')");
  }
  fs::create_directories(data + "Clients/B1");
  testing_support::TSqliteShell other(file);
  ASSERT_EQ(other.Run("INSERT INTO clients (ClientId) VALUES ('S1');"), "");
  ASSERT_EQ(::rename(file.c_str(), old.c_str()), 0);
  ASSERT_EQ(::rename(copy.c_str(), file.c_str()), 0);

  std::string named = file;  // as the answer escapes it
  for (size_t p = 0; (p = named.find('/', p)) != std::string::npos; p += 2) named.insert(p, "\\");
  const std::string waiting = "\"error\":\"" + named +
                              " was replaced or removed while another program still has its "
                              "journal open: it is opened again once that program has closed it\"}";
  EXPECT_EQ(Checkin(port, "B1"), waiting);
  EXPECT_EQ(other.Run("INSERT INTO clients (ClientId) VALUES ('S2');"), "");
  EXPECT_EQ(Checkin(port, "B1"), waiting);
  ASSERT_TRUE(other.Quit());

  EXPECT_EQ(Checkin(port, "B1"), "\"error\":\"\"}");
  EXPECT_EQ(Checkin(port, "T2"), "\"error\":\"\"}");
  EXPECT_EQ(Terminals(), "B1;T2;");
  EXPECT_EQ(IntegrityCheck(), "ok");
  db::TDatabase d;
  d.Open(old);
  EXPECT_EQ(testing_support::ClientNames(d), "T1;S1;S2;");
}
