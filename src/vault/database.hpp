// A small owner of one SQLite connection and its prepared statements. Every value reaches SQL
// through a bound parameter; column reads are strict about the stored type, so a value of the
// wrong kind is reported instead of being silently converted.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaline::vault {

template <class T>
using DbResult = std::expected<T, std::string>;

// SQLite's own text for a result code, with the connection's message when there is one.
std::string sqlite_error_text(sqlite3* db, int rc);

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in "?1".
  DbResult<void> bind(int index, std::int64_t v);
  DbResult<void> bind(int index, int v) { return bind(index, static_cast<std::int64_t>(v)); }
  DbResult<void> bind(int index, double v);
  DbResult<void> bind(int index, std::string_view v);
  DbResult<void> bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  DbResult<void> bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  DbResult<void> bind(int index, std::nullopt_t);
  template <class T>
  DbResult<void> bind(int index, const std::optional<T>& v) {
    if (!v) return bind(index, std::nullopt);
    return bind(index, *v);
  }
  // Binds every value in order to ?1, ?2, ...
  template <class... Ts>
  DbResult<void> bind_all(const Ts&... values) {
    int i = 0;
    DbResult<void> r;
    ((r = r ? bind(++i, values) : r), ...);
    return r;
  }

  // One step: true when a row is ready, false when the statement is done.
  DbResult<bool> step();
  // Steps until done (for statements that return no rows).
  DbResult<void> run();
  void reset();

  int column_count() const;
  int column_type(int col) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
  bool column_is_null(int col) const { return column_type(col) == SQLITE_NULL; }
  DbResult<std::int64_t> column_int64(int col) const;
  DbResult<std::string> column_text(int col) const;
  DbResult<std::optional<std::int64_t>> column_opt_int64(int col) const;
  DbResult<std::optional<std::string>> column_opt_text(int col) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  DbResult<void> check_column(int col, int want, const char* want_name) const;
  DbResult<void> bound(int rc);
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // A new, empty in-memory database, opened read-write with URI names and without SQLite's own
  // connection mutex: the profile's connection lock serialises every use.
  static DbResult<Database> open_memory();

  Database() = default;
  explicit Database(sqlite3* db) : db_(db) {}
  Database(Database&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Database& operator=(Database&& o) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs one or more statements without parameters (schema batches, pragmas).
  DbResult<void> exec(std::string_view sql);
  DbResult<Statement> prepare(std::string_view sql);
  // Prepares, binds the values to ?1.. and runs to completion.
  template <class... Ts>
  DbResult<void> execute(std::string_view sql, const Ts&... values) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(values...); !b) return b;
    return st->run();
  }

  std::int64_t last_insert_rowid() const;
  int changes() const;
  std::string last_error() const;
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace tessaline::vault
