// Writers of one database file in this process: a queue whose first writer
// runs the works queued behind it in one transaction, each in a savepoint.
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/db/Database.h"

namespace db {

namespace {

// Most writers one transaction takes, and how long one leader goes on taking
// batches: bound what each writer waits for the others.
constexpr size_t kGroupWriters = 64;
constexpr auto kLeading = std::chrono::milliseconds(1);

}  // namespace

// One WriteTransaction call waiting in the queue of its file. Its leader
// tells it the outcome under its own mutex, so a batch's writers never queue
// on the queue's mutex to learn it, and none is touched once told.
struct TWriteTurn {
  enum class State { Waiting, Leading, Done };
  TWriteTurn(TDatabase& db, const std::function<void()>& work) : db(db), work(work) {}
  TDatabase& db;
  const std::function<void()>& work;
  std::exception_ptr error;
  std::mutex mutex;
  std::condition_variable wake;
  State state = State::Waiting;

  void Tell(State s) {
    std::lock_guard<std::mutex> lock(mutex);
    state = s;
    wake.notify_one();
  }
  State Await() {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [&] { return state != State::Waiting; });
    return state;
  }
};

// The writers of one database file in this process, in order of arrival. The
// first one leads: it takes the writers queued behind it (on the same file),
// runs their works one after another in one transaction on its own
// connection, each in a savepoint, commits, and tells each its outcome; the
// first of those queued after them leads next. Waiting writers are woken at
// once, where SQLite's busy handler would sleep; other processes are still
// met by the busy timeout.
class TWriteQueue {
 public:
  // One per file name, for the life of the process.
  static TWriteQueue& Of(const std::string& fileName) {
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<TWriteQueue>> queues;
    std::lock_guard<std::mutex> lock(guard);
    auto& q = queues[fileName];
    if (!q) q = std::make_unique<TWriteQueue>();
    return *q;
  }

  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writers_.size();
  }

  void Run(TDatabase& db, const std::function<void()>& work) {
    TWriteTurn me(db, work);
    bool leading;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      writers_.push_back(&me);
      leading = writers_.size() == 1;
    }
    if (leading || me.Await() == TWriteTurn::State::Leading) Lead(me);
    if (me.error) std::rethrow_exception(me.error);
  }

 private:
  // Run by the first writer: applies the writers queued behind it batch after
  // batch for a short while, since waking another leader costs more than a
  // batch. It stays first until the log's checkpoint (when due) is finished,
  // so no writer meets that.
  void Lead(TWriteTurn& me) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    const bool restart = restartDue_;
    restartDue_ = false;
    int pages = 0;
    // The first batch starts with the leader itself, each later one behind it.
    for (size_t from = 0;; from = 1) {
      std::vector<TWriteTurn*> batch;
      // A file replaced meanwhile never shares a transaction with the old one.
      for (auto it = writers_.begin() + static_cast<long>(from); it != writers_.end(); ++it) {
        TWriteTurn* w = *it;
        if (batch.size() >= kGroupWriters || w->db.Device() != me.db.Device() ||
            w->db.Inode() != me.db.Inode())
          break;
        batch.push_back(w);
      }
      if (batch.empty()) break;
      lock.unlock();
      pages = Apply(me.db, batch);
      lock.lock();
      writers_.erase(writers_.begin() + 1,
                     writers_.begin() + static_cast<long>(from + batch.size()));
      lock.unlock();
      for (TWriteTurn* w : batch)
        if (w != &me) w->Tell(TWriteTurn::State::Done);
      lock.lock();
      if (std::chrono::steady_clock::now() - start >= kLeading) break;
    }
    const bool passive = pages >= TDatabase::kCheckpointPages && !checkpointing_;
    checkpointing_ = checkpointing_ || passive;
    if (restart) {
      lock.unlock();
      me.db.CheckpointLog(true);
      lock.lock();
    }
    writers_.pop_front();
    TWriteTurn* next = writers_.empty() ? nullptr : writers_.front();
    lock.unlock();
    if (next) next->Tell(TWriteTurn::State::Leading);
    if (!passive) return;
    // The bulk of the checkpoint (copying, syncing) runs beside the writers;
    // the next leader finishes it before its turn ends.
    me.db.CheckpointLog(false);
    lock.lock();
    checkpointing_ = false;
    restartDue_ = true;
  }

  // Runs the works in as few transactions as their outcomes allow on `host`;
  // records each one's error. Returns the pages in the log after the last
  // commit.
  static int Apply(TDatabase& host, const std::vector<TWriteTurn*>& batch) {
    if (batch.size() == 1) return ApplyAlone(host, *batch.front());
    int pages = 0;
    for (size_t next = 0; next < batch.size();) {
      try {
        host.Begin();
      } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        for (; next < batch.size(); ++next) batch[next]->error = CopyOf(failure);
        break;
      }
      std::vector<TWriteTurn*> written;
      bool lost = false;
      while (next < batch.size() && !lost) {
        TWriteTurn& w = *batch[next++];
        lost = !ApplyInSavepoint(host, w);
        if (!w.error) written.push_back(&w);
      }
      std::exception_ptr failure;
      if (lost) {
        // The engine ended the whole transaction (a full disk, an I/O error):
        // the works before went with it, as with a failed commit.
        failure = batch[next - 1]->error;
        host.Rollback();
      } else {
        try {
          pages = host.Commit();
        } catch (...) {
          failure = std::current_exception();
        }
      }
      if (failure)
        for (TWriteTurn* w : written) w->error = CopyOf(failure);
    }
    return pages;
  }

  // A failure shared by several writers, as each one's own database error:
  // no exception object is thrown on two threads at once.
  static std::exception_ptr CopyOf(const std::exception_ptr& failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return std::make_exception_ptr(EDatabaseError(e.what()));
    } catch (...) {
      return std::make_exception_ptr(EDatabaseError("Unknown error"));
    }
  }

  // A single writer: its own transaction, as if there were no queue.
  static int ApplyAlone(TDatabase& host, TWriteTurn& w) {
    try {
      host.Begin();
      TLent lent(host, w.db);
      try {
        w.work();
      } catch (...) {
        host.Rollback();
        throw;
      }
      return host.Commit();
    } catch (...) {
      w.error = std::current_exception();
      return 0;
    }
  }

  // One work in its own savepoint of the open transaction; its failure
  // undoes only its own writes. False when the transaction itself was lost.
  static bool ApplyInSavepoint(TDatabase& host, TWriteTurn& w) {
    if (host.Control("SAVEPOINT w") != SQLITE_OK) {
      w.error = std::make_exception_ptr(EDatabaseError(sqlite3_errmsg(host.db_)));
      return !sqlite3_get_autocommit(host.db_);
    }
    try {
      TLent lent(host, w.db);
      w.work();
    } catch (...) {
      w.error = std::current_exception();
      return !sqlite3_get_autocommit(host.db_) && host.Control("ROLLBACK TO w") == SQLITE_OK &&
             host.Control("RELEASE w") == SQLITE_OK;
    }
    if (host.Control("RELEASE w") == SQLITE_OK) return true;
    w.error = std::make_exception_ptr(EDatabaseError(sqlite3_errmsg(host.db_)));
    return false;
  }

  // The writer's connection runs its statements on the host's while lent.
  class TLent {
   public:
    TLent(TDatabase& host, TDatabase& db) : db_(db) {
      if (&db != &host) db.host_ = &host;
    }
    ~TLent() { db_.host_ = nullptr; }
    TLent(const TLent&) = delete;
    TLent& operator=(const TLent&) = delete;

   private:
    TDatabase& db_;
  };

  std::mutex mutex_;
  std::deque<TWriteTurn*> writers_;
  bool checkpointing_ = false;  // a passive checkpoint runs beside the writers
  bool restartDue_ = false;     // the next leader finishes it
};

void TDatabase::WriteTransaction(const std::function<void()>& work) {
  if (host_) return host_->WriteTransaction(work);
  if (!db_) throw EDatabaseError("Database is not open");
  if (inTransaction_) {
    work();
    return;
  }
  // A transaction opened by hand is no place for other writers' works: BEGIN
  // refuses it, as it always did.
  if (!sqlite3_get_autocommit(db_)) {
    Control("BEGIN IMMEDIATE");
    throw EDatabaseError(sqlite3_errmsg(db_));
  }
  TWriteQueue::Of(fileName_).Run(*this, work);
}

size_t TDatabase::QueuedWriters(const std::string& fileName) {
  return TWriteQueue::Of(fileName).Size();
}

}  // namespace db
