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
//
// One watcher thread looks after every started pool of the process; it runs
// while some pool is started.

#include <sched.h>

#include <atomic>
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
  // threads held in blocking work. With a `cpu`, serving threads run on
  // that processor only; threads held long in blocking work run anywhere.
  TWorkerPool(boost::asio::io_context& io, size_t serving, size_t maxStandIns, int cpu = -1);
  // Stops.
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  // Starts the serving threads and the watcher if none runs.
  void Start();
  // Stops the I/O context and waits for every thread, those in blocking
  // work included, and for the watcher when no other pool runs.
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
  class TWatcher;
  void Spawn();  // under mutex_
  void Run(Runner& runner);
  bool Look(uint64_t& total);
  bool Inside() const;
  void Place(pid_t tid, bool serving);

  boost::asio::io_context& io_;
  const size_t serving_;
  const size_t maxThreads_;
  bool placed_ = false;  // threads keep to home_ while serving
  cpu_set_t home_;
  cpu_set_t anywhere_;
  mutable std::mutex mutex_;
  // Added to by Start and by the watcher only.
  std::vector<std::unique_ptr<Runner>> runners_;
  std::vector<Runner*> spares_;
  size_t active_ = 0;  // runners serving now
  bool started_ = false;
  bool stopping_ = false;
};

}  // namespace platform
