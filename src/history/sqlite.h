// A thin RAII layer over the SQLite C API: one connection, prepared statements, and SQLite's own
// message as the error text of every failure.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace vellorand::history::sqlite {

// A value bound to a numbered parameter.
using Param = std::variant<std::monostate, std::int64_t, double, std::string>;

// The value, or NULL when there is none.
template <class T>
Param nullable(const std::optional<T>& value) {
  return value ? Param(*value) : Param(std::monostate{});
}
// 1 or 0, or NULL when there is none.
inline Param nullable_flag(std::optional<bool> value) {
  return value ? Param(std::int64_t{*value ? 1 : 0}) : Param(std::monostate{});
}

// "?,?,…" with `count` marks, for an IN list.
inline std::string placeholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

class Connection;

// One prepared statement. Parameters are bound by position (1-based); rows are read with step().
class Statement {
 public:
  Statement(Statement&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  void bind(int index, const Param& value);
  void bind_all(const std::vector<Param>& values);

  // True when a row is ready, false when done; an error carries SQLite's message.
  Result<bool> step();
  // Runs to completion, ignoring rows.
  Result<void> run();
  // Makes the statement ready to run again with new bindings.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  int column_count() const { return sqlite3_column_count(stmt_); }
  int column_type(int col) const { return sqlite3_column_type(stmt_, col); }
  bool is_null(int col) const { return column_type(col) == SQLITE_NULL; }
  std::int64_t column_int(int col) const { return sqlite3_column_int64(stmt_, col); }
  double column_double(int col) const { return sqlite3_column_double(stmt_, col); }
  // The column's bytes as SQLite stores them (no UTF-8 check).
  std::string column_bytes(int col) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  // Opens `filename` with the given SQLITE_OPEN_* flags; the error is SQLite's message.
  static Result<Connection> open(const std::string& filename, int flags);

  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Result<Statement> prepare(std::string_view sql);
  // Runs one or more statements with no parameters.
  Result<void> exec_batch(const std::string& sql);
  // Prepares, binds and runs one statement.
  Result<void> execute(std::string_view sql, const std::vector<Param>& params = {});
  Result<void> set_busy_timeout(int ms);

  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  std::string last_error() const { return sqlite3_errmsg(db_); }
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// Rolls back an open transaction unless it was committed.
class Transaction {
 public:
  explicit Transaction(Connection& db) : db_(db) {}
  ~Transaction() {
    if (open_) (void)db_.exec_batch("ROLLBACK");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Result<void> begin() {
    auto begun = db_.exec_batch("BEGIN IMMEDIATE");
    open_ = begun.ok();
    return begun;
  }
  Result<void> commit() {
    auto done = db_.exec_batch("COMMIT");
    if (done.ok()) open_ = false;
    return done;
  }

 private:
  Connection& db_;
  bool open_ = false;
};

}  // namespace vellorand::history::sqlite
