/*
 * Steps prepared SQLite statements and turns the current row's columns into C++ values, with
 * failures returned as text. A caller of step_row reads columns only after it answers true, while
 * collect_int32_column does its own stepping.
 */
#include "lib/row_readers.hpp"

#include <limits>

#include "lib/utf8.hpp"

namespace tessaline {

std::string_view column_bytes(sqlite3_stmt* stmt, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(stmt, i));
  // The length is asked after the pointer, because fetching the value may convert it and change
  // its size.
  int n = sqlite3_column_bytes(stmt, i);
  // SQLite also gives a null pointer for a zero-length BLOB, so that and NULL both become the
  // empty view.
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

std::vector<std::int32_t> collect_int32_column(sqlite3_stmt* stmt) {
  std::vector<std::int32_t> out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    if (sqlite3_column_type(stmt, 0) != SQLITE_INTEGER) continue;
    sqlite3_int64 v = sqlite3_column_int64(stmt, 0);
    // Compared in 64 bits before narrowing: 2147483648 is skipped instead of wrapping to a
    // negative id.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) continue;
    out.push_back(static_cast<std::int32_t>(v));
  }
  return out;
}

std::expected<std::string, std::string> text_column(sqlite3_stmt* stmt, int i) {
  if (i >= sqlite3_column_count(stmt)) return std::unexpected("column index " + std::to_string(i) + " out of range");
  int type = sqlite3_column_type(stmt, i);
  // Checked before the bytes are fetched, since SQLite would otherwise convert an INTEGER 5 to the
  // text "5".
  if (type != SQLITE_TEXT) {
    // Indexed by SQLite's type codes 1 to 5; slot 0 is only filler.
    const char* names[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
    return std::unexpected("Invalid column type " + std::string(type >= 1 && type <= 5 ? names[type] : "?") +
                           " at index: " + std::to_string(i) + ", name: " + sqlite3_column_name(stmt, i));
  }
  auto bytes = column_bytes(stmt, i);
  if (!is_valid_utf8(bytes)) return std::unexpected("invalid UTF-8 text at index: " + std::to_string(i));
  return std::string(bytes);
}

std::expected<bool, std::string> step_row(sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  sqlite3* db = sqlite3_db_handle(stmt);
  return std::unexpected(std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

}  // namespace tessaline
