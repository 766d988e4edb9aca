#pragma once
// A share of memory that many holders draw on at once. A holder says what
// it holds now and the most it will hold before it is done (its need); it
// takes more as it goes, up to that need, so room follows what it really
// uses. Room is given only where every holder can still get to its need in
// some order, each giving back all it holds once done: growth never strands
// a holder halfway. What does not fit waits in line: first holders that
// need more to finish (each given its room as soon as that is safe), then
// newcomers; a newcomer that fits passes those that do not while the first
// of them has waited less than the passing time, and no longer.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace platform {

// The memory this process may use: the machine's, or its control group's
// limit (cgroup v2 memory.max, v1 memory.limit_in_bytes) when lower.
size_t UsableMemory();

class TMemoryBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // One holder's share. Its fields belong to the budget; a holder gives it
  // back (Release) before the ticket goes.
  class TTicket {
   public:
    // What it holds; read by its holder while it does not wait.
    size_t Held() const;

   private:
    friend class TMemoryBudget;
    size_t held_ = 0;
    size_t need_ = 0;  // the most it holds before it is done
    size_t wanted_ = 0, wantedNeed_ = 0;
    bool queued_ = false;
    bool raising_ = false;  // waits for a need above the one it had
    Clock::time_point since_;
    bool placed_ = false;
    std::multiset<std::pair<size_t, TTicket*>>::iterator place_;
    std::function<void()> granted_;
  };

  explicit TMemoryBudget(size_t limit = 0, Clock::duration passFor = std::chrono::seconds(5))
      : limit_(limit), passFor_(passFor) {}
  TMemoryBudget(const TMemoryBudget&) = delete;
  TMemoryBudget& operator=(const TMemoryBudget&) = delete;

  // Set while nothing is held; `passFor`: how long newcomers may pass the
  // first one waiting.
  void SetLimit(size_t limit, Clock::duration passFor = std::chrono::seconds(5));

  enum class THold { Held, Waiting, Never };
  // Makes the ticket hold `bytes`, more or less than it holds now, and
  // `need` (at least `bytes`) the most it will hold before it is done:
  // Held when done at once, Never when the need passes the whole limit.
  // Otherwise it waits in line (`holding`: the holder needs the room to
  // finish what it holds, and goes before newcomers) and `granted` runs
  // once it holds them, on the thread that made room, with nothing locked.
  // Until then the budget keeps `granted`, and what it holds; while it
  // waits for a need above the one it had, what it holds is not counted on
  // to come back.
  THold Hold(TTicket& ticket, size_t bytes, size_t need, bool holding,
             std::function<void()> granted);
  // Takes a waiting ticket out of line; false when it was granted meanwhile.
  bool Withdraw(TTicket& ticket);
  // Gives back all the ticket holds and takes it out of line.
  void Release(TTicket& ticket);
  // Takes every waiting ticket out of line, their `granted` never to run.
  void Clear();

 private:
  // Grants the waiting tickets that may have their room now; returns what
  // to run.
  std::vector<std::function<void()>> GrantLocked();
  // Whether every holder could still get to its need, one after another,
  // were `ticket` to hold `bytes` with that `need`.
  bool SafeLocked(const TTicket& ticket, size_t bytes, size_t need) const;
  // Makes the ticket hold `bytes` with that `need`.
  void SetLocked(TTicket& ticket, size_t bytes, size_t need);
  // Files the ticket by what it still needs, or takes it off when done.
  void PlaceLocked(TTicket& ticket);
  // Takes a ticket out of line; returns its `granted`, to be let go with
  // nothing locked (it may hold the last hold on the ticket's owner).
  std::function<void()> Unqueue(TTicket& ticket);

  std::mutex mutex_;
  size_t limit_;
  Clock::duration passFor_;
  size_t held_ = 0;
  // The tickets holding anything, by what they may still take (SIZE_MAX
  // for one waiting for a larger need: it gives back nothing meanwhile).
  std::multiset<std::pair<size_t, TTicket*>> byNeed_;
  std::deque<TTicket*> holders_;    // waiting for more to finish
  std::deque<TTicket*> newcomers_;  // waiting for their first room
};

}  // namespace platform
