#include "platform/db/Database.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/db/DatabaseJournal.h"
#include "platform/rtl/RtlFormatSettings.h"

namespace db {

const char* const kJournalInUse =
    " was replaced or removed while another program still has its journal open: it is opened "
    "again once that program has closed it";

namespace {

// The size the -wal is cut back to once written into the file (about what a
// checkpoint leaves it at); at the last close, to nothing.
constexpr const char* kJournalSizeLimit = "PRAGMA journal_size_limit=16777216";

// Total time a write waits for the database before it gives up.
constexpr int kWriteAttempts = 12;

[[noreturn]] void Fail(sqlite3* db, int rc) {
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw EDatabaseError(msg);
}

bool IsBusy(int rc) {
  int primary = rc & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::string QuoteName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// One use of a connection's prepared statement: reset and unbound on every
// path, so a failed step leaves it ready for the next use. Text parameters
// are bound in place: they outlive the use.
class Statement {
 public:
  Statement(TDatabase& db, std::string_view sql) : Statement(db.Handle(), db.Prepared(sql)) {}
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void Bind(const DbParams& params) {
    for (size_t i = 0; i < params.size(); ++i) Bind(static_cast<int>(i + 1), params[i]);
  }
  void Bind(int pos, const DbValue& v) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v)) {
      rc = sqlite3_bind_null(stmt_, pos);
    } else if (auto* i = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt_, pos, *i);
    } else if (auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt_, pos, *d);
    } else {
      const auto& s = std::get<std::string>(v);
      rc = sqlite3_bind_text64(stmt_, pos, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) Fail(db_, rc);
  }
  // SQLITE_ROW, SQLITE_DONE or SQLITE_BUSY; anything else raises.
  int Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE || IsBusy(rc)) return rc;
    Fail(db_, rc);
  }
  void Reset() { sqlite3_reset(stmt_); }
  sqlite3_stmt* Get() const { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Read through the column's value: connections are opened without a mutex,
// so it needs no locking per call.
DbValue ColumnValue(sqlite3_stmt* st, int i) {
  sqlite3_value* v = sqlite3_column_value(st, i);
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
      return sqlite3_value_double(v);
    case SQLITE_NULL:
      return std::monostate{};
    default: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      return std::string(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
    }
  }
}

// How long a checkpoint waits for readers of older snapshots, in steps.
constexpr int kCheckpointWaits = 40;
constexpr auto kCheckpointWaitStep = std::chrono::microseconds(50);

// Statements one connection keeps prepared before it starts afresh.
constexpr size_t kMaxStatements = 256;

void BackOff(int attempt) {
  std::this_thread::sleep_for(std::chrono::milliseconds(5 * (attempt + 1)));
}

bool ParseDigits(std::string_view s, size_t pos, size_t len, int& out) {
  if (pos + len > s.size()) return false;
  auto r = std::from_chars(s.data() + pos, s.data() + pos + len, out);
  return r.ec == std::errc() && r.ptr == s.data() + pos + len;
}

// "yyyy-mm-dd", optionally followed by " hh:nn:ss" (and ".zzz").
bool TryTextToDateTime(std::string_view s, rtl::TDateTime& out) {
  int y, m, d, h = 0, n = 0, sec = 0, ms = 0;
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
  if (!ParseDigits(s, 0, 4, y) || !ParseDigits(s, 5, 2, m) || !ParseDigits(s, 8, 2, d))
    return false;
  if (s.size() > 10) {
    if (s.size() < 19 || (s[10] != ' ' && s[10] != 'T') || s[13] != ':' || s[16] != ':')
      return false;
    if (!ParseDigits(s, 11, 2, h) || !ParseDigits(s, 14, 2, n) || !ParseDigits(s, 17, 2, sec))
      return false;
    if (s.size() > 19 && (s[19] != '.' || !ParseDigits(s, 20, s.size() - 20, ms))) return false;
  }
  rtl::TDateTime date, time;
  if (!rtl::TryEncodeDate(y, m, d, date) || !rtl::TryEncodeTime(h, n, sec, ms % 1000, time))
    return false;
  out = date + time;
  return true;
}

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

// --- values ---------------------------------------------------------------

std::string ValueToText(const DbValue& value) {
  if (auto* s = std::get_if<std::string>(&value)) return *s;
  if (auto* i = std::get_if<int64_t>(&value)) return rtl::IntToStr(*i);
  if (auto* d = std::get_if<double>(&value)) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::general, 15);
    return std::string(buf, r.ptr);
  }
  return std::string();
}

// --- TField ---------------------------------------------------------------

const std::string& TField::FieldName() const { return query_->Columns().at(index_); }

const DbValue& TField::Value() const {
  static const DbValue kNull;
  if (query_->state_ == TQuery::State::Edit || query_->state_ == TQuery::State::Insert)
    return query_->Edited(index_);
  if (query_->Eof()) return kNull;
  return query_->CurrentRow().at(index_);
}

bool TField::IsNull() const { return std::holds_alternative<std::monostate>(Value()); }

std::string TField::AsString() const { return ValueToText(Value()); }

int64_t TField::AsInteger() const {
  const DbValue& v = Value();
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return std::llround(*d);
  if (auto* s = std::get_if<std::string>(&v)) return s->empty() ? 0 : rtl::StrToInt64(*s);
  return 0;
}

rtl::TDateTime TField::AsDateTime() const {
  const DbValue& v = Value();
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (auto* s = std::get_if<std::string>(&v)) {
    if (s->empty()) return 0;
    rtl::TDateTime dt;
    if (!TryTextToDateTime(*s, dt))
      throw rtl::EConvertError("'" + *s + "' is not a valid date and time");
    return dt;
  }
  return 0;
}

void TField::SetValue(DbValue value) {
  query_->EditRow().at(index_) = std::move(value);
  query_->changed_.at(index_) = true;
}

void TField::SetAsString(const std::string& value) { SetValue(value); }
void TField::SetAsInteger(int64_t value) { SetValue(value); }
void TField::SetAsDateTime(rtl::TDateTime value) {
  SetValue(rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", value));
}

void TField::Clear() { SetValue(std::monostate{}); }

// --- TQuery ---------------------------------------------------------------

namespace {

std::atomic<bool> openHookSet{false};
std::mutex openHookMutex;
TAfterQueryOpenHook& AfterQueryOpenHook() {
  static TAfterQueryOpenHook hook;
  return hook;
}

void RunAfterQueryOpenHook(std::string_view sql) {
  if (!openHookSet.load(std::memory_order_acquire)) return;
  TAfterQueryOpenHook hook;
  {
    std::lock_guard<std::mutex> lock(openHookMutex);
    hook = AfterQueryOpenHook();
  }
  if (hook) hook(sql);
}

}  // namespace

void SetAfterQueryOpen(TAfterQueryOpenHook hook) {
  std::lock_guard<std::mutex> lock(openHookMutex);
  openHookSet.store(static_cast<bool>(hook), std::memory_order_release);
  AfterQueryOpenHook() = std::move(hook);
}

void TQuery::Open(std::string_view sql, const DbParams& params) {
  Close();
  if (!db_ || !db_->Connected()) throw EDatabaseError("Database is not open");
  TDatabase::TPrepared& prepared = db_->PreparedEntry(sql);
  Statement st(db_->Handle(), prepared.stmt);
  st.Bind(params);
  columns_ = TDatabase::ColumnNames(prepared);
  const int n = static_cast<int>(columns_->size());
  for (int attempt = 0;; ++attempt) {
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
      Row& row = rows_.emplace_back();
      row.reserve(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) row.push_back(ColumnValue(st.Get(), i));
    }
    if (rc == SQLITE_DONE) break;
    if (attempt >= kWriteAttempts) Fail(db_->Handle(), rc);
    rows_.clear();
    st.Reset();
    BackOff(attempt);
  }
  sql_ = sql;
  cur_ = 0;
  state_ = State::Browse;
  RunAfterQueryOpenHook(sql);
}

void TQuery::Close() {
  posted_.clear();
  state_ = State::Inactive;
  rows_.clear();
  columns_.reset();
  buffer_.clear();
  changed_.clear();
  cur_ = 0;
}

void TQuery::Next() {
  if (state_ == State::Edit || state_ == State::Insert) Post();
  if (cur_ < rows_.size()) ++cur_;
}

int TQuery::FindFieldIndex(std::string_view name) const {
  const std::vector<std::string>& columns = Columns();
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].size() == name.size() && (columns[i] == name || rtl::SameText(columns[i], name)))
      return static_cast<int>(i);
  return -1;
}

TField TQuery::FieldByName(std::string_view name) {
  int i = FindFieldIndex(name);
  if (i < 0) throw EDatabaseError("Field '" + std::string(name) + "' not found");
  return TField(*this, static_cast<size_t>(i));
}

const std::vector<std::string>& TQuery::NoColumns() {
  static const std::vector<std::string> kNone;
  return kNone;
}

const TQuery::Row& TQuery::CurrentRow() const {
  if (cur_ >= rows_.size()) throw EDatabaseError("No current record");
  return rows_[cur_];
}

const DbValue& TQuery::Edited(size_t i) const {
  if (state_ == State::Edit && !changed_.at(i)) return rows_.at(cur_).at(i);
  return buffer_.at(i);
}

TQuery::Row& TQuery::EditRow() {
  if (state_ != State::Edit && state_ != State::Insert)
    throw EDatabaseError("Dataset not in edit or insert mode");
  return buffer_;
}

bool TQuery::HasChanges() const {
  if (state_ == State::Insert) return true;
  if (state_ != State::Edit) return false;
  const Row& orig = rows_.at(cur_);
  for (size_t i = 0; i < Columns().size(); ++i)
    if (changed_[i] && buffer_[i] != orig[i]) return true;
  return false;
}

void TQuery::Edit() {
  if (state_ == State::Inactive)
    throw EDatabaseError("Cannot perform this operation on a closed dataset");
  if (state_ == State::Edit || state_ == State::Insert) return;
  if (Eof()) {
    Append();
    return;
  }
  // Only the columns set are held apart; the others read from the row.
  buffer_.assign(Columns().size(), std::monostate{});
  changed_.assign(Columns().size(), false);
  posted_.clear();
  state_ = State::Edit;
}

void TQuery::Append() {
  if (state_ == State::Inactive)
    throw EDatabaseError("Cannot perform this operation on a closed dataset");
  if (state_ == State::Edit || state_ == State::Insert) Post();
  buffer_.assign(Columns().size(), std::monostate{});
  changed_.assign(Columns().size(), false);
  state_ = State::Insert;
}

void TQuery::Cancel() {
  if (state_ == State::Edit || state_ == State::Insert) state_ = State::Browse;
  buffer_.clear();
  changed_.clear();
}

void TQuery::Post() {
  if (state_ == State::Edit) {
    PostUpdate();
  } else if (state_ == State::Insert) {
    PostInsert();
  } else {
    throw EDatabaseError("Dataset not in edit or insert mode");
  }
}

std::string TQuery::TableName() const {
  if (!updateTable_.empty()) return updateTable_;
  // The first name after a FROM keyword.
  std::string lower = rtl::LowerCase(sql_);
  auto isWord = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
  for (size_t p = lower.find("from"); p != std::string::npos; p = lower.find("from", p + 4)) {
    if ((p > 0 && isWord(lower[p - 1])) || (p + 4 < lower.size() && isWord(lower[p + 4]))) continue;
    size_t i = p + 4;
    while (i < sql_.size() && static_cast<unsigned char>(sql_[i]) <= ' ') ++i;
    if (i < sql_.size() && (sql_[i] == '"' || sql_[i] == '[' || sql_[i] == '`')) {
      char close = sql_[i] == '[' ? ']' : sql_[i];
      size_t e = sql_.find(close, i + 1);
      if (e != std::string::npos) return sql_.substr(i + 1, e - i - 1);
    }
    size_t s = i;
    while (i < sql_.size() && isWord(lower[i])) ++i;
    if (i > s) return sql_.substr(s, i - s);
  }
  throw EDatabaseError("Cannot post: no table to update");
}

void TQuery::PostUpdate() {
  int id = FindFieldIndex("Id");
  if (id < 0) throw EDatabaseError("Cannot post: the result has no column Id");
  const Row& orig = rows_.at(cur_);
  std::vector<size_t> cols;
  for (size_t i = 0; i < Columns().size(); ++i)
    if (changed_[i] && buffer_[i] != orig[i]) cols.push_back(i);
  if (cols.empty()) {
    state_ = State::Browse;
    return;
  }
  const std::string table = QuoteName(TableName());
  std::string sql = "UPDATE " + table + " SET ";
  DbParams params;
  for (size_t k = 0; k < cols.size(); ++k) {
    if (k) sql += ", ";
    sql += QuoteName(Columns()[cols[k]]) + " = ?";
    params.push_back(buffer_[cols[k]]);
  }
  sql += " WHERE " + QuoteName(Columns()[id]) + " = ?";
  params.push_back(orig[id]);
  int guard = guardColumn_.empty() ? -1 : FindFieldIndex(guardColumn_);
  if (guard >= 0) {
    const std::string g = QuoteName(Columns()[guard]);
    sql += " AND " + g + " IS ?";
    params.push_back(orig[guard]);
    const DbValue& value = Edited(static_cast<size_t>(guard));
    const auto* now = std::get_if<std::string>(&value);
    if (value != orig[guard] && now && !now->empty()) {
      sql += " AND NOT EXISTS (SELECT 1 FROM " + table + " WHERE " + g + " = ? AND " +
             QuoteName(Columns()[id]) + " <> ?)";
      params.push_back(value);
      params.push_back(orig[id]);
    }
  }
  bool applied = false;
  db_->WriteTransaction([&] {
    db_->Execute(sql, params);
    applied = db_->Changes() > 0;
  });
  if (!applied) throw ERecordChanged("Record changed by another user");
  for (size_t i : cols) rows_[cur_][i] = std::move(buffer_[i]);
  posted_ = std::move(cols);
  state_ = State::Browse;
}

namespace {

// Whether a column of this declared type stores text as given: text or no
// affinity, by SQLite's rules in their order.
bool KeepsText(const char* declared) {
  const std::string type = declared ? rtl::UpperCase(declared) : std::string();
  if (type.find("INT") != std::string::npos) return false;
  for (const char* text : {"CHAR", "CLOB", "TEXT", "BLOB"})
    if (type.find(text) != std::string::npos) return true;
  return type.empty();
}

}  // namespace

bool TQuery::UpdateStoredAsHeld() {
  if (posted_.empty() || state_ != State::Browse || cur_ >= rows_.size()) return false;
  sqlite3_stmt* st = db_->Prepared(sql_);
  for (size_t i : posted_) {
    const DbValue& v = rows_[cur_][i];
    if (std::holds_alternative<std::monostate>(v)) continue;
    if (!std::holds_alternative<std::string>(v) ||
        !KeepsText(sqlite3_column_decltype(st, static_cast<int>(i))))
      return false;
  }
  return true;
}

void TQuery::PostInsert() {
  int id = FindFieldIndex("Id");
  const std::string table = QuoteName(TableName());
  std::vector<size_t> cols;
  for (size_t i = 0; i < Columns().size(); ++i)
    if (changed_[i] && !std::holds_alternative<std::monostate>(buffer_[i])) cols.push_back(i);
  std::string sql;
  DbParams params;
  if (cols.empty()) {
    sql = "INSERT INTO " + table + " DEFAULT VALUES";
  } else {
    std::string names, marks;
    for (size_t k = 0; k < cols.size(); ++k) {
      if (k) {
        names += ", ";
        marks += ", ";
      }
      names += QuoteName(Columns()[cols[k]]);
      marks += "?";
      params.push_back(buffer_[cols[k]]);
    }
    sql = "INSERT INTO " + table + " (" + names + ") SELECT " + marks;
    int guard = guardColumn_.empty() ? -1 : FindFieldIndex(guardColumn_);
    const auto* key = guard >= 0 ? std::get_if<std::string>(&buffer_[guard]) : nullptr;
    if (key && !key->empty()) {
      sql += " WHERE NOT EXISTS (SELECT 1 FROM " + table + " WHERE " + QuoteName(Columns()[guard]) +
             " = ?)";
      params.push_back(*key);
    }
  }
  bool applied = false;
  int64_t newId = 0;
  db_->WriteTransaction([&] {
    db_->Execute(sql, params);
    applied = db_->Changes() > 0;
    newId = db_->LastInsertId();
  });
  if (!applied) throw ERecordChanged("Record changed by another user");
  if (id >= 0) buffer_[id] = newId;
  rows_.push_back(buffer_);
  cur_ = rows_.size() - 1;
  state_ = State::Browse;
}

}  // namespace db
