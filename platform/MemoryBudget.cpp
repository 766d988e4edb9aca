/*
 * Works out how much memory the process may use, and shares a byte limit among tickets.
 * UsableMemory starts from physical memory and lowers it to the smallest cgroup limit found on the
 * process's group path. TMemoryBudget guards everything with one mutex: held_ is the sum of what
 * the tickets hold. Hold, Withdraw and Release collect the `granted` callbacks of waiting tickets
 * that now fit. They run those callbacks, and destroy the ones taken out of line, only after the
 * lock is released.
 */
#include "platform/MemoryBudget.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

namespace platform {

namespace {

// A limit file's number; SIZE_MAX for "max" or anything unreadable.
size_t LimitIn(const std::string& file) {
  // The first whitespace-separated token is read. A missing file, "max", or a number too large for
  // stoull all yield SIZE_MAX.
  std::ifstream in(file);
  std::string text;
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
  // For path "/a/b" it reads root/a/b/file, then root/a/file, then root/file, and stops once the
  // path is empty.
  size_t limit = SIZE_MAX;
  for (;;) {
    limit = std::min(limit, LimitIn(root + path + (path.ends_with('/') ? "" : "/") + file));
    if (path.empty() || path == "/") return limit;
    const size_t slash = path.find_last_of('/');
    path.resize(slash == std::string::npos ? 0 : slash);
  }
}

}  // namespace

size_t UsableMemory() {
  // If sysconf fails, memory starts at SIZE_MAX, so only the cgroup limits count.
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

void TMemoryBudget::SetLimit(size_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  limit_ = limit;
}

TMemoryBudget::THold TMemoryBudget::Hold(TTicket& ticket, size_t bytes, bool holding,
                                         std::function<void()> granted) {
  std::vector<std::function<void()>> run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shrinking, or asking for the same amount, always succeeds, and the room given back may let
    // waiting tickets in.
    if (bytes <= ticket.held_) {
      held_ -= ticket.held_ - bytes;
      ticket.held_ = bytes;
      run = GrantLocked();
    } else {
      // A request larger than the whole limit could never fit, even with everything else released.
      if (bytes > limit_) return THold::Never;
      const size_t more = bytes - ticket.held_;
      // A holder may go ahead of waiting newcomers but never ahead of another waiting holder. A
      // newcomer waits behind anyone in line.
      const bool lineEmpty = holders_.empty() && (holding || newcomers_.empty());
      if (!lineEmpty || held_ + more > limit_) {
        ticket.wanted_ = bytes;
        ticket.queued_ = true;
        ticket.granted_ = std::move(granted);
        (holding ? holders_ : newcomers_).push_back(&ticket);
        return THold::Waiting;
      }
      held_ += more;
      ticket.held_ = bytes;
    }
  }
  // Callbacks run unlocked, so they may call Hold or Release again without deadlocking on the
  // non-recursive mutex.
  for (auto& f : run) f();
  return THold::Held;
}

bool TMemoryBudget::Withdraw(TTicket& ticket) {
  std::vector<std::function<void()>> run;
  std::function<void()> dropped;  // let go with nothing locked
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Not queued means it was already granted, or never waited.
    if (!ticket.queued_) return false;
    dropped = Unqueue(ticket);
    run = GrantLocked();  // those behind it may fit now
  }
  for (auto& f : run) f();
  return true;
}

void TMemoryBudget::Release(TTicket& ticket) {
  std::vector<std::function<void()>> run;
  std::function<void()> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ticket.queued_ && ticket.held_ == 0) return;
    if (ticket.queued_) dropped = Unqueue(ticket);
    // Drops its whole hold, whether or not it was queued.
    held_ -= ticket.held_;
    ticket.held_ = 0;
    run = GrantLocked();
  }
  for (auto& f : run) f();
}

void TMemoryBudget::Clear() {
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto* line : {&holders_, &newcomers_}) {
      for (TTicket* ticket : *line) {
        ticket->queued_ = false;
        ticket->wanted_ = 0;
        // These are destroyed when `dropped` goes out of scope after the lock is released. The
        // tickets' held bytes stay counted.
        dropped.push_back(std::move(ticket->granted_));
        ticket->granted_ = nullptr;
      }
      line->clear();
    }
  }
}

std::function<void()> TMemoryBudget::Unqueue(TTicket& ticket) {
  // A ticket waits in only one line, but both lines are searched so the caller need not know
  // which.
  for (auto* line : {&holders_, &newcomers_})
    line->erase(std::remove(line->begin(), line->end(), &ticket), line->end());
  ticket.queued_ = false;
  ticket.wanted_ = 0;
  std::function<void()> granted = std::move(ticket.granted_);
  ticket.granted_ = nullptr;
  return granted;
}

// All waiting holders are served before any newcomer. With a limit of 100 and 70 held, a front
// holder wanting 40 more stops the scan, even if a newcomer behind it wants only 10.
std::vector<std::function<void()>> TMemoryBudget::GrantLocked() {
  std::vector<std::function<void()>> run;
  for (auto* line : {&holders_, &newcomers_}) {
    while (!line->empty()) {
      TTicket& ticket = *line->front();
      const size_t more = ticket.wanted_ - ticket.held_;
      // The first in line waits for its room; no one passes it.
      if (held_ + more > limit_) return run;
      held_ += more;
      ticket.held_ = ticket.wanted_;
      ticket.queued_ = false;
      ticket.wanted_ = 0;
      run.push_back(std::move(ticket.granted_));
      ticket.granted_ = nullptr;
      line->pop_front();
    }
  }
  return run;
}

}  // namespace platform
