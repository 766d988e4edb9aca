#include "platform/db/Database.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/db/DatabaseDetail.h"
#include "platform/db/DatabaseJournal.h"
#include "platform/rtl/RtlFormatSettings.h"

namespace db {

using namespace detail;

const char* const kJournalInUse =
    " was replaced or removed while another program still has its journal open: it is opened "
    "again once that program has closed it";

namespace {

// The size the -wal is cut back to once written into the file (about what a
// checkpoint leaves it at); at the last close, to nothing.
constexpr const char* kJournalSizeLimit = "PRAGMA journal_size_limit=16777216";

// How long a checkpoint waits for readers of older snapshots, in steps.
constexpr int kCheckpointWaits = 40;
constexpr auto kCheckpointWaitStep = std::chrono::microseconds(50);

// Statements one connection keeps prepared before it starts afresh.
constexpr size_t kMaxStatements = 256;

}  // namespace

// --- TDatabase ------------------------------------------------------------

TDatabase::~TDatabase() { Close(); }

void TDatabase::Open(const std::string& fileName) { OpenWith(fileName, SQLITE_OPEN_READWRITE); }

void TDatabase::OpenOrCreate(const std::string& fileName, const std::string& schema) {
  Close();
  struct stat st;
  if (::lstat(fileName.c_str(), &st) != 0 && errno == ENOENT) {
    // A journal at the names belongs to a file that is gone: never the new one's.
    if (ClaimJournal(fileName, TFilePin(), TFilePin()) != TJournalClaim::Ready)
      throw EDatabaseError(fileName +
                           " is missing while another program still has the journal of the file "
                           "that was there open: a new database can be made there once that "
                           "program has closed it");
    std::string error;
    if (!MakeDatabaseFile(fileName, schema, error))
      throw EDatabaseError("Cannot make the database " + fileName + ": " + error);
  }
  OpenWith(fileName, SQLITE_OPEN_READWRITE);
}

void TDatabase::OpenWith(const std::string& fileName, int flags) {
  // The library's allocation statistics take one global lock per allocation,
  // which every request thread would queue on; they are not needed.
  static std::once_flag configured;
  std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  GuardJournalOpens();
  Close();
  if (const std::string why = JournalNameRefusal(fileName); !why.empty())
    throw EDatabaseError(fileName + " is not opened: " + why);
  struct stat st;
  for (int attempt = 0;; ++attempt) {
    // Pinned before the library opens it, so this process never closes a
    // descriptor of the file under the connection's locks.
    std::string why;
    TFilePin file = TFilePin::Of(fileName, &why);
    if (file.Empty())
      throw EDatabaseError(std::string(sqlite3_errstr(SQLITE_CANTOPEN)) + ": " +
                           (why.empty() ? fileName : why));
    // A connection of this process on the file found it whole and its
    // journal its own.
    const bool first = !file.Claimed();
    if (first) {
      if (ClaimJournal(fileName, file, TFilePin()) != TJournalClaim::Ready)
        throw EDatabaseError(fileName + kJournalInUse);
      // Without a journal holding pages nobody is copying pages into it:
      // it is whole, or not.
      std::string why;
      if (!JournalHoldsPages(fileName) && !WholeDatabaseFile(file.Descriptor(), why))
        throw EDatabaseError(fileName + " is not a whole SQLite database (" + why +
                             "): nothing is written into it, and it is used once it is whole");
    }
    RepairJournal(fileName, file);
    sqlite3* h = nullptr;
    TakeLibraryRefusal();
    TakeLibraryWal();
    // A database file that is a link is refused, as every file below the data folder.
    int rc = sqlite3_open_v2(fileName.c_str(), &h,
                             flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    // The library never removes the journal's names at the last close,
    // whatever file is at them by then: it writes the -wal into the file and
    // empties it through its own descriptor.
    if (rc == SQLITE_OK) {
      int persist = 1;
      sqlite3_file_control(h, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
      rc = sqlite3_exec(h, kJournalSizeLimit, nullptr, nullptr, nullptr);
    }
    // Read once, so the journal at the names is taken now, while the file is
    // known to be this one.
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(h, kBusyTimeoutMs);
      rc = sqlite3_exec(h, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    }
    // A connection that may have met a -wal not its index's, or the journal
    // of another file (the one at the name replaced as it was opened),
    // writes nothing into the file as it closes.
    const auto closeUnwritten = [&] {
      sqlite3_db_config(h, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      sqlite3_close(h);
    };
    if (rc != SQLITE_OK) {
      const std::string refused = TakeLibraryRefusal();
      std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
      closeUnwritten();
      throw EDatabaseError(msg + ": " + (refused.empty() ? fileName : refused));
    }
    const TJournalFile wal = TakeLibraryWal();
    if (!file.Opened(wal)) {
      closeUnwritten();
      throw EDatabaseError(fileName + kJournalInUse);
    }
    // The file pinned, unless it was replaced meanwhile.
    if (::stat(fileName.c_str(), &st) == 0 && st.st_dev == file.Device() &&
        st.st_ino == file.Inode()) {
      db_ = h;
      file_ = std::move(file);
      if (first) RecordJournal(fileName, file_, wal);
      break;
    }
    closeUnwritten();
    file.Closed();
    if (attempt == 2) throw EDatabaseError("Cannot open file " + fileName + ": it keeps changing");
  }
  fileName_ = fileName;
  openFlags_ = flags & ~SQLITE_OPEN_CREATE;
  writesRefused_ = false;
  device_ = file_.Device();
  inode_ = file_.Inode();
  sqlite3_extended_result_codes(db_, 1);
  try {
    // The journal mode is the file's own, set when it is made (see
    // MakeDatabaseFile): a file restored in another mode keeps it.
    Execute("PRAGMA synchronous=NORMAL");
    // Checkpoints are run by WriteTransaction once the writers' queue is
    // left, so a checkpoint's sync never holds up the other writers.
    sqlite3_wal_hook(db_, &TDatabase::OnWalCommit, this);
  } catch (...) {
    Close();
    throw;
  }
}

void TDatabase::Close() {
  for (auto& [sql, entry] : statements_) sqlite3_finalize(entry.stmt);
  statements_.clear();
  if (db_) {
    sqlite3_close_v2(db_);
    file_.Closed();
  }
  db_ = nullptr;
  file_ = TFilePin();  // after the connection's own descriptor is closed
  inTransaction_ = false;
  device_ = 0;
  inode_ = 0;
}

// No name is the main database, found without comparing names.
bool TDatabase::ReadOnly() const { return db_ && sqlite3_db_readonly(db_, nullptr) == 1; }

bool TDatabase::FileReplaced() const {
  struct stat st;
  if (::stat(fileName_.c_str(), &st) != 0) return true;
  return st.st_dev != device_ || st.st_ino != inode_;
}

int TDatabase::OnWalCommit(void* self, sqlite3*, const char*, int pages) {
  static_cast<TDatabase*>(self)->walPages_ = pages;
  return SQLITE_OK;
}

int TDatabase::Control(const char* sql) {
  sqlite3_stmt* st = Prepared(sql);
  const int rc = sqlite3_step(st);
  sqlite3_reset(st);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

void TDatabase::Swap(TDatabase& other) noexcept {
  std::swap(db_, other.db_);
  std::swap(walPages_, other.walPages_);
  std::swap(fileName_, other.fileName_);
  std::swap(file_, other.file_);
  std::swap(device_, other.device_);
  std::swap(inode_, other.inode_);
  std::swap(inTransaction_, other.inTransaction_);
  std::swap(openFlags_, other.openFlags_);
  std::swap(writesRefused_, other.writesRefused_);
  std::swap(statements_, other.statements_);
  if (db_) sqlite3_wal_hook(db_, &TDatabase::OnWalCommit, this);
  if (other.db_) sqlite3_wal_hook(other.db_, &TDatabase::OnWalCommit, &other);
}

sqlite3_stmt* TDatabase::Prepared(std::string_view sql) { return PreparedEntry(sql).stmt; }

TDatabase::TPrepared& TDatabase::PreparedEntry(std::string_view sql) {
  if (host_) return host_->PreparedEntry(sql);
  if (!db_) throw EDatabaseError("Database is not open");
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) Fail(db_, rc);
  // Statements are keyed by their text; a connection that meets unbounded
  // texts keeps only the most recent few hundred.
  if (statements_.size() >= kMaxStatements) {
    for (auto& [text, old] : statements_) sqlite3_finalize(old.stmt);
    statements_.clear();
  }
  TPrepared entry;
  entry.stmt = stmt;
  return statements_.emplace(std::string(sql), std::move(entry)).first->second;
}

const std::shared_ptr<const std::vector<std::string>>& TDatabase::ColumnNames(TPrepared& entry) {
  const int compiled = sqlite3_stmt_status(entry.stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
  if (!entry.columns || compiled != entry.compiled) {
    const int n = sqlite3_column_count(entry.stmt);
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) names->emplace_back(sqlite3_column_name(entry.stmt, i));
    entry.columns = std::move(names);
    entry.compiled = compiled;
  }
  return entry.columns;
}

void TDatabase::Execute(const std::string& sql, const DbParams& params) {
  if (host_) return host_->Execute(sql, params);
  if (!db_) throw EDatabaseError("Database is not open");
  if (params.empty()) {
    for (int attempt = 0;; ++attempt) {
      char* err = nullptr;
      int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
      std::string msg = err ? err : "";
      sqlite3_free(err);
      if (rc == SQLITE_OK) {
        CheckpointIfDue();
        return;
      }
      if (IsBusy(rc) && !inTransaction_ && attempt < kWriteAttempts) {
        BackOff(attempt);
        continue;
      }
      throw EDatabaseError(msg.empty() ? sqlite3_errstr(rc) : msg);
    }
  }
  Statement st(*this, sql);
  st.Bind(params);
  for (int attempt = 0;; ++attempt) {
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
    }
    if (rc == SQLITE_DONE) {
      CheckpointIfDue();
      return;
    }
    if (inTransaction_ || attempt >= kWriteAttempts) Fail(db_, rc);
    st.Reset();
    BackOff(attempt);
  }
}

bool TDatabase::ReopenWritable() {
  if (::access(fileName_.c_str(), W_OK) != 0 || FileReplaced()) return false;
  // Closed first: the journal's index is shared by the connections of this
  // process on the file, and stays read-only while one of them holds it.
  const std::string fileName = fileName_;
  const int flags = openFlags_;
  Close();
  OpenWith(fileName, flags);
  return true;
}

void TDatabase::Begin() {
  // Opened while the file could only be read, a connection stays read-only
  // (BEGIN does not say so): once the file can be written, one opened now can.
  if (ReadOnly()) ReopenWritable();
  bool reopened = false;
  for (int attempt = 0;; ++attempt) {
    const int rc = Control("BEGIN IMMEDIATE");
    if (IsBusy(rc) && attempt < kWriteAttempts) {
      BackOff(attempt);
      continue;
    }
    // Its journal could not be written (left by another user): repaired
    // since, perhaps, when the connection is opened again.
    if ((rc & 0xFF) == SQLITE_READONLY && !reopened) {
      reopened = true;
      if (ReopenWritable()) continue;
    }
    if ((rc & 0xFF) == SQLITE_READONLY) writesRefused_ = true;
    if (rc != SQLITE_OK) Fail(db_, rc);
    inTransaction_ = true;
    return;
  }
}

int TDatabase::Commit() {
  walPages_ = 0;
  for (int attempt = 0;; ++attempt) {
    const int rc = Control("COMMIT");
    if (rc == SQLITE_OK) break;
    if (!IsBusy(rc) || attempt >= kWriteAttempts) {
      const std::string msg = sqlite3_errmsg(db_);
      Rollback();
      throw EDatabaseError(msg);
    }
    BackOff(attempt);
  }
  inTransaction_ = false;
  return walPages_;
}

void TDatabase::Rollback() {
  inTransaction_ = false;
  if (!sqlite3_get_autocommit(db_)) Control("ROLLBACK");
}

void TDatabase::CheckpointLog(bool restart) {
  walPages_ = 0;
  if (!db_) return;  // closed by a failed reopen
  if (!restart) {
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return;
  }
  // Readers of older snapshots end within microseconds, unless descheduled:
  // wait a little for them, then leave the log to a later checkpoint.
  sqlite3_busy_handler(
      db_,
      [](void*, int count) {
        if (count >= kCheckpointWaits) return 0;
        std::this_thread::sleep_for(kCheckpointWaitStep);
        return 1;
      },
      nullptr);
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

void TDatabase::CheckpointIfDue() {
  // A passive checkpoint waits for nobody; one already running elsewhere
  // makes this one give way.
  if (walPages_ < kCheckpointPages || inTransaction_) return;
  walPages_ = 0;
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

int64_t TDatabase::Changes() const {
  if (host_) return host_->Changes();
  return db_ ? sqlite3_changes64(db_) : 0;
}

int64_t TDatabase::LastInsertId() const {
  if (host_) return host_->LastInsertId();
  return db_ ? sqlite3_last_insert_rowid(db_) : 0;
}

}  // namespace db
