/*
 * Wraps SQLite's C handles in owning objects and turns its return codes into Result errors.
 * Connection::execute shows the whole path: prepare, bind by position, step until done, finalize
 * on leaving scope. A statement keeps the raw connection pointer for error texts, so the
 * connection must outlive it.
 */
#include "history/sqlite.h"

namespace vellorand::history::sqlite {

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

void Statement::bind(int index, const Param& value) {
  // Binding can only fail for an index out of range, which is a programming error caught by tests.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          sqlite3_bind_null(stmt_, index);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          sqlite3_bind_int64(stmt_, index, v);
        } else if constexpr (std::is_same_v<T, double>) {
          sqlite3_bind_double(stmt_, index, v);
        } else {
          // SQLITE_TRANSIENT makes SQLite copy the text, so the value may be gone before the first
          // step.
          sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
      },
      value);
}

void Statement::bind_all(const std::vector<Param>& values) {
  // SQLite numbers parameters from 1: values[0] goes to ?1.
  for (std::size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Err{sqlite3_errmsg(db_)};
}

Result<void> Statement::run() {
  for (;;) {
    // Rows the statement yields are discarded.
    auto row = step();
    if (!row.ok()) return Err{row.error()};
    if (!*row) return {};
  }
}

std::string Statement::column_bytes(int col) const {
  // Order matters: column_text may convert the value, and column_bytes then gives the length of
  // that converted text.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  const int size = sqlite3_column_bytes(stmt_, col);
  return data == nullptr ? std::string() : std::string(data, static_cast<std::size_t>(size));
}

Result<Connection> Connection::open(const std::string& filename, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(filename.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed; the
    // text is copied first.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return Err{std::move(message)};
  }
  return Connection(db);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close(db_);
    // Leaves `other` null, so its destructor closes nothing.
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  // Statements are owned by their callers and finalized before the connection goes.
  if (db_ != nullptr) sqlite3_close(db_);
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed because a string_view need not end in a NUL.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Err{sqlite3_errmsg(db_)};
  }
  return Statement(db_, stmt);
}

Result<void> Connection::exec_batch(const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
  // sqlite3_exec allocates the message, so it is copied and then released with sqlite3_free.
  sqlite3_free(message);
  return Err{std::move(text)};
}

Result<void> Connection::execute(std::string_view sql, const std::vector<Param>& params) {
  auto stmt = prepare(sql);
  if (!stmt.ok()) return Err{stmt.error()};
  stmt->bind_all(params);
  return stmt->run();
}

Result<void> Connection::set_busy_timeout(int ms) {
  if (sqlite3_busy_timeout(db_, ms) != SQLITE_OK) return Err{sqlite3_errmsg(db_)};
  return {};
}

}  // namespace vellorand::history::sqlite
