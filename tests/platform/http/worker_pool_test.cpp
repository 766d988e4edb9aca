#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <string>
#include <mutex>
#include <thread>

#include "platform/http/WorkerPool.h"

using platform::TWorkerPool;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

namespace {

// Blocking jobs wait here until released.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> waiting{0};

  void Wait() {
    TWorkerPool::TBlocking blocking;
    std::unique_lock<std::mutex> lock(m);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    --waiting;
  }
  bool WaitForWaiting(int n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return waiting >= n; });
  }
  // Posts `n` jobs that wait here, each counting `finished` when let through.
  void Hold(asio::io_context& io, int n, std::atomic<int>& finished) {
    for (int i = 0; i < n; ++i)
      asio::post(io, [this, &finished] {
        Wait();
        ++finished;
      });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
};

// True once `done` holds (or false after a generous limit).
template <class Done>
bool Eventually(Done done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

TEST(WorkerPool, ThreadsHeldInBlockingWorkAreReplacedAndReused) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  Gate gates[2];  // outlive the threads
  TWorkerPool pool(io, 2, 8);
  pool.Start();
  // Twice: the second time after the watcher has gone to sleep for lack of
  // blocking work, and with the first round's threads waiting as spares.
  size_t threadsAfterFirst = 0;
  for (int round = 0; round < 2; ++round) {
    Gate& gate = gates[round];
    for (int i = 0; i < 2; ++i) asio::post(io, [&] { gate.Wait(); });
    ASSERT_TRUE(gate.WaitForWaiting(2));
    // Both serving threads are held: quick work still runs.
    std::atomic<int> quick{0};
    for (int i = 0; i < 10; ++i) asio::post(io, [&] { ++quick; });
    EXPECT_TRUE(Eventually([&] { return quick == 10; })) << "round " << round;
    // The watcher replaces each held thread at its own tick: one stand-in may
    // have run the quick work before the second thread was replaced.
    if (round == 0) {
      EXPECT_TRUE(Eventually([&] { return pool.Threads() == 4u; }));
    }
    gate.Open();
    ASSERT_TRUE(Eventually([&] { return gate.waiting == 0; }));
    if (round == 0) {
      threadsAfterFirst = pool.Threads();
      EXPECT_EQ(threadsAfterFirst, 4u);
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    } else {
      EXPECT_EQ(pool.Threads(), threadsAfterFirst);
    }
  }
  work.reset();
  pool.Stop();
}

TEST(WorkerPool, StandInsStopAtTheCapAndEveryJobStillRuns) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  Gate gate;  // outlives the threads
  TWorkerPool pool(io, 1, 2);
  pool.Start();
  std::atomic<int> finished{0};
  gate.Hold(io, 6, finished);
  ASSERT_TRUE(gate.WaitForWaiting(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pool.Threads(), 3u);
  EXPECT_EQ(gate.waiting, 3);
  gate.Open();
  EXPECT_TRUE(Eventually([&] { return finished == 6; }));
  EXPECT_EQ(pool.Threads(), 3u);
  work.reset();
  pool.Stop();
}

TEST(WorkerPool, StopWaitsForBlockingWorkAndWakesSpares) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  Gate first, gate;  // outlive the threads
  TWorkerPool pool(io, 1, 4);
  pool.Start();
  // A spare waiting, then work held on stand-ins when Stop begins.
  asio::post(io, [&] { first.Wait(); });
  ASSERT_TRUE(first.WaitForWaiting(1));
  ASSERT_TRUE(Eventually([&] { return pool.Threads() == 2; }));
  first.Open();
  ASSERT_TRUE(Eventually([&] { return first.waiting == 0; }));
  std::atomic<int> finished{0};
  gate.Hold(io, 3, finished);
  ASSERT_TRUE(gate.WaitForWaiting(3));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gate.Open();
  });
  const auto start = Clock::now();
  pool.Stop();
  EXPECT_EQ(finished, 3);  // Stop waited for them
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  release.join();
  // Work posted after Stop does not run.
  std::atomic<bool> ran{false};
  asio::post(io, [&] { ran = true; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ran);
}

namespace {
size_t ProcessThreads() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}
}  // namespace

TEST(WorkerPool, PoolsShareTheWatcherUntilTheLastStops) {
  const size_t before = ProcessThreads();
  {
    asio::io_context ios[2];
    auto work0 = asio::make_work_guard(ios[0]);
    auto work1 = asio::make_work_guard(ios[1]);
    Gate gates[3];  // outlive the threads
    std::atomic<int> finished{0};
    {
      TWorkerPool first(ios[0], 1, 2);
      TWorkerPool second(ios[1], 1, 2);
      first.Start();
      second.Start();
      // Two serving threads and one watcher for both.
      EXPECT_EQ(ProcessThreads(), before + 3);
      // Each pool's held thread is replaced.
      for (int i = 0; i < 2; ++i) gates[i].Hold(ios[i], 1, finished);
      ASSERT_TRUE(gates[0].WaitForWaiting(1));
      ASSERT_TRUE(gates[1].WaitForWaiting(1));
      EXPECT_TRUE(Eventually([&] { return first.Threads() == 2 && second.Threads() == 2; }));
      gates[0].Open();
      gates[1].Open();
      ASSERT_TRUE(Eventually([&] { return finished == 2; }));
      // With one pool stopped, the other is still watched.
      first.Stop();
      gates[2].Hold(ios[1], 2, finished);
      ASSERT_TRUE(gates[2].WaitForWaiting(2));
      EXPECT_TRUE(Eventually([&] { return second.Threads() == 3; }));
      std::atomic<bool> quick{false};
      asio::post(ios[1], [&] { quick = true; });
      EXPECT_TRUE(Eventually([&] { return quick.load(); }));
      gates[2].Open();
      ASSERT_TRUE(Eventually([&] { return finished == 4; }));
    }
    // Both stopped: the watcher is gone with their threads.
    EXPECT_EQ(ProcessThreads(), before);
    // A pool started afterwards is watched again.
    TWorkerPool again(ios[0], 1, 1);
    ios[0].restart();
    again.Start();
    Gate gate;
    gate.Hold(ios[0], 1, finished);
    ASSERT_TRUE(gate.WaitForWaiting(1));
    EXPECT_TRUE(Eventually([&] { return again.Threads() == 2; }));
    gate.Open();
    ASSERT_TRUE(Eventually([&] { return finished == 5; }));
    again.Stop();
    EXPECT_EQ(ProcessThreads(), before);
  }
}

namespace {
cpu_set_t Affinity(pid_t tid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(tid, sizeof set, &set), 0);
  return set;
}

// True while the thread sleeps.
bool Asleep(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = stat.rfind(") ");
  return end != std::string::npos && stat.compare(end + 2, 1, "S") == 0;
}
}  // namespace

TEST(WorkerPool, ServingThreadsKeepToTheirProcessorAndHeldOnesAreLetOff) {
  const cpu_set_t all = Affinity(0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor";
  int cpu = 0;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) cpu = c;
  cpu_set_t home;
  CPU_ZERO(&home);
  CPU_SET(cpu, &home);

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  Gate gates[2];  // outlive the threads
  TWorkerPool pool(io, 1, 2, cpu);
  pool.Start();
  // What a quick job sees of its thread.
  auto quick = [&] {
    std::atomic<pid_t> tid{0};
    cpu_set_t set;
    asio::post(io, [&] {
      set = Affinity(0);
      tid = gettid();
    });
    EXPECT_TRUE(Eventually([&] { return tid != 0; }));
    EXPECT_TRUE(CPU_EQUAL(&set, &home));
    return tid.load();
  };
  const pid_t first = quick();
  // Held for long, the first thread may run anywhere, and its stand-in
  // keeps to the processor.
  std::atomic<int> finished{0};
  gates[0].Hold(io, 1, finished);
  ASSERT_TRUE(gates[0].WaitForWaiting(1));
  EXPECT_TRUE(Eventually([&] {
    const cpu_set_t set = Affinity(first);
    return CPU_EQUAL(&set, &all);
  }));
  EXPECT_NE(quick(), first);
  gates[0].Open();
  ASSERT_TRUE(Eventually([&] { return finished == 1 && Asleep(first); }));
  // With the stand-in held, the first thread serves again, on the processor.
  gates[1].Hold(io, 1, finished);
  ASSERT_TRUE(gates[1].WaitForWaiting(1));
  EXPECT_EQ(quick(), first);
  gates[1].Open();
  ASSERT_TRUE(Eventually([&] { return finished == 2; }));
  work.reset();
  pool.Stop();
}
