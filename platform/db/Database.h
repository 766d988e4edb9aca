#pragma once
// The embedded database layer shared by the service and the console: a
// connection on an SQLite file and a live query whose rows are read into
// memory, edited or appended, and posted back as one UPDATE or INSERT by Id.

#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/db/DatabaseJournal.h"
#include "platform/rtl/Rtl.h"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// The database's own failure; what() is the engine's message.
class EDatabaseError : public rtl::Exception {
 public:
  using Exception::Exception;
};

// A post found its row changed (or gone) since it was read.
class ERecordChanged : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// One column value: null, integer, float or text (UTF-8).
using DbValue = std::variant<std::monostate, int64_t, double, std::string>;
using DbParams = std::vector<DbValue>;

class TWriteQueue;

// A connection on one database file, with a busy timeout so writers wait for
// each other instead of failing. A database is put in WAL mode when it is
// created (readers then never wait for writers); an existing file keeps its
// journal mode. Statements are prepared once per connection and kept. One
// connection belongs to one thread at a time.
class TDatabase {
 public:
  TDatabase() = default;
  ~TDatabase();
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  // Opens an existing file (never creates one). The password of the original
  // database pack is accepted and unused: the file is guarded by its rights.
  // Nothing is written in opening: a file that is not a whole database (see
  // WholeDatabaseFile) is refused, and so is a journal at its names that is
  // not its own while a program has it open (see ClaimJournal).
  void Open(const std::string& fileName);
  // Opens the file; when it is missing, first makes a database (in WAL mode,
  // `schema` run in it) under a name of its own and puts it at the name
  // (see MakeDatabaseFile).
  void OpenOrCreate(const std::string& fileName, const std::string& schema = {});
  void Close();
  bool Connected() const { return db_ != nullptr; }
  // True when the file open is no longer the one at FileName(): it was
  // replaced (or removed) since it was opened.
  bool FileReplaced() const;
  // True when the connection was opened on a file it could only read.
  bool ReadOnly() const;
  // True when a write found this connection unable to write a file that
  // could be written (its journal left by another user, still in use).
  bool WritesRefused() const { return writesRefused_; }
  // Exchanges the two connections (handles, statements and state).
  void Swap(TDatabase& other) noexcept;
  // The file identity the connection was opened on.
  dev_t Device() const { return device_; }
  ino_t Inode() const { return inode_; }
  // This process's pin of the file the connection is open on.
  const TFilePin& File() const { return file_; }
  // The prepared statement of this SQL, made on first use and kept with the
  // connection; reset and unbound. Raises on an SQL error.
  sqlite3_stmt* Prepared(std::string_view sql);
  const std::string& FileName() const { return fileName_; }
  // The handle statements run on (see WriteTransaction).
  sqlite3* Handle() const { return host_ ? host_->db_ : db_; }

  // Runs one statement (or several without parameters) outside any query.
  void Execute(const std::string& sql, const DbParams& params = {});
  // Runs `work` inside BEGIN IMMEDIATE ... COMMIT; a busy database is waited
  // for, so callers never see "locked". The writers of one file in this
  // process queue up; the first runs the works queued behind it one after
  // another in one transaction on its own connection, each in a savepoint. A
  // work that raises rolls back only its own writes and its caller gets its
  // error; the others return once the commit holding their writes succeeded,
  // and all of them get its error when it fails. So `work` may run on another
  // thread while its caller waits, its statements on that thread's
  // connection; it must not wait for another writer. Nested calls run `work`
  // directly.
  void WriteTransaction(const std::function<void()>& work);
  // The calls of WriteTransaction on the file in this process, waiting or
  // being applied.
  static size_t QueuedWriters(const std::string& fileName);
  // Number of rows the last statement changed.
  int64_t Changes() const;
  int64_t LastInsertId() const;

  // How long a statement waits for a lock before the retry loop takes over.
  static constexpr int kBusyTimeoutMs = 10000;
  // Log pages after which a commit checkpoints the log: copied beside the
  // writers, then finished by the next one, so the log starts again from its
  // beginning and stays bounded under a steady load. A write outside
  // WriteTransaction checkpoints without waiting for anybody.
  static constexpr int kCheckpointPages = 4000;

 private:
  friend class TWriteQueue;
  friend class TQuery;
  // A kept statement and the names of its result columns, read once per
  // compiled form (a schema change makes the engine compile it again).
  struct TPrepared {
    sqlite3_stmt* stmt = nullptr;
    int compiled = -1;  // the engine's recompile count the names were read at
    std::shared_ptr<const std::vector<std::string>> columns;
  };
  struct TTextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  TPrepared& PreparedEntry(std::string_view sql);
  // The statement's result column names as it is compiled now.
  static const std::shared_ptr<const std::vector<std::string>>& ColumnNames(TPrepared& entry);
  void OpenWith(const std::string& fileName, int flags);
  // Runs a statement of the transaction control (BEGIN, COMMIT, ROLLBACK).
  int Control(const char* sql);
  static int OnWalCommit(void* self, sqlite3* db, const char* name, int pages);
  void CheckpointIfDue();
  // A connection opened while the file (or its journal) could only be read
  // stays read-only: opens it again when the file can be written now and is
  // still the one opened. False when it was not opened again; raises (the
  // connection left closed) when it cannot be opened.
  bool ReopenWritable();
  // The steps of a transaction on this very connection; Commit and Rollback
  // leave it ended. Commit returns the pages in the log after it.
  void Begin();
  int Commit();
  void Rollback();
  // Checkpoints the log without waiting for anybody, or (restart, while no
  // writer of this process writes) whole, waiting a little for readers of
  // older snapshots so the next writer starts the log again from its
  // beginning; gives up quietly when they stay.
  void CheckpointLog(bool restart);

  sqlite3* db_ = nullptr;
  // While this connection's work runs in another's transaction: that one.
  TDatabase* host_ = nullptr;
  std::string fileName_;
  TFilePin file_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool inTransaction_ = false;
  int openFlags_ = 0;
  bool writesRefused_ = false;
  int walPages_ = 0;  // pages in the log after the last commit
  std::unordered_map<std::string, TPrepared, TTextHash, std::equal_to<>> statements_;
};

// Said after a file's name while the journal at its names is another file's
// that a program still has open.
extern const char* const kJournalInUse;

// Lets go of the journal of `old`, the file that was at fileName before it
// was replaced or removed, once nothing of this process is open on it (see
// ClaimJournal); raises EDatabaseError naming the file while another
// program still has it open. Then the file at the name may be opened.
void LetGoOfReplacedFile(const std::string& fileName, const TFilePin& old);

// Connections kept open between requests on one database file, each lent
// to one user at a time. Taking a connection checks the file: when it was
// replaced (a restore) or removed, every connection on the old file is
// closed (those lent out when they come back) and the old file's journal let
// go (see ClaimJournal) before one is opened on the new file, so the old
// file's journal never meets the new one; while another program still has
// the old file open, taking raises instead. Once watching, the same is done
// as soon as the file's name changes in its folder, so no other program
// opening the new file meets the old journal either. The same when a
// connection came back unable to write a writable file: the journal it met
// (left by another user) can only be repaired once this process holds none
// of it. Any thread may take and give back; the pool must outlive the
// connections it lends.
class TConnectionPool {
 public:
  TConnectionPool(std::string fileName, size_t maxIdle);
  ~TConnectionPool();
  TConnectionPool(const TConnectionPool&) = delete;
  TConnectionPool& operator=(const TConnectionPool&) = delete;

  // Makes `into` (closed) a connection open on the file; raises as
  // TDatabase::Open does, and EDatabaseError naming the file while another
  // program still has the journal of the file replaced open.
  void Take(TDatabase& into);
  // Takes the connection back from `from` (left closed); one left inside a
  // transaction, or on a file found replaced meanwhile, is closed instead
  // (one on a file replaced since is closed by the next Take).
  void Give(TDatabase& from);
  // Closes every idle connection.
  void CloseIdle();
  const std::string& FileName() const { return fileName_; }
  // Called with the file's name to make it when it is missing at a take
  // before any connection was opened (a removed file is not made again
  // while the pool runs: a copy may be on its way), and with each new
  // connection to check the file is the one expected (raising when not).
  void SetMaker(std::function<void(const std::string&)> maker) { maker_ = std::move(maker); }
  void SetCheck(std::function<void(TDatabase&)> check) { check_ = std::move(check); }
  // Lets go of a replaced or removed file as soon as its name changes,
  // from a thread of its own, until the pool ends.
  void Watch();

 private:
  // With mutex_ held (in `lock`): when the file at the name (`st`, when it
  // exists) is no longer the one the connections are on, closes them all,
  // waiting for those lent, and lets go of its journal. Raises while
  // another program has it.
  void LetGoIfReplaced(std::unique_lock<std::mutex>& lock, bool exists, const struct stat& st);
  void WatchLoop(int events);

  std::string fileName_;
  size_t maxIdle_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<TDatabase>> idle_;
  size_t lent_ = 0;        // connections lent out
  bool known_ = false;     // file_ is the file the connections are on
  bool opened_ = false;    // a connection was opened since the pool began
  bool stale_ = false;     // a connection lent could not write: open anew
  TFilePin file_;          // kept until the file's journal is let go
  std::function<void(const std::string&)> maker_;
  std::function<void(TDatabase&)> check_;
  int wake_ = -1;          // ends the watch
  std::thread watcher_;
};

class TQuery;

// A handle on one column of a query's current row (or of its edit buffer).
class TField {
 public:
  TField(TQuery& query, size_t index) : query_(&query), index_(index) {}
  const std::string& FieldName() const;
  bool IsNull() const;
  // Null reads as empty text, 0 and TDateTime 0.
  std::string AsString() const;
  int64_t AsInteger() const;
  rtl::TDateTime AsDateTime() const;
  const DbValue& Value() const;

  void SetAsString(const std::string& value);
  void SetAsInteger(int64_t value);
  // Stored as the local time text "yyyy-mm-dd hh:nn:ss".
  void SetAsDateTime(rtl::TDateTime value);
  void SetValue(DbValue value);
  void Clear();

 private:
  TQuery* query_;
  size_t index_;
};

// A live query: Open reads the whole result into memory; Edit/Append start a
// change on the current row; Post writes only the changed columns, by Id.
class TQuery {
 public:
  enum class State { Inactive, Browse, Edit, Insert };

  explicit TQuery(TDatabase& database) : db_(&database) {}
  void SetDatabase(TDatabase& database) { db_ = &database; }

  // Runs a SELECT with bound parameters and reads all its rows. The table to
  // post to is the first name after FROM unless SetUpdateTable names one.
  void Open(std::string_view sql, const DbParams& params = {});
  void Close();
  void SetUpdateTable(const std::string& table) { updateTable_ = table; }
  // A guard column makes a post fail with ERecordChanged when the row no
  // longer holds the value it was read with, or when another row already
  // holds the new value (for claiming rows under concurrent writers).
  void SetGuardColumn(const std::string& column) { guardColumn_ = column; }

  bool Active() const { return state_ != State::Inactive; }
  State GetState() const { return state_; }
  bool Eof() const { return cur_ >= rows_.size(); }
  bool IsEmpty() const { return rows_.empty(); }
  size_t RecordCount() const { return rows_.size(); }
  void First() { cur_ = 0; }
  void Next();

  size_t FieldCount() const { return Columns().size(); }
  // Column lookup ignores case; FieldByName raises "Field 'X' not found".
  TField FieldByName(std::string_view name);
  int FindFieldIndex(std::string_view name) const;
  TField Fields(size_t index) { return TField(*this, index); }

  // In Edit state, whether a column was set to a value other than the row's;
  // in Insert state, always.
  bool HasChanges() const;
  void Edit();  // edits the current row; on an empty result, appends
  void Append();
  void Post();
  void Cancel();
  // True right after a post that updated the current row with values the
  // table keeps as they are held (text into columns of text or no affinity,
  // nulls): the row then reads back as held, unless the table has triggers.
  bool UpdateStoredAsHeld();

 private:
  friend class TField;
  using Row = std::vector<DbValue>;
  const std::vector<std::string>& Columns() const { return columns_ ? *columns_ : NoColumns(); }
  static const std::vector<std::string>& NoColumns();
  const Row& CurrentRow() const;
  Row& EditRow();
  // A column's value while editing: as set, else as read.
  const DbValue& Edited(size_t i) const;
  std::string TableName() const;
  void PostUpdate();
  void PostInsert();

  TDatabase* db_;
  State state_ = State::Inactive;
  // Shared with the connection's statement, which reads them once.
  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<Row> rows_;
  size_t cur_ = 0;
  Row buffer_;  // while editing, the columns set (all columns when inserting)
  std::vector<bool> changed_;
  std::vector<size_t> posted_;  // the columns the last update wrote
  std::string sql_;
  std::string updateTable_;
  std::string guardColumn_;
};

// Runs after every TQuery::Open has read its rows, with its SQL (for tests
// that come between a read and the write after it); none when empty.
using TAfterQueryOpenHook = std::function<void(std::string_view sql)>;
void SetAfterQueryOpen(TAfterQueryOpenHook hook);

// Text form of a value as a field reads it (integers in decimal, floats with
// 15 significant digits, null as empty text).
std::string ValueToText(const DbValue& value);

}  // namespace db
