#pragma once
// A pool of threads for blocking work: a job starts at once on an idle
// thread, or on a new one while the pool is below its cap; beyond the cap
// jobs wait in order. Threads stay until Shutdown.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class TWorkerPool {
 public:
  explicit TWorkerPool(size_t maxThreads);
  // Shuts down.
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  // Any thread may post; after Shutdown a job is dropped unrun.
  void Post(std::function<void()> job);
  // Drops the jobs not started yet and waits for the running ones.
  void Shutdown();
  size_t Threads() const;

 private:
  void Work();

  const size_t max_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace platform
