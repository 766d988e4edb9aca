#pragma once
// A share of memory that many holders draw on at once. A holder takes what
// it needs when that fits; otherwise it waits in line, and room given back
// goes to those waiting in turn: first to holders that need more to finish,
// then to newcomers.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

// The memory this process may use: the machine's, or its control group's
// limit (cgroup v2 memory.max, v1 memory.limit_in_bytes) when lower.
size_t UsableMemory();

class TMemoryBudget {
 public:
  // One holder's share. Its fields belong to the budget; a holder gives it
  // back (Release) before the ticket goes.
  class TTicket {
   public:
    // What it holds; read by its holder while it does not wait.
    size_t Held() const;

   private:
    friend class TMemoryBudget;
    size_t held_ = 0;
    size_t wanted_ = 0;
    bool queued_ = false;
    std::function<void()> granted_;
  };

  explicit TMemoryBudget(size_t limit = 0) : limit_(limit) {}
  TMemoryBudget(const TMemoryBudget&) = delete;
  TMemoryBudget& operator=(const TMemoryBudget&) = delete;

  // Set while nothing is held.
  void SetLimit(size_t limit);

  enum class THold { Held, Waiting, Never };
  // Makes the ticket hold `bytes`, more or less than it holds now: Held
  // when done at once, Never when they pass the whole limit. Otherwise
  // it waits in line (`holding`: the holder needs the room to finish what
  // it holds, and goes before newcomers) and `granted` runs once it holds
  // them, on the thread that made room, with nothing locked. Until then
  // the budget keeps `granted`, and what it holds.
  THold Hold(TTicket& ticket, size_t bytes, bool holding, std::function<void()> granted);
  // Takes a waiting ticket out of line; false when it was granted meanwhile.
  bool Withdraw(TTicket& ticket);
  // Gives back all the ticket holds and takes it out of line.
  void Release(TTicket& ticket);
  // Takes every waiting ticket out of line, their `granted` never to run.
  void Clear();

 private:
  // Grants the waiting tickets that fit, in turn; returns what to run.
  std::vector<std::function<void()>> GrantLocked();
  // Takes a ticket out of line; returns its `granted`, to be let go with
  // nothing locked (it may hold the last hold on the ticket's owner).
  std::function<void()> Unqueue(TTicket& ticket);

  std::mutex mutex_;
  size_t limit_;
  size_t held_ = 0;
  std::deque<TTicket*> holders_;    // waiting for more to finish
  std::deque<TTicket*> newcomers_;  // waiting for their first room
};

}  // namespace platform
