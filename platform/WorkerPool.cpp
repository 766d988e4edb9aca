#include "platform/WorkerPool.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <iostream>
#include <system_error>

namespace platform {

namespace {
// Ticks without blocking work before the watcher sleeps until there is some.
constexpr int kQuietTicks = 200;
}  // namespace

struct TWorkerPool::Runner {
  TWorkerPool* pool = nullptr;
  // Odd while the thread is in blocking work; counts up at every start and end.
  std::atomic<uint64_t> work{0};
  int depth = 0;  // nested TBlocking on this thread (only it touches this)
  // The watcher's and Run's under the pool's mutex, except where noted.
  uint64_t seen = 0;                  // `work` at the watcher's last look
  std::atomic<bool> replaced{false};  // another thread serves in its place
  std::condition_variable wake;       // a spare waits here
  std::thread thread;
};

namespace {
thread_local void* tRunner = nullptr;  // the pool's Runner of this thread
}  // namespace

TWorkerPool::TWorkerPool(boost::asio::io_context& io, size_t serving, size_t maxStandIns,
                         std::chrono::microseconds tick)
    : io_(io),
      serving_(std::max<size_t>(serving, 1)),
      maxThreads_(std::max<size_t>(serving, 1) + maxStandIns),
      tick_(std::max(tick, std::chrono::microseconds(100))) {}

TWorkerPool::~TWorkerPool() { Stop(); }

void TWorkerPool::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return;
  started_ = true;
  for (size_t i = 0; i < serving_; ++i) Spawn();
  watcher_ = std::thread([this] { Watch(); });
}

void TWorkerPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || stopping_) return;
    stopping_ = true;
    for (auto& r : runners_) r->wake.notify_all();
  }
  io_.stop();
  watcherWake_.notify_all();
  // A start that could not make all its threads left some unmade.
  if (watcher_.joinable()) watcher_.join();
  // Nothing adds runners now.
  for (auto& r : runners_)
    if (r->thread.joinable()) r->thread.join();
}

size_t TWorkerPool::Threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return runners_.size();
}

void TWorkerPool::Spawn() {
  runners_.push_back(std::make_unique<Runner>());
  Runner& r = *runners_.back();
  r.pool = this;
  ++active_;
  try {
    r.thread = std::thread([this, &r] { Run(r); });
  } catch (...) {
    --active_;
    runners_.pop_back();
    throw;
  }
}

void TWorkerPool::Run(Runner& r) {
  tRunner = &r;
  while (!io_.stopped()) {
    io_.run_one();
    if (!r.replaced.load(std::memory_order_acquire)) continue;
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) break;
    if (active_ < serving_) {
      r.replaced = false;
      ++active_;
      continue;
    }
    spares_.push_back(&r);
    r.wake.wait(lock, [&] { return stopping_ || !r.replaced; });
    if (stopping_) break;
  }
  tRunner = nullptr;
}

void TWorkerPool::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t lastTotal = 0;
  int quiet = 0;
  while (!stopping_) {
    watcherWake_.wait_for(lock, tick_, [this] { return stopping_; });
    if (stopping_) break;
    // A thread still in the same blocking work as at the last look is
    // replaced.
    uint64_t total = 0;
    bool inside = false;
    for (auto& r : runners_) {
      const uint64_t w = r->work.load();
      total += w;
      if (w & 1) {
        inside = true;
        if (w == r->seen && !r->replaced) {
          r->replaced = true;
          --active_;
        }
      }
      r->seen = w;
    }
    while (active_ < serving_) {
      if (!spares_.empty()) {
        Runner* s = spares_.back();
        spares_.pop_back();
        s->replaced = false;
        ++active_;
        s->wake.notify_one();
      } else if (runners_.size() < maxThreads_) {
        try {
          Spawn();
        } catch (const std::system_error& e) {
          std::cerr << "Cannot start a thread: " << e.what() << std::endl;
          break;
        }
      } else {
        break;
      }
    }
    if (inside || total != lastTotal) {
      lastTotal = total;
      quiet = 0;
      continue;
    }
    if (++quiet < kQuietTicks) continue;
    // Nothing blocking for a while: sleep until blocking work starts. A
    // thread starting it now either sees the flag or is seen here.
    watcherAsleep_ = true;
    bool any = false;
    for (auto& r : runners_) any = any || (r->work.load() & 1);
    if (!any) watcherWake_.wait(lock, [this] { return stopping_ || !watcherAsleep_; });
    watcherAsleep_ = false;
    quiet = 0;
  }
}

void TWorkerPool::WakeWatcher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    watcherAsleep_ = false;
  }
  watcherWake_.notify_one();
}

TWorkerPool::TBlocking::TBlocking() {
  auto* r = static_cast<Runner*>(tRunner);
  if (!r || r->depth++ > 0) return;
  r->work.store(r->work.load(std::memory_order_relaxed) + 1);
  if (r->pool->watcherAsleep_.load()) r->pool->WakeWatcher();
}

TWorkerPool::TBlocking::~TBlocking() {
  auto* r = static_cast<Runner*>(tRunner);
  if (!r || --r->depth > 0) return;
  r->work.store(r->work.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

}  // namespace platform
