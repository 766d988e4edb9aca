#include "platform/WorkerPool.h"

#include <algorithm>

namespace platform {

TWorkerPool::TWorkerPool(size_t maxThreads) : max_(std::max<size_t>(maxThreads, 1)) {}

TWorkerPool::~TWorkerPool() { Shutdown(); }

void TWorkerPool::Post(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  jobs_.push_back(std::move(job));
  if (idle_ < jobs_.size() && threads_.size() < max_) threads_.emplace_back([this] { Work(); });
  wake_.notify_one();
}

void TWorkerPool::Shutdown() {
  std::vector<std::thread> threads;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
    threads.swap(threads_);
    wake_.notify_all();
  }
  dropped.clear();  // outside the lock: a job's captures may be heavy
  for (auto& t : threads) t.join();
}

size_t TWorkerPool::Threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size();
}

void TWorkerPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (stopping_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // captures freed before the thread counts as idle
    lock.lock();
  }
}

}  // namespace platform
