#pragma once
// The real service (Stendar4 in a process of its own) on a temporary data
// folder, answering check-ins from several terminals, each acknowledged
// check-in logged; and what a program opening a database file reads in it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/TextFile.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace service_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::HttpPost;

inline const std::string kProgram = STENDAR_BINARY_DIR "/bin/Stendar4";

inline int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// The rows' ClientIds of a database file, as a program opening it now reads
// them (its journal included), and its integrity check's first line.
struct TContents {
  std::set<std::string> ids;
  std::string integrity = "<not read>";
};

inline TContents Read(const std::string& file) {
  TContents c;
  if (!fs::exists(file)) return c;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    c.integrity = sqlite3_errmsg(h);
    sqlite3_close(h);
    return c;
  }
  sqlite3_busy_timeout(h, 10000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    c.integrity = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  else
    c.integrity = sqlite3_errmsg(h);
  sqlite3_finalize(st);
  if (sqlite3_prepare_v2(h, "SELECT ClientId FROM clients WHERE ClientId IS NOT NULL", -1, &st,
                         nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW)
      c.ids.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(h);
  return c;
}

// A database of `count` terminals "<prefix><n>", as a copy taken with
// ".backup" of a running service's database is (WAL mode, one file).
inline void MakeCopy(const std::string& file, const std::string& prefix, int count) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &h), SQLITE_OK);
  std::string sql =
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE clients (Id INTEGER PRIMARY KEY AUTOINCREMENT, ClientId TEXT, ClientType "
      "TEXT, ClientName TEXT, ClientGroup TEXT, ClientVersion TEXT, ClientQlx TEXT, LastContact "
      "TEXT, ClientMsg TEXT, AppPath TEXT, ToTerminalPath TEXT, FromTerminalPath TEXT, Status "
      "INTEGER, Uploads TEXT);"
      "CREATE INDEX clients_ClientId ON clients (ClientId);BEGIN;";
  for (int i = 0; i < count; ++i)
    sql += "INSERT INTO clients (ClientId) VALUES ('" + prefix + std::to_string(i) + "');";
  sql += "COMMIT;";
  ASSERT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(h);  // the -wal is written in and removed
}

class RestoreCase : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  std::string data = dir.path() + "pd/Quillon/Stendar/";
  std::string file = data + "clients.abs";
  std::string old = data + "clients.old";
  std::string copy = dir.path() + "copy.abs";
  std::string errFile = dir.path() + "stderr.txt";
  int port = FreePort();
  pid_t pid = -1;
  int ended = 0;  // the wait status of a service that ended before it answered

  // Acknowledged check-ins ({"status":"ok"}), and every other answer seen.
  std::mutex mutex;
  std::set<std::string> acked;
  std::set<std::string> errors;
  std::atomic<bool> stop{false}, paused{false};
  std::vector<std::thread> writers;
  int rounds = 0;

  void SetUp() override {
    fs::create_directories(data);
    platform::WriteFileBytes(data + "Stendar4.ini", "[Settings]\r\nPort=" + std::to_string(port) +
                                                        "\r\nAutoRegister=1\r\n");
  }

  void TearDown() override {
    StopWriters();
    Kill();
  }

  // Starts Stendar4 on the data folder and waits until it listens.
  void Start() {
    pid = Spawn(port, errFile);
    ASSERT_GT(pid, 0) << "the service did not answer: " << Err();
  }

  // Starts another Stendar4 on the data folder, listening on `on` (the
  // settings name the port it reads at its start), its standard error
  // appended to `err`; its process, once it answers, or -1 (then ended).
  pid_t Spawn(int on, const std::string& err) {
    platform::WriteFileBytes(data + "Stendar4.ini",
                             "[Settings]\r\nPort=" + std::to_string(on) + "\r\nAutoRegister=1\r\n");
    const std::string env = "PROGRAMDATA=" + dir.path() + "pd";
    std::vector<std::string> envs{env};
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    std::vector<char*> e;
    for (auto& s : envs) e.push_back(s.data());
    e.push_back(nullptr);
    std::string program = kProgram;
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, kProgram.c_str(), &actions, nullptr, argv, e.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    for (int i = 0; i < 3000; ++i) {
      if (HttpPost(on, "{\"cmd\":\"ping\"}").status == 200) return child;
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) {
        ended = status;
        return -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &ended, 0);
    return -1;
  }

  void Kill() {
    if (pid <= 0) return;  // never kill(-1)
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  std::string Err() {
    std::string s;
    platform::TryReadFileBytes(errFile, s);
    return s;
  }

  // One check-in of a terminal; true when acknowledged (then logged).
  bool Checkin(const std::string& appid) { return Checkin(appid, port); }
  bool Checkin(const std::string& appid, int on) {
    const auto reply = HttpPost(on, "{\"cmd\":\"checkin\",\"appid\":\"" + appid +
                                        "\",\"client\":\"android\",\"ver\":\"4\"}");
    const bool ok =
        reply.status == 200 && reply.body.find("\"status\":\"ok\"") != std::string::npos;
    std::lock_guard<std::mutex> lock(mutex);
    if (ok)
      acked.insert(appid);
    else if (errors.size() < 20)
      errors.insert(reply.body.substr(0, 300));
    return ok;
  }

  // Terminals checking in, each a new one, from several threads.
  void StartWriters(int count = 4) {
    stop = false;
    const int round = ++rounds;
    for (int t = 0; t < count; ++t)
      writers.emplace_back([this, t, round] {
        for (int n = 0; !stop; ++n) {
          if (paused) {
            std::this_thread::sleep_for(5ms);
            continue;
          }
          Checkin("w" + std::to_string(round) + "x" + std::to_string(t) + "x" + std::to_string(n));
        }
      });
  }

  void StopWriters() {
    stop = true;
    for (auto& t : writers) t.join();
    writers.clear();
  }

  // A check-in is acknowledged within a generous bound.
  bool ChecksInAgain(const std::string& name) {
    for (int i = 0; i < 300; ++i) {
      if (Checkin(name + std::to_string(i))) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  size_t Acked() {
    std::lock_guard<std::mutex> lock(mutex);
    return acked.size();
  }

  std::string Errors() {
    std::lock_guard<std::mutex> lock(mutex);
    std::string all;
    for (const auto& e : errors) all += e + "\n";
    return all;
  }

  // Every acknowledged terminal is in one of the files, and each file read
  // passes the integrity check; the figures go to the test's output.
  void ExpectEveryAcknowledgedRowIn(const std::vector<std::string>& files,
                                    const std::set<std::string>& more = {}) {
    std::set<std::string> found;
    for (const auto& f : files) {
      if (!fs::exists(f)) continue;
      const TContents c = Read(f);
      EXPECT_EQ(c.integrity.substr(0, 200), "ok") << f << "\n" << Err() << Errors();
      found.insert(c.ids.begin(), c.ids.end());
    }
    std::set<std::string> wanted = acked;
    wanted.insert(more.begin(), more.end());
    size_t missing = 0;
    std::string some;
    for (const auto& id : wanted)
      if (!found.count(id) && ++missing <= 5) some += id + " ";
    std::cout << "acknowledged " << acked.size() << " (+" << more.size() << " of the other program)"
              << ", missing " << missing << std::endl;
    EXPECT_EQ(missing, 0u) << "missing: " << some << "\nanswers:\n" << Errors() << Err();
  }

  void Move(const std::string& from, const std::string& to) {
    ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
  }

  // The administrator's restore: the old file moved aside, the copy moved in.
  void MoveTheCopyIn() {
    Move(file, old);
    Move(copy, file);
  }

  // Check-ins succeed again (and go on for `more time`); then, the service
  // stopped, every acknowledged row (and `more`) is in the copy or the old
  // file, and the copy's are kept.
  void ExpectCheckInsAgainAndNothingLost(const std::set<std::string>& more = {},
                                         std::chrono::milliseconds moreTime = 0ms) {
    EXPECT_TRUE(ChecksInAgain("after")) << Errors();
    std::this_thread::sleep_for(moreTime);
    StopWriters();
    Kill();
    ExpectEveryAcknowledgedRowIn({file, old}, more);
    EXPECT_EQ(Read(file).ids.count("c19"), 1u);
  }
};

}  // namespace service_test
