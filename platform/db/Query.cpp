// The rows of a query, read whole, edited and written back, and their fields.
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/db/Database.h"
#include "platform/db/DatabaseDetail.h"
#include "platform/rtl/RtlFormatSettings.h"

namespace db {

using namespace detail;

namespace {

// Succeeds only when exactly len characters starting at pos form a whole number and lie within s.
// For example, "12" read at pos 0 with len 2 gives 12, while "1x" fails because from_chars stops
// before the end of the range.
bool ParseDigits(std::string_view s, size_t pos, size_t len, int& out) {
  if (pos + len > s.size()) return false;
  auto r = std::from_chars(s.data() + pos, s.data() + pos + len, out);
  return r.ec == std::errc() && r.ptr == s.data() + pos + len;
}

// "yyyy-mm-dd", optionally followed by " hh:nn:ss" (and ".zzz").
bool TryTextToDateTime(std::string_view s, rtl::TDateTime& out) {
  // The time parts start at zero, so text holding only a date encodes as midnight of that day.
  int y, m, d, h = 0, n = 0, sec = 0, ms = 0;
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
  if (!ParseDigits(s, 0, 4, y) || !ParseDigits(s, 5, 2, m) || !ParseDigits(s, 8, 2, d))
    return false;
  if (s.size() > 10) {
    // Date and time may be separated by a space or a 'T'. Any text longer than the ten-character
    // date needs the full hh:nn:ss part.
    if (s.size() < 19 || (s[10] != ' ' && s[10] != 'T') || s[13] != ':' || s[16] != ':')
      return false;
    if (!ParseDigits(s, 11, 2, h) || !ParseDigits(s, 14, 2, n) || !ParseDigits(s, 17, 2, sec))
      return false;
    if (s.size() > 19 && (s[19] != '.' || !ParseDigits(s, 20, s.size() - 20, ms))) return false;
  }
  rtl::TDateTime date, time;
  // TryEncodeDate and TryEncodeTime turn out-of-range parts into a false result rather than an
  // exception.
  if (!rtl::TryEncodeDate(y, m, d, date) || !rtl::TryEncodeTime(h, n, sec, ms % 1000, time))
    return false;
  out = date + time;
  return true;
}

}  // namespace

// --- values ---------------------------------------------------------------

std::string ValueToText(const DbValue& value) {
  // Text is returned unchanged and integers go through IntToStr. Doubles use general format with
  // 15 significant digits, so 0.1 gives "0.1" and 1e20 gives "1e+20". A null, or any other
  // alternative, gives an empty string.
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

// In Edit or Insert state the value comes from the edit buffer through Edited. Past the last row
// it is a shared static null, so the returned reference stays valid. Otherwise it is the stored
// cell of the current row.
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
  // llround rounds halves away from zero, so 2.5 reads as 3 and -2.5 as -3.
  if (auto* d = std::get_if<double>(&v)) return std::llround(*d);
  // Empty text reads as 0; any other text is left to StrToInt64.
  if (auto* s = std::get_if<std::string>(&v)) return s->empty() ? 0 : rtl::StrToInt64(*s);
  return 0;
}

rtl::TDateTime TField::AsDateTime() const {
  const DbValue& v = Value();
  // A double is taken as the date-time number itself. Text must match TryTextToDateTime's format
  // or EConvertError is thrown.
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
  // EditRow throws unless the query is in Edit or Insert state. Marking the column changed makes
  // Edited, PostUpdate and PostInsert use the buffered value.
  query_->EditRow().at(index_) = std::move(value);
  query_->changed_.at(index_) = true;
}

void TField::SetAsString(const std::string& value) { SetValue(value); }
void TField::SetAsInteger(int64_t value) { SetValue(value); }
void TField::SetAsDateTime(rtl::TDateTime value) {
  // The value is stored as text without milliseconds, in the format AsDateTime parses back.
  SetValue(rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", value));
}

void TField::Clear() { SetValue(std::monostate{}); }

// --- TQuery ---------------------------------------------------------------

namespace {

// Lets RunAfterQueryOpenHook skip the mutex entirely while no hook is set.
std::atomic<bool> openHookSet{false};
std::mutex openHookMutex;
TAfterQueryOpenHook& AfterQueryOpenHook() {
  static TAfterQueryOpenHook hook;
  return hook;
}

// Copies the hook under the lock and calls the copy after releasing it. A hook that itself calls
// SetAfterQueryOpen therefore does not block on the mutex.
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

// Close runs first, so a failure below leaves the query Inactive. All rows are read into rows_ at
// once. A step ending in anything but SQLITE_DONE discards the partial rows, resets the statement,
// backs off and retries. After kWriteAttempts retries it fails. sql_, the cursor and the Browse
// state are set only after a full read, and the open hook runs last.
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

// Comparing sizes first skips SameText for names that cannot match. An exact match is tried before
// the case-insensitive one. Returns -1 when no column matches.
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

// In Edit, a column not yet set reads from the stored row. In Insert, or once set, it reads from
// buffer_, so unset Insert columns read as null.
const DbValue& TQuery::Edited(size_t i) const {
  if (state_ == State::Edit && !changed_.at(i)) return rows_.at(cur_).at(i);
  return buffer_.at(i);
}

TQuery::Row& TQuery::EditRow() {
  if (state_ != State::Edit && state_ != State::Insert)
    throw EDatabaseError("Dataset not in edit or insert mode");
  return buffer_;
}

// Insert always counts as a change. In Edit, setting a column to its stored value counts as none,
// which mirrors the column choice in PostUpdate.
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
  // At end of data there is no row to edit, so Edit starts an insert instead.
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
  // A pending edit or insert is posted first and may throw before the new buffer is made.
  if (state_ == State::Edit || state_ == State::Insert) Post();
  buffer_.assign(Columns().size(), std::monostate{});
  changed_.assign(Columns().size(), false);
  state_ = State::Insert;
}

void TQuery::Cancel() {
  // Only Edit or Insert drop back to Browse. Inactive or Browse queries just have their buffers
  // emptied.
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

// An explicit updateTable_ wins. Otherwise the first name after a standalone FROM is returned,
// with quotes or brackets removed. "SELECT a FROM [My Items] WHERE" gives "My Items", and "SELECT
// a FROM Items" gives "Items".
std::string TQuery::TableName() const {
  if (!updateTable_.empty()) return updateTable_;
  // The first name after a FROM keyword.
  std::string lower = rtl::LowerCase(sql_);
  auto isWord = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
  for (size_t p = lower.find("from"); p != std::string::npos; p = lower.find("from", p + 4)) {
    // Skips "from" inside a longer word such as "fromage" or "datefrom".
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
    // Word characters are tested in the lowered copy, so upper-case names are accepted. If no name
    // follows, as in "FROM (", the scan moves on to the next FROM.
    if (i > s) return sql_.substr(s, i - s);
  }
  throw EDatabaseError("Cannot post: no table to update");
}

// Needs an Id column; only set columns whose value differs are written. With a guard column Name
// changed from "a" to "b", the SQL is "UPDATE t SET Name = ? WHERE Id = ? AND Name IS ? AND NOT
// EXISTS (SELECT 1 FROM t WHERE Name = ? AND Id <> ?)". Its parameters are b, id, a, b, id. A row
// changed elsewhere or a duplicate key both yield zero changes and ERecordChanged.
void TQuery::PostUpdate() {
  int id = FindFieldIndex("Id");
  if (id < 0) throw EDatabaseError("Cannot post: the result has no column Id");
  const Row& orig = rows_.at(cur_);
  std::vector<size_t> cols;
  for (size_t i = 0; i < Columns().size(); ++i)
    if (changed_[i] && buffer_[i] != orig[i]) cols.push_back(i);
  // Nothing differs, so the query leaves Edit without touching the database.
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
    // IS also matches when both values are NULL, where = would not.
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
    // Changes() is read inside the transaction, so it counts this UPDATE.
    applied = db_->Changes() > 0;
  });
  if (!applied) throw ERecordChanged("Record changed by another user");
  // Only on success are buffered values moved into the stored row. posted_ records which columns
  // were written, for UpdateStoredAsHeld.
  for (size_t i : cols) rows_[cur_][i] = std::move(buffer_[i]);
  posted_ = std::move(cols);
  state_ = State::Browse;
}

namespace {

// Whether a column of this declared type stores text as given: text or no
// affinity, by SQLite's rules in their order.
bool KeepsText(const char* declared) {
  // A missing declared type (for example an expression column) counts as empty, meaning no
  // affinity. The INT test comes first, so "POINT" gives false while "VARCHAR(20)" gives true.
  const std::string type = declared ? rtl::UpperCase(declared) : std::string();
  if (type.find("INT") != std::string::npos) return false;
  for (const char* text : {"CHAR", "CLOB", "TEXT", "BLOB"})
    if (type.find(text) != std::string::npos) return true;
  return type.empty();
}

}  // namespace

// True only when every non-null value of the last posted update is text in a column whose declared
// type keeps text. The check uses the current row and the prepared statement for sql_.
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

// No Id column is required here. "INSERT ... SELECT ?" leaves room for a WHERE clause. With Name
// "x" and Qty 2 guarded by Name, the SQL is "INSERT INTO t (Name, Qty) SELECT ?, ? WHERE NOT
// EXISTS (SELECT 1 FROM t WHERE Name = ?)". Its parameters are x, 2, x.
void TQuery::PostInsert() {
  int id = FindFieldIndex("Id");
  const std::string table = QuoteName(TableName());
  std::vector<size_t> cols;
  for (size_t i = 0; i < Columns().size(); ++i)
    if (changed_[i] && !std::holds_alternative<std::monostate>(buffer_[i])) cols.push_back(i);
  std::string sql;
  DbParams params;
  if (cols.empty()) {
    // With no non-null columns set, the table's defaults fill the whole row.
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
  // The stored copy is the buffer plus the new Id. Columns filled by table defaults still read as
  // null here, and the new row becomes current.
  rows_.push_back(buffer_);
  cur_ = rows_.size() - 1;
  state_ = State::Browse;
}

}  // namespace db
