#include "platform/http/WorkerPool.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <iostream>
#include <system_error>

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {
constexpr std::chrono::milliseconds kTick(1);
// Ticks without blocking work before the watcher sleeps until there is some.
constexpr int kQuietTicks = 200;

// A spare sleeps on its own word, with no lock held, so that waking it is
// one system call on each side.
void SleepWhile(std::atomic<uint32_t>& word, uint32_t value) {
  while (word.load(std::memory_order_acquire) == value)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
            nullptr, 0);
}

void Wake(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}
}  // namespace

struct TWorkerPool::Runner {
  TWorkerPool* pool = nullptr;
  // Odd while the thread is in blocking work; counts up at every start and end.
  std::atomic<uint64_t> work{0};
  int depth = 0;  // nested TBlocking on this thread (only it touches this)
  uint64_t seen = 0;  // `work` at the watcher's last look
  pid_t tid = 0;      // set before any blocking work
  // Let off the pool's processor, held in blocking work after being replaced.
  std::atomic<bool> released{false};
  // 1 while another thread serves in its place; a spare sleeps until 0.
  // Set under the pool's mutex.
  std::atomic<uint32_t> replaced{0};
  std::thread thread;
};

// Ticks for every started pool while any of them has blocking work.
class TWorkerPool::TWatcher {
 public:
  static TWatcher& Get() {
    static TWatcher* const watcher = new TWatcher;  // outlives every pool
    return *watcher;
  }

  void Add(TWorkerPool* pool) {
    std::lock_guard<std::mutex> life(lifecycle_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pools_.push_back(pool);
    }
    if (thread_.joinable()) return;
    try {
      thread_ = std::thread([this] { Watch(); });
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      pools_.pop_back();
      throw;
    }
  }

  // After this the watcher no longer looks at `pool`; the last pool out
  // waits for the watcher's thread to end.
  void Remove(TWorkerPool* pool) {
    std::lock_guard<std::mutex> life(lifecycle_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = std::find(pools_.begin(), pools_.end(), pool);
      if (it == pools_.end()) return;
      pools_.erase(it);
      if (!pools_.empty()) return;
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
  }

  // From a thread starting blocking work.
  void Starting() {
    if (!asleep_.load()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asleep_ = false;
    }
    wake_.notify_one();
  }

 private:
  // Ticks by sleeping, not by a timed wait: a lock is taken only to look.
  void Watch() {
    uint64_t lastTotal = 0;
    int quiet = 0;
    for (;;) {
      std::this_thread::sleep_for(kTick);
      std::unique_lock<std::mutex> lock(mutex_);
      if (stop_) break;
      uint64_t total = 0;
      bool inside = false;
      for (TWorkerPool* pool : pools_) inside = pool->Look(total) || inside;
      if (inside || total != lastTotal) {
        lastTotal = total;
        quiet = 0;
        continue;
      }
      if (++quiet < kQuietTicks) continue;
      // Nothing blocking for a while: sleep until blocking work starts. A
      // thread starting it now either sees the flag or is seen here.
      asleep_ = true;
      bool any = false;
      for (TWorkerPool* pool : pools_) any = any || pool->Inside();
      if (!any) wake_.wait(lock, [this] { return stop_ || !asleep_; });
      asleep_ = false;
      quiet = 0;
    }
  }

  std::mutex lifecycle_;  // Add and Remove, across starting and joining the thread
  std::mutex mutex_;      // taken before any pool's
  std::condition_variable wake_;
  std::vector<TWorkerPool*> pools_;
  std::thread thread_;
  bool stop_ = false;
  std::atomic<bool> asleep_{false};
};

namespace {
thread_local void* tRunner = nullptr;  // the pool's Runner of this thread
}  // namespace

TWorkerPool::TWorkerPool(boost::asio::io_context& io, size_t serving, size_t maxStandIns, int cpu)
    : io_(io),
      serving_(std::max<size_t>(serving, 1)),
      maxThreads_(std::max<size_t>(serving, 1) + maxStandIns) {
  CPU_ZERO(&home_);
  if (cpu < 0 || cpu >= CPU_SETSIZE || sched_getaffinity(0, sizeof anywhere_, &anywhere_) != 0)
    return;
  CPU_SET(cpu, &home_);
  placed_ = true;
}

TWorkerPool::~TWorkerPool() { Stop(); }

void TWorkerPool::Start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) return;
    started_ = true;
    for (size_t i = 0; i < serving_; ++i) Spawn();
  }
  TWatcher::Get().Add(this);
}

void TWorkerPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || stopping_) return;
    stopping_ = true;
  }
  io_.stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Runner* s : spares_) {
      s->replaced = 0;
      Wake(s->replaced);
    }
    spares_.clear();
  }
  // A start that could not make all its threads left it unregistered.
  TWatcher::Get().Remove(this);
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
  r.tid = gettid();
  tRunner = &r;
  Place(0, true);
  while (!io_.stopped()) {
    io_.run_one();
    if (!r.replaced.load(std::memory_order_acquire)) continue;
    bool spare = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
      spare = active_ >= serving_;
      if (spare) {
        spares_.push_back(&r);
      } else {
        r.replaced = 0;
        ++active_;
      }
    }
    // Woken to serve again, or by Stop (with the context stopped).
    if (spare) SleepWhile(r.replaced, 1);
    if (r.released.exchange(false, std::memory_order_relaxed)) Place(0, true);
  }
  tRunner = nullptr;
}

// Serving threads keep to the pool's processor. A thread still held in
// blocking work a tick after it was replaced may run anywhere: it may be
// busy, and must not share the processor with the one serving in its place.
void TWorkerPool::Place(pid_t tid, bool serving) {
  if (placed_) sched_setaffinity(tid, sizeof(cpu_set_t), serving ? &home_ : &anywhere_);
}

// The watcher's look at one tick: a thread still in the same blocking work
// as at the last look is replaced. Adds the work counts to `total`; true
// while some thread is in blocking work.
bool TWorkerPool::Look(uint64_t& total) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  bool inside = false;
  for (auto& r : runners_) {
    const uint64_t w = r->work.load();
    total += w;
    if (w & 1) {
      inside = true;
      if (w == r->seen && !r->replaced) {
        r->replaced = 1;
        --active_;
      } else if (w == r->seen && placed_ && !r->released.load(std::memory_order_relaxed)) {
        // Replaced at the last look and held still.
        r->released.store(true, std::memory_order_relaxed);
        Place(r->tid, false);
      }
    }
    r->seen = w;
  }
  while (active_ < serving_) {
    if (!spares_.empty()) {
      Runner* s = spares_.back();
      spares_.pop_back();
      s->replaced.store(0, std::memory_order_release);
      ++active_;
      Wake(s->replaced);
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
  return inside;
}

// From the watcher, which alone adds runners once the pool is started.
bool TWorkerPool::Inside() const {
  for (auto& r : runners_)
    if (r->work.load() & 1) return true;
  return false;
}

TWorkerPool::TBlocking::TBlocking() {
  auto* r = static_cast<Runner*>(tRunner);
  if (!r || r->depth++ > 0) return;
  r->work.store(r->work.load(std::memory_order_relaxed) + 1);
  TWatcher::Get().Starting();
}

TWorkerPool::TBlocking::~TBlocking() {
  auto* r = static_cast<Runner*>(tRunner);
  if (!r || --r->depth > 0) return;
  r->work.store(r->work.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

}  // namespace platform
