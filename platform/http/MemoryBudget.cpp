/*
 * Finds how much memory the process may use (physical memory, lowered by any cgroup limit on its
 * group or a group above it) and keeps a shared byte budget that tickets hold parts of. Each
 * ticket holds some bytes and declares a need it may grow to. A grant is made only when the budget
 * could still let the holders finish one by one, each reaching its need and giving back what it
 * holds. Requests that cannot be granted queue as holders (tickets already holding) or newcomers,
 * and each change that frees room grants queued tickets in turn.
 */
#include "platform/http/MemoryBudget.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

namespace platform {

namespace {

// A limit file's number; SIZE_MAX for "max" or anything unreadable.
size_t LimitIn(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  // Only the first token is read: "max" or any text with a non-digit gives SIZE_MAX, as does a
  // number too large for stoull, whose out_of_range is caught below.
  if (!(in >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return SIZE_MAX;
  try {
    return static_cast<size_t>(std::stoull(text));
  } catch (const std::exception&) {
    return SIZE_MAX;
  }
}

// The lowest limit of the group at `path` and the groups above it, below
// the hierarchy mounted at `root`.
size_t GroupLimit(const std::string& root, std::string path, const char* file) {
  size_t limit = SIZE_MAX;
  for (;;) {
    // Walks up one level per turn: for path "/a/b" it reads root/a/b/file, then root/a/file, then
    // root/file once the path is empty; a file that cannot be read counts as no limit.
    limit = std::min(limit, LimitIn(root + path + (path.ends_with('/') ? "" : "/") + file));
    if (path.empty() || path == "/") return limit;
    const size_t slash = path.find_last_of('/');
    path.resize(slash == std::string::npos ? 0 : slash);
  }
}

}  // namespace

size_t UsableMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  size_t memory = pages > 0 && pageSize > 0
                      ? static_cast<size_t>(pages) * static_cast<size_t>(pageSize)
                      : SIZE_MAX;
  // Lines "id:controllers:path"; "0::path" is the unified (v2) hierarchy.
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    const size_t a = line.find(':'), b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
    if (line.compare(0, a, "0") == 0 && controllers.empty()) {
      memory = std::min(memory, GroupLimit("/sys/fs/cgroup", path, "memory.max"));
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      memory = std::min(memory, GroupLimit("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes"));
    }
  }
  return memory;
}

size_t TMemoryBudget::TTicket::Held() const { return held_; }

void TMemoryBudget::SetLimit(size_t limit, Clock::duration passFor) {
  std::lock_guard<std::mutex> lock(mutex_);
  limit_ = limit;
  passFor_ = passFor;
}

TMemoryBudget::THold TMemoryBudget::Hold(TTicket& ticket, size_t bytes, size_t need, bool holding,
                                         std::function<void()> granted) {
  need = std::max(need, bytes);
  std::vector<std::function<void()>> run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeping or lowering what is held without raising the need takes no new room, so it is
    // granted at once, and the room it frees may grant queued tickets.
    const bool raise = need > ticket.need_;
    if (bytes <= ticket.held_ && !raise) {
      SetLocked(ticket, bytes, need);
      run = GrantLocked();
    } else {
      // A need beyond the whole limit could never be safe, so it is refused rather than queued.
      if (need > limit_) return THold::Never;
      const auto now = Clock::now();
      // Newcomers go after holders waiting to finish, and pass the first
      // newcomer waiting only for a while.
      const bool inTurn =
          holding ||
          (holders_.empty() && (newcomers_.empty() || now - newcomers_.front()->since_ < passFor_));
      if (!inTurn || !SafeLocked(ticket, bytes, need)) {
        ticket.wanted_ = bytes;
        ticket.wantedNeed_ = need;
        ticket.queued_ = true;
        ticket.since_ = now;
        ticket.granted_ = std::move(granted);
        // A holder waiting for a larger need is keyed SIZE_MAX, which SafeLocked reads as one that
        // gives back nothing.
        if (raise && ticket.held_ > 0) {
          ticket.raising_ = true;
          PlaceLocked(ticket);
        }
        (holding ? holders_ : newcomers_).push_back(&ticket);
        return THold::Waiting;
      }
      SetLocked(ticket, bytes, need);
    }
  }
  // Callbacks run with the mutex released, so one may call back into the budget without
  // deadlocking on it.
  for (auto& f : run) f();
  return THold::Held;
}

bool TMemoryBudget::Withdraw(TTicket& ticket) {
  std::vector<std::function<void()>> run;
  std::function<void()> dropped;  // let go with nothing locked
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ticket.queued_) return false;
    dropped = Unqueue(ticket);
    run = GrantLocked();  // those behind it may go now
  }
  for (auto& f : run) f();
  return true;
}

void TMemoryBudget::Release(TTicket& ticket) {
  std::vector<std::function<void()>> run;
  std::function<void()> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A ticket holding, needing and queuing nothing has nothing to give back, so no grant pass
    // runs.
    if (!ticket.queued_ && ticket.held_ == 0 && ticket.need_ == 0) return;
    if (ticket.queued_) dropped = Unqueue(ticket);
    SetLocked(ticket, 0, 0);
    run = GrantLocked();
  }
  for (auto& f : run) f();
}

void TMemoryBudget::Clear() {
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Queued tickets are dropped without a grant; what they already hold stays counted, and their
    // callbacks are destroyed only after the lock is let go.
    for (auto* line : {&holders_, &newcomers_}) {
      for (TTicket* ticket : *line) {
        ticket->queued_ = false;
        ticket->raising_ = false;
        PlaceLocked(*ticket);
        dropped.push_back(std::move(ticket->granted_));
        ticket->granted_ = nullptr;
      }
      line->clear();
    }
  }
}

std::function<void()> TMemoryBudget::Unqueue(TTicket& ticket) {
  for (auto* line : {&holders_, &newcomers_})
    line->erase(std::remove(line->begin(), line->end(), &ticket), line->end());
  ticket.queued_ = false;
  ticket.wanted_ = ticket.wantedNeed_ = 0;
  if (ticket.raising_) {
    ticket.raising_ = false;
    PlaceLocked(ticket);
  }
  std::function<void()> granted = std::move(ticket.granted_);
  ticket.granted_ = nullptr;
  return granted;
}

void TMemoryBudget::SetLocked(TTicket& ticket, size_t bytes, size_t need) {
  // The budget total follows each change: 60 held, with this ticket going from 20 to 35, gives 75.
  held_ = held_ - ticket.held_ + bytes;
  ticket.held_ = bytes;
  ticket.need_ = need;
  ticket.raising_ = false;
  PlaceLocked(ticket);
}

void TMemoryBudget::PlaceLocked(TTicket& ticket) {
  if (ticket.placed_) byNeed_.erase(ticket.place_);
  // Only tickets holding or needing something sit in byNeed_, keyed by what each may still take
  // (need minus held).
  ticket.placed_ = ticket.held_ > 0 || ticket.need_ > 0;
  if (ticket.placed_)
    ticket.place_ =
        byNeed_.emplace(ticket.raising_ ? SIZE_MAX : ticket.need_ - ticket.held_, &ticket);
}

bool TMemoryBudget::SafeLocked(const TTicket& ticket, size_t bytes, size_t need) const {
  const size_t held = held_ - ticket.held_ + bytes;
  if (held > limit_) return false;
  size_t free = limit_ - held;
  const size_t left = need - bytes;
  // Usually what is free covers what anyone may still take.
  size_t most = left;
  for (auto it = byNeed_.rbegin(); it != byNeed_.rend(); ++it)
    if (it->second != &ticket && it->first != SIZE_MAX) {
      most = std::max(most, it->first);
      break;
    }
  if (most <= free) return true;
  // Otherwise the holders are let finish in order of what they still take,
  // each giving back all it holds; one waiting for a larger need gives
  // back nothing.
  bool placed = false;
  // Example: limit 100, another ticket holding 50 with need 100 (take 50), this one asking 20 of
  // need 40: held 70, free 30, left 20, and the quick check fails on 50. Here this ticket finishes
  // first (20 ≤ 30, free becomes 50), then the other (50 ≤ 50), so the grant is safe.
  for (const auto& [take, other] : byNeed_) {
    if (other == &ticket) continue;
    if (!placed && left <= take) {
      if (left > free) return false;
      free += bytes;
      placed = true;
    }
    // Raising tickets sort last and cannot be counted as finishing, so the walk stops at the first
    // of them.
    if (take == SIZE_MAX) break;
    if (take > free) return false;
    free += other->held_;
  }
  return placed || left <= free;
}

std::vector<std::function<void()>> TMemoryBudget::GrantLocked() {
  std::vector<std::function<void()>> run;
  // Grants what the ticket waited for and hands its callback to the caller, which runs it after
  // unlocking.
  const auto grant = [&](std::deque<TTicket*>& line, std::deque<TTicket*>::iterator at) {
    TTicket& ticket = **at;
    SetLocked(ticket, ticket.wanted_, ticket.wantedNeed_);
    ticket.queued_ = false;
    ticket.wanted_ = ticket.wantedNeed_ = 0;
    run.push_back(std::move(ticket.granted_));
    ticket.granted_ = nullptr;
    return line.erase(at);
  };
  // Holders, each as soon as it is safe; a grant can make another safe.
  for (bool again = true; again;) {
    again = false;
    for (auto at = holders_.begin(); at != holders_.end();) {
      TTicket& ticket = **at;
      if (!SafeLocked(ticket, ticket.wanted_, ticket.wantedNeed_)) {
        ++at;
        continue;
      }
      at = grant(holders_, at);
      again = true;
    }
  }
  // While any holder still waits, newcomers wait too, so freed room goes to holders first.
  if (!holders_.empty()) return run;
  // Then newcomers in turn; one that fits passes those that do not while
  // the first has waited less than the passing time.
  const auto now = Clock::now();
  for (auto at = newcomers_.begin(); at != newcomers_.end();) {
    TTicket& ticket = **at;
    if (SafeLocked(ticket, ticket.wanted_, ticket.wantedNeed_)) {
      at = grant(newcomers_, at);
    } else {
      // Once the first newcomer has waited passFor_, none behind it passes; after a grant the
      // front is the next one in line.
      if (now - newcomers_.front()->since_ >= passFor_) break;
      ++at;
    }
  }
  return run;
}

}  // namespace platform
