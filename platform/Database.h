#pragma once
// The embedded database layer shared by the service and the console: a
// connection on an SQLite file and a live query whose rows are read into
// memory, edited or appended, and posted back as one UPDATE or INSERT by Id.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/DelphiRtl.h"

struct sqlite3;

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

// A connection on one database file. Opened in WAL mode with a busy timeout,
// so readers never wait for writers and writers wait for each other instead
// of failing. One connection belongs to one thread at a time.
class TDatabase {
 public:
  TDatabase() = default;
  ~TDatabase();
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  // Opens an existing file (never creates one). The password of the original
  // database pack is accepted and unused: the file is guarded by its rights.
  void Open(const std::string& fileName);
  // Opens the file, creating an empty database when it is missing.
  void OpenOrCreate(const std::string& fileName);
  void Close();
  bool Connected() const { return db_ != nullptr; }
  const std::string& FileName() const { return fileName_; }
  sqlite3* Handle() const { return db_; }

  // Runs one statement (or several without parameters) outside any query.
  void Execute(const std::string& sql, const DbParams& params = {});
  // Runs `work` inside BEGIN IMMEDIATE ... COMMIT; a busy database is waited
  // for and the whole transaction retried, so callers never see "locked".
  void WriteTransaction(const std::function<void()>& work);
  // Number of rows the last statement changed.
  int64_t Changes() const;
  int64_t LastInsertId() const;

  // How long a statement waits for a lock before the retry loop takes over.
  static constexpr int kBusyTimeoutMs = 10000;

 private:
  void OpenWith(const std::string& fileName, int flags);

  sqlite3* db_ = nullptr;
  std::string fileName_;
  bool inTransaction_ = false;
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
  void Open(const std::string& sql, const DbParams& params = {});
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

  size_t FieldCount() const { return columns_.size(); }
  // Column lookup ignores case; FieldByName raises "Field 'X' not found".
  TField FieldByName(std::string_view name);
  int FindFieldIndex(std::string_view name) const;
  TField Fields(size_t index) { return TField(*this, index); }

  void Edit();  // edits the current row; on an empty result, appends
  void Append();
  void Post();
  void Cancel();

 private:
  friend class TField;
  using Row = std::vector<DbValue>;
  const Row& CurrentRow() const;
  Row& EditRow();
  std::string TableName() const;
  void PostUpdate();
  void PostInsert();

  TDatabase* db_;
  State state_ = State::Inactive;
  std::vector<std::string> columns_;
  std::vector<Row> rows_;
  size_t cur_ = 0;
  Row buffer_;
  std::vector<bool> changed_;
  std::string sql_;
  std::string updateTable_;
  std::string guardColumn_;
};

// Text form of a value as a field reads it (integers in decimal, floats with
// 15 significant digits, null as empty text).
std::string ValueToText(const DbValue& value);

}  // namespace db
