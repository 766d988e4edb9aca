#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "platform/Database.h"
#include "platform/DatabaseJournal.h"
#include "platform/SafeFs.h"

namespace db {

void LetGoOfReplacedFile(const std::string& fileName, const TFilePin& old) {
  if (!RemoveStaleJournal(fileName, old))
    throw EDatabaseError(fileName +
                         " was replaced or removed while another program still has its "
                         "journal open: it is opened again once that program has closed it");
}

TConnectionPool::TConnectionPool(std::string fileName, size_t maxIdle)
    : fileName_(std::move(fileName)), maxIdle_(maxIdle) {}

TConnectionPool::~TConnectionPool() { CloseIdle(); }

void TConnectionPool::Take(TDatabase& into) {
  struct stat st;
  const bool exists = platform::StatFile(fileName_, &st) == 0;
  std::unique_lock<std::mutex> lock(mutex_);
  if (known_ && (!exists || st.st_dev != file_.Device() || st.st_ino != file_.Inode())) {
    // Replaced or removed: nothing may stay open on the old file when a new
    // one is opened, as both would share the journal's names. Connections
    // given back since are let go here, so giving back needs no look.
    idle_.clear();
    changed_.wait(lock, [&] { return lent_ == 0 || !known_; });
    idle_.clear();  // those given back meanwhile
    if (known_) LetGoOfReplacedFile(fileName_, file_);
    known_ = false;
    file_ = TFilePin();
  }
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
  ++lent_;
  lock.unlock();
  try {
    if (!connection) {
      connection = std::make_unique<TDatabase>();
      connection->Open(fileName_);
    }
  } catch (...) {
    lock.lock();
    --lent_;
    changed_.notify_all();
    throw;
  }
  lock.lock();
  if (!known_) {
    known_ = true;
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

}  // namespace db
