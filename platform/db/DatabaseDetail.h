#pragma once
// What the connection (Database.cpp) and the query (Query.cpp) share: a
// failure raised with the library's words, a prepared statement's one use,
// a column's value, the wait between attempts. Internal to the database layer.

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "platform/db/Database.h"

namespace db::detail {

// Total time a write waits for the database before it gives up.
constexpr int kWriteAttempts = 12;

[[noreturn]] inline void Fail(sqlite3* db, int rc) {
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw EDatabaseError(msg);
}

inline bool IsBusy(int rc) {
  int primary = rc & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

inline std::string QuoteName(std::string_view name) {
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
inline DbValue ColumnValue(sqlite3_stmt* st, int i) {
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

inline void BackOff(int attempt) {
  std::this_thread::sleep_for(std::chrono::milliseconds(5 * (attempt + 1)));
}

}  // namespace db::detail
