#pragma once
// Readings of a file in rounds, for what is made by reading a file whole
// when every version the file had while a request waited would answer it
// alike. One reading serves every caller that asked for it before it began,
// whatever version it then finds, so a file that keeps changing costs one
// reading per round, never one per caller: while a round reads, the callers
// that ask meanwhile gather in the next round, which begins once it ended.
// Only the caller that opened a round reads, and only once it holds one of
// the slots given (when given), so callers waiting for a slot hold nothing
// of the file. Every function may be called from any thread.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <unordered_map>
#include <utility>

// Readings allowed to run at once, shared by every user of the slots.
using TReadingSlots = std::counting_semaphore<>;

template <class T, class Key, class Hash>
class TReadingRounds {
 public:
  using Reading = std::function<std::shared_ptr<const T>()>;

  // What `read` gave in the round of `key` the caller joins: the one not
  // begun yet, or a new one. A round begins once the one before it on the
  // key ended and, with `slots`, once it holds a slot, kept while it reads.
  // What `read` raised is raised to every caller of the round.
  std::shared_ptr<const T> Read(const Key& key, TReadingSlots* slots, const Reading& read) {
    auto fresh = std::make_shared<TRound>();
    std::unique_lock<std::mutex> lock(mutex_);
    TLine& line = lines_[key];
    ++line.callers;
    if (line.next) {
      // Another opened the round not begun: what its reading gives serves.
      const std::shared_ptr<TRound> round = line.next;
      ++round->callers;
      line.moved.wait(lock, [&] { return round->done; });
      Leave(key, line);
      lock.unlock();
      if (round->error) std::rethrow_exception(round->error);
      return round->made;
    }
    TRound& round = *fresh;
    ++round.callers;
    bool slotHeld = !line.reading && slots && slots->try_acquire();
    if (line.reading || (slots && !slotHeld)) {
      // Begins later: the callers asking meanwhile join it.
      line.next = fresh;
      line.moved.wait(lock, [&] { return !line.reading; });
      if (slots && !slotHeld) {
        lock.unlock();
        slots->acquire();
        slotHeld = true;
        lock.lock();
      }
      line.next.reset();
    }
    line.reading = true;
    lock.unlock();
    try {
      round.made = read();
    } catch (...) {
      round.error = std::current_exception();
    }
    if (slotHeld) slots->release();
    lock.lock();
    round.done = true;
    line.reading = false;
    line.moved.notify_all();
    Leave(key, line);
    lock.unlock();
    // Left as it is: those who joined take it too.
    if (round.error) std::rethrow_exception(round.error);
    return round.made;
  }

  // Callers of the key's round that has not begun.
  size_t Waiting(const Key& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = lines_.find(key);
    return it == lines_.end() || !it->second.next ? 0 : it->second.next->callers;
  }

 private:
  struct TRound {
    size_t callers = 0;
    bool done = false;
    std::shared_ptr<const T> made;
    std::exception_ptr error;
  };
  // The rounds of one key, while any caller is in one.
  struct TLine {
    std::condition_variable moved;
    size_t callers = 0;
    bool reading = false;          // a round has begun and not ended
    std::shared_ptr<TRound> next;  // the round not begun, joined by those who ask
  };

  void Leave(const Key& key, TLine& line) {
    if (--line.callers == 0) lines_.erase(key);
  }

  mutable std::mutex mutex_;
  std::unordered_map<Key, TLine, Hash> lines_;
};
