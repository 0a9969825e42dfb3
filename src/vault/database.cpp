/*
 * Wraps SQLite's C interface so that connections and statements have one owner each and failures
 * come back as text in a DbResult. Database opens the in-memory connection and compiles SQL into a
 * Statement, which is then bound, stepped and read column by column. The Statement borrows the
 * connection pointer to word its errors, while the Database is what closes it. Typed reads go
 * through one check of index and stored type before a value is fetched.
 */
#include "vault/database.hpp"

#include <cstring>

namespace tessaline::vault {

namespace {

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

// The connection's message is preferred because it names details the generic text lacks, such as
// the column behind a failed constraint. It describes the latest call on the connection, so it has
// to be read before another call replaces it.
std::string sqlite_error_text(sqlite3* db, int rc) {
  std::string text = sqlite3_errstr(rc);
  if (db) {
    const char* msg = sqlite3_errmsg(db);
    if (msg && std::strcmp(msg, text.c_str()) != 0) return msg;
  }
  return text;
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // The statement held so far is finalized before its pointer is overwritten, or it would leak;
    // the self-assignment test keeps this from destroying the statement being kept.
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = std::exchange(o.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

DbResult<void> Statement::bound(int rc) {
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error_text(db_, rc));
  return {};
}

DbResult<void> Statement::bind(int index, std::int64_t v) { return bound(sqlite3_bind_int64(stmt_, index, v)); }
DbResult<void> Statement::bind(int index, double v) { return bound(sqlite3_bind_double(stmt_, index, v)); }
DbResult<void> Statement::bind(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
  // away before the statement is stepped.
  return bound(sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
DbResult<void> Statement::bind(int index, std::nullopt_t) { return bound(sqlite3_bind_null(stmt_, index)); }

DbResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(sqlite_error_text(db_, rc));
}

DbResult<void> Statement::run() {
  while (true) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    // Rows are stepped past and dropped, so a statement that does return some still runs to its
    // end.
    if (!*r) return {};
  }
}

void Statement::reset() {
  // SQLite refuses new bindings on a stepped statement until it is reset. A reset alone keeps the
  // old values, so they are cleared too and a parameter left unbound next time is NULL.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }

// Has to run before the typed reads, because SQLite's column functions convert silently. Text '22'
// in column 1, named port, read as an integer gives "Invalid column type Text at index: 1, name:
// port (expected Integer)".
DbResult<void> Statement::check_column(int col, int want, const char* want_name) const {
  if (col < 0 || col >= column_count()) return std::unexpected("Invalid column index: " + std::to_string(col));
  int t = column_type(col);
  if (t != want) {
    const char* name = sqlite3_column_name(stmt_, col);
    return std::unexpected(std::string("Invalid column type ") + type_name(t) + " at index: " + std::to_string(col) +
                           ", name: " + (name ? name : "") + " (expected " + want_name + ")");
  }
  return {};
}

DbResult<std::int64_t> Statement::column_int64(int col) const {
  if (auto c = check_column(col, SQLITE_INTEGER, "Integer"); !c) return std::unexpected(c.error());
  return sqlite3_column_int64(stmt_, col);
}

DbResult<std::string> Statement::column_text(int col) const {
  if (auto c = check_column(col, SQLITE_TEXT, "Text"); !c) return std::unexpected(c.error());
  const auto* p = sqlite3_column_text(stmt_, col);
  // Asked for after the text call, so the count is that of the UTF-8 form; using it keeps embedded
  // zero bytes.
  int n = sqlite3_column_bytes(stmt_, col);
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

DbResult<std::optional<std::int64_t>> Statement::column_opt_int64(int col) const {
  // Only a NULL in an existing column becomes an empty optional; a bad index falls through to the
  // strict read, which reports it.
  if (col >= 0 && col < column_count() && column_is_null(col)) return std::optional<std::int64_t>{};
  auto v = column_int64(col);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>(*v);
}

DbResult<std::optional<std::string>> Statement::column_opt_text(int col) const {
  if (col >= 0 && col < column_count() && column_is_null(col)) return std::optional<std::string>{};
  auto v = column_text(col);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::string>(std::move(*v));
}

DbResult<Database> Database::open_memory() {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(":memory:", &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = sqlite_error_text(db, rc);
    // A failed open can still leave a handle that must be closed, after its message has been
    // copied out.
    if (db) sqlite3_close_v2(db);
    return std::unexpected(text);
  }
  // A database held only in memory keeps its temporary tables and sorts there too: left to the
  // default, a large sort (the server list with its password column) spills in clear to a file
  // under /var/tmp.
  rc = sqlite3_exec(db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = sqlite_error_text(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(text);
  }
  return Database(db);
}

Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    // With sqlite3_close_v2, a connection that still has unfinalized statements is released only
    // once the last of them is finalized.
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

Database::~Database() {
  if (db_) sqlite3_close_v2(db_);
}

DbResult<void> Database::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view does not promise.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // Copied before the free, since SQLite allocated the message; freeing a null pointer does
    // nothing.
    std::string msg = err ? err : sqlite_error_text(db_, rc);
    sqlite3_free(err);
    return std::unexpected(msg);
  }
  return {};
}

DbResult<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  // Only the first statement in the text is compiled, as the tail pointer is not asked for.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    if (st) sqlite3_finalize(st);
    return std::unexpected(sqlite_error_text(db_, rc));
  }
  return Statement(db_, st);
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Database::changes() const { return sqlite3_changes(db_); }
std::string Database::last_error() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }

}  // namespace tessaline::vault
