#include <poll.h>
#include <sqlite3.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/db/Database.h"
#include "platform/db/DatabaseJournal.h"
#include "platform/files/Paths.h"
#include "platform/files/SafeFs.h"

namespace db {

void LetGoOfReplacedFile(const std::string& fileName, const TFilePin& old) {
  // What is at the name now and cannot be taken (in use, refused) is not
  // taken for a file that is missing.
  std::string why;
  const TFilePin now = TFilePin::Of(fileName, &why);
  if (!why.empty()) throw EDatabaseError(why);
  if (ClaimJournal(fileName, now, old) != TJournalClaim::Ready)
    throw EDatabaseError(fileName + kJournalInUse);
}

TConnectionPool::TConnectionPool(std::string fileName, size_t maxIdle)
    : fileName_(std::move(fileName)), maxIdle_(maxIdle) {}

TConnectionPool::~TConnectionPool() {
  if (watcher_.joinable()) {
    const uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
    }
    watcher_.join();
  }
  if (wake_ >= 0) ::close(wake_);
  CloseIdle();
}

void TConnectionPool::LetGoIfReplaced(std::unique_lock<std::mutex>& lock, bool exists,
                                      const struct stat& st) {
  if (!known_) return;
  if (exists && st.st_dev == file_.Device() && st.st_ino == file_.Inode() &&
      !file_.JournalReplaced(fileName_))
    return;
  // Replaced or removed: nothing may stay open on the old file when a new
  // one is opened, as both would share the journal's names; nor on the
  // file when its -wal was replaced, which a new connection would use
  // through the open ones' index (see TFilePin::Opened). Connections
  // given back since are let go here, so giving back needs no look.
  idle_.clear();
  changed_.wait(lock, [&] { return lent_ == 0 || !known_; });
  idle_.clear();  // those given back meanwhile
  if (known_) LetGoOfReplacedFile(fileName_, file_);
  known_ = false;
  file_ = TFilePin();
}

void TConnectionPool::Take(TDatabase& into) {
  struct stat st;
  const bool exists = platform::StatFile(fileName_, &st) == 0;
  std::unique_lock<std::mutex> lock(mutex_);
  LetGoIfReplaced(lock, exists, st);
  // Connections opened while the file could only be read stay read-only, and
  // so does the journal's index they share: once the file can be written,
  // all of them are closed before one is opened again.
  if (!stale_ && !idle_.empty() && idle_.back()->ReadOnly() &&
      ::access(fileName_.c_str(), W_OK) == 0)
    stale_ = true;
  if (stale_) {
    // A connection could not write a writable file: the journal it met is
    // repaired once no connection of this process holds it any more.
    idle_.clear();
    changed_.wait(lock, [&] { return lent_ == 0 || !stale_; });
    stale_ = false;
  }
  std::unique_ptr<TDatabase> connection;
  if (!idle_.empty()) {
    connection = std::move(idle_.back());
    idle_.pop_back();
  }
  const bool make = !opened_ && maker_;
  ++lent_;
  lock.unlock();
  try {
    if (!connection) {
      if (make && platform::StatFile(fileName_, &st) != 0) maker_(fileName_);
      connection = std::make_unique<TDatabase>();
      connection->Open(fileName_);
      if (check_) check_(*connection);
    }
  } catch (...) {
    connection.reset();
    lock.lock();
    --lent_;
    changed_.notify_all();
    throw;
  }
  lock.lock();
  if (!known_) {
    known_ = true;
    opened_ = true;
    file_ = connection->File();
  }
  lock.unlock();
  into.Swap(*connection);
}

void TConnectionPool::Give(TDatabase& from) {
  auto connection = std::make_unique<TDatabase>();
  connection->Swap(from);
  const bool keep = connection->Connected() && sqlite3_get_autocommit(connection->Handle()) &&
                    !connection->WritesRefused();
  std::unique_lock<std::mutex> lock(mutex_);
  stale_ = stale_ || connection->WritesRefused();
  if (lent_ > 0) --lent_;
  if (keep && !stale_ && idle_.size() < maxIdle_ && connection->File().Same(file_)) {
    idle_.push_back(std::move(connection));
  } else {
    lock.unlock();
    connection.reset();  // closed before the waiters go on
    lock.lock();
  }
  changed_.notify_all();
}

void TConnectionPool::CloseIdle() {
  std::vector<std::unique_ptr<TDatabase>> closing;
  std::lock_guard<std::mutex> lock(mutex_);
  closing.swap(idle_);
}

void TConnectionPool::Watch() {
  if (watcher_.joinable()) return;
  const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (events < 0) return;  // left to the next take
  const std::string folder = platform::ExtractFilePath(fileName_);
  if (::inotify_add_watch(events, folder.empty() ? "." : folder.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR) < 0 ||
      (wake_ = ::eventfd(0, EFD_CLOEXEC)) < 0) {
    ::close(events);
    return;
  }
  watcher_ = std::thread([this, events] { WatchLoop(events); });
}

void TConnectionPool::WatchLoop(int events) {
  const std::string name = platform::ExtractFileName(fileName_);
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    pollfd fds[2] = {{events, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents) break;
    bool named = false;
    for (;;) {
      const ssize_t n = ::read(events, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // An overflow may have lost the name's event.
        if ((event->mask & IN_Q_OVERFLOW) ||
            (event->len && (name == event->name || name + "-wal" == event->name)))
          named = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (!named) continue;
    try {
      struct stat st;
      const bool exists = platform::StatFile(fileName_, &st) == 0;
      std::unique_lock<std::mutex> lock(mutex_);
      LetGoIfReplaced(lock, exists, st);
    } catch (const std::exception&) {
      // Another program has the old file open: the next take says so.
    }
  }
  ::close(events);
}

}  // namespace db
