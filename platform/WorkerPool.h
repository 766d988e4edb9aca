#pragma once
// The threads that run an I/O context, and run blocking work too.
//
// Handlers run on the thread that read their request, so a quick request
// costs no hand-off. A handler may block (database waits, file I/O, locks):
// a watcher notices a thread that has stayed inside blocking work for a
// moment (one to two ticks) and puts another thread in its place, so that
// `serving` threads always keep the I/O going. When the blocking work ends,
// its thread goes back to serving, or waits as a spare while enough serve.
// Threads stay until Stop.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace platform {

class TWorkerPool {
 public:
  // `serving` threads run `io`; up to `maxStandIns` more take over from
  // threads held in blocking work.
  TWorkerPool(boost::asio::io_context& io, size_t serving, size_t maxStandIns,
              std::chrono::microseconds tick = std::chrono::milliseconds(1));
  // Stops.
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  // Starts the serving threads and the watcher.
  void Start();
  // Stops the I/O context and waits for every thread, those in blocking
  // work included.
  void Stop();
  size_t Threads() const;

  // Marks the calling thread as being in blocking work while it lives.
  // Outside the pool's threads it does nothing.
  class TBlocking {
   public:
    TBlocking();
    ~TBlocking();
    TBlocking(const TBlocking&) = delete;
    TBlocking& operator=(const TBlocking&) = delete;
  };

 private:
  struct Runner;
  void Spawn();  // under mutex_
  void Run(Runner& runner);
  void Watch();
  void WakeWatcher();

  boost::asio::io_context& io_;
  const size_t serving_;
  const size_t maxThreads_;
  const std::chrono::microseconds tick_;
  mutable std::mutex mutex_;
  std::condition_variable watcherWake_;
  std::vector<std::unique_ptr<Runner>> runners_;
  std::vector<Runner*> spares_;
  std::thread watcher_;
  size_t active_ = 0;  // runners serving now
  bool started_ = false;
  bool stopping_ = false;
  // The watcher sleeps while no blocking work has been seen for a while.
  std::atomic<bool> watcherAsleep_{false};
};

}  // namespace platform
