// A model of the data folder's use: two real services on one folder, a
// console-like opener (the claim the console runs at each refresh) and a
// sqlite3 shell, while an administrator moves copies in, removes the
// database, takes a tar of its files and extracts it over the running
// services, and services are killed with SIGKILL at random points and
// started again. After each round (everything stopped) every acknowledged
// check-in is in clients.abs, a file moved aside or away, or a journal kept
// aside (read beside the copy kept with it, or beside a copy of a file it may
// be of), and every database file passes the integrity check.
//
// Seeded (the seed is printed, 1 unless STENDAR_JOURNAL_MODEL_SEED says
// another); STENDAR_JOURNAL_MODEL_ROUNDS makes it longer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/Database.h"
#include "tests/service/ServiceProcessFixture.h"
#include "tests/support/SqliteShell.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace service_test;

namespace {

unsigned long EnvNumber(const char* name, unsigned long otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoul(text, nullptr, 10) : otherwise;
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class JournalModel : public RestoreCase {
 protected:
  struct TService {
    int port = 0;
    pid_t pid = -1;
    std::string err;
  };
  TService services[2];
  std::string trash = dir.path() + "trash/";
  std::mt19937 random;
  int round = 0, made = 0;
  std::string done;  // what the round did, for a failure's message
  // Check-ins acknowledged while a tar's files were replaced by older ones
  // (between the tar and its extraction) are lost by that act.
  std::atomic<bool> excusing{false};
  std::set<std::string> window, excused;
  std::atomic<bool> consoleStop{false};
  std::atomic<int> consoleOpens{0};
  // Figures of the whole run.
  size_t totalAcked = 0, totalExcused = 0, totalKept = 0, kills = 0, tars = 0, moves = 0,
         removals = 0, shells = 0;

  int Pick(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

  void StartService(int i) {
    TService& s = services[i];
    if (s.pid > 0) return;
    s.pid = Spawn(s.port, s.err);
    ASSERT_GT(s.pid, 0) << "service " << i << " did not start: " << Err() << ReadText(s.err);
  }

  static std::string ReadText(const std::string& f) {
    std::string s;
    platform::TryReadFileBytes(f, s);
    return s;
  }

  // Ends a service with SIGKILL; one that ended by itself fails the test.
  void KillService(int i) {
    TService& s = services[i];
    if (s.pid <= 0) return;
    int status = 0;
    EXPECT_EQ(::waitpid(s.pid, &status, WNOHANG), 0)
        << "service " << i << " ended by itself ("
        << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "exit")
        << "): " << ReadText(s.err);
    ::kill(s.pid, SIGKILL);
    ::waitpid(s.pid, nullptr, 0);
    s.pid = -1;
  }

  void StartWritersOn() {
    stop = false;
    for (int i = 0; i < 2; ++i)
      for (int t = 0; t < 2; ++t)
        writers.emplace_back([this, i, t] {
          for (int n = 0; !stop; ++n) {
            if (paused) {
              std::this_thread::sleep_for(5ms);
              continue;
            }
            const std::string id = "r" + std::to_string(round) + "s" + std::to_string(i) + "t" +
                                   std::to_string(t) + "n" + std::to_string(n);
            if (Checkin(id, services[i].port) && excusing) {
              std::lock_guard<std::mutex> lock(mutex);
              window.insert(id);
            }
          }
        });
  }

  // Waits until no check-in is on its way.
  void Pause() {
    paused = true;
    std::this_thread::sleep_for(250ms);
  }

  std::thread StartConsole() {
    consoleStop = false;
    return std::thread([this] {
      while (!consoleStop) {
        try {
          db::TDatabase d;
          d.Open(file);
          ++consoleOpens;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(60ms);
      }
    });
  }

  std::vector<std::string> Named(const std::string& folder, const std::string& prefix,
                                 const std::string& end = "") {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename();
      if (name.starts_with(prefix) && name.ends_with(end)) names.push_back(e.path());
    }
    return names;
  }

  // The ids in a copy of `base` read beside a copy of `journal` (its end
  // kept); none unless the pair passes the integrity check.
  std::set<std::string> ReadPair(const std::string& base, const std::string& journal) {
    const std::string pair = dir.path() + "pair.abs";
    const std::string end = journal.substr(journal.rfind('-'));
    for (const char* e : {"", "-wal", "-shm", "-journal"}) fs::remove(pair + e);
    fs::copy_file(base, pair);
    fs::copy_file(journal, pair + end);
    const TContents c = Read(pair);
    return c.integrity == "ok" ? c.ids : std::set<std::string>{};
  }

  void Judge() {
    std::set<std::string> found;
    // Write-backs a kill cut short first: reading one applies its journal
    // to the file it is a name of.
    std::vector<std::string> files = Named(data, "clients.abs.", ".old");
    files.push_back(file);
    for (const auto& f : Named(data, "clients.moved")) files.push_back(f);
    for (const auto& f : Named(trash, "")) files.push_back(f);
    const auto kept = Named(data, "clients.abs.", ".kept");
    std::vector<std::string> journals = Named(data, "clients.abs.", ".kept-wal");
    for (const auto& j : Named(data, "clients.abs.", ".kept-journal")) journals.push_back(j);
    // A kept journal beside a copy of each file it may be of, before any
    // of them is read (which applies what is at its names).
    for (const auto& j : journals)
      for (const auto& base : files)
        if (fs::exists(base)) {
          const auto ids = ReadPair(base, j);
          found.insert(ids.begin(), ids.end());
        }
    for (const auto& f : files) {
      if (!fs::exists(f)) continue;
      const TContents c = Read(f);
      EXPECT_EQ(c.integrity.substr(0, 200), "ok")
          << "round " << round << ": " << f << "\n"
          << done << ReadText(services[0].err) << ReadText(services[1].err);
      found.insert(c.ids.begin(), c.ids.end());
    }
    for (const auto& k : kept) {
      const TContents c = Read(k);
      if (c.integrity == "ok") found.insert(c.ids.begin(), c.ids.end());
    }
    size_t missing = 0;
    std::string some;
    for (const auto& id : acked)
      if (!found.count(id) && !excused.count(id) && ++missing <= 5) some += id + " ";
    totalAcked += acked.size();
    totalExcused += excused.size();
    totalKept += journals.size();
    std::cout << "round " << round << ": acknowledged " << acked.size() << ", excused "
              << excused.size() << ", journals kept " << journals.size() << ", missing " << missing
              << std::endl;
    if (acked.empty()) {
      std::cout << "round " << round << ": nothing acknowledged\n" << done;
      for (const auto& e : errors) std::cout << "  answer: " << e.substr(0, 300) << "\n";
      std::cout << ReadText(services[0].err) << ReadText(services[1].err);
    }
    EXPECT_EQ(missing, 0u) << "round " << round << " missing: " << some << "\n"
                           << done << ReadText(services[0].err) << ReadText(services[1].err);
    // The next round starts from clients.abs alone.
    for (const auto& f : Named(data, "clients.")) {
      const std::string name = fs::path(f).filename();
      if (!name.starts_with("clients.abs") || name.find(".kept") != std::string::npos ||
          name.find(".old") != std::string::npos || name.ends_with(".tmp"))
        fs::remove(f);
    }
    fs::remove_all(trash);
    fs::create_directories(trash);
    acked.clear();
    excused.clear();
    window.clear();
  }

  void Round() {
    ++round;
    done.clear();
    for (int i = 0; i < 2; ++i) StartService(i);
    std::thread console = StartConsole();
    paused = false;
    StartWritersOn();
    bool tarTaken = false;
    const std::string archive = dir.path() + "data.tar";
    const int steps = 4 + Pick(5);
    for (int step = 0; step < steps; ++step) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + Pick(300)));
      static const int kSteps[] = {0, 1, 2, 2, 2, 3, 3, 4, 5};
      const int what = kSteps[Pick(9)];
      done += "step " + std::to_string(what) + " (file " + std::to_string(made) + ")\n";
      switch (what) {
        case 0: {  // a copy moved in, the file moved aside in the folder
          ++moves;
          const std::string c = dir.path() + "copy" + std::to_string(++made) + ".abs";
          MakeCopy(c, "c" + std::to_string(made) + "x", 3);
          ::rename(file.c_str(), (data + "clients.moved" + std::to_string(made)).c_str());
          Move(c, file);
          break;
        }
        case 1:  // the file removed (kept outside the folder to be counted)
          ++removals;
          ::rename(file.c_str(), (trash + std::to_string(++made)).c_str());
          break;
        case 2: {  // a tar of the database's files, or one extracted over them
          Pause();
          std::string names;
          for (const char* end : {"", "-wal", "-shm", "-id", "-journal"})
            if (fs::exists(file + end)) names += " clients.abs" + std::string(end);
          if (!tarTaken && !names.empty()) {
            // 1: a file changed while it was read (the services go on).
            ASSERT_LE(Shell("tar -C " + data + " -cf " + archive + names), 1);
            tarTaken = true;
            excusing = true;
          } else if (tarTaken) {
            ++tars;
            ::rename(file.c_str(), (trash + std::to_string(++made)).c_str());
            ASSERT_EQ(Shell("tar -C " + data + " -xf " + archive), 0);
            tarTaken = false;
            std::this_thread::sleep_for(100ms);
            excusing = false;
            std::lock_guard<std::mutex> lock(mutex);
            excused.insert(window.begin(), window.end());
            window.clear();
          }
          paused = false;
          break;
        }
        case 3: {  // a service killed at a random point, or one started again
          const int i = Pick(2);
          if (services[i].pid > 0) {
            ++kills;
            KillService(i);
          } else {
            StartService(i);
          }
          break;
        }
        case 4: {  // another program writes a row
          ++shells;
          const std::string id = "h" + std::to_string(round) + "x" + std::to_string(step);
          testing_support::TSqliteShell shell(file);
          if (shell.Run("INSERT INTO clients (ClientId) VALUES ('" + id + "');") == "" &&
              shell.Quit()) {
            std::lock_guard<std::mutex> lock(mutex);
            acked.insert(id);
            if (excusing) window.insert(id);
          }
          break;
        }
        default:
          break;
      }
    }
    Pause();
    excusing = false;
    StopWriters();
    consoleStop = true;
    console.join();
    for (int i = 0; i < 2; ++i) KillService(i);
    Judge();
  }
};

}  // namespace

TEST_F(JournalModel, EveryAcknowledgedCheckInSurvivesEveryProgramAndEveryCopy) {
  const unsigned long seed = EnvNumber("STENDAR_JOURNAL_MODEL_SEED", 1);
  const unsigned long rounds = EnvNumber("STENDAR_JOURNAL_MODEL_ROUNDS", 5);
  std::cout << "seed " << seed << ", rounds " << rounds << std::endl;
  random.seed(static_cast<unsigned>(seed));
  services[0] = {port, -1, dir.path() + "service0.txt"};
  services[1] = {FreePort(), -1, dir.path() + "service1.txt"};
  fs::create_directories(trash);
  for (unsigned long r = 0; r < rounds && !HasFailure(); ++r) Round();
  std::cout << "rounds " << round << ", acknowledged " << totalAcked << ", excused (a tar's "
            << "extraction) " << totalExcused << ", journals kept aside " << totalKept << ", kills "
            << kills << ", tars extracted " << tars << ", copies moved in " << moves
            << ", removals " << removals << ", shell writes " << shells << ", console opens "
            << consoleOpens << std::endl;
  for (int i = 0; i < 2; ++i) KillService(i);
}
