/*
 * Turns the rows of a prepared SQLite statement into plain structs. The two next_ readers step the
 * statement themselves and fail at the first column they cannot read, while the backfill reader
 * takes the row already stepped to and turns its key columns into text. Its collector does the
 * stepping and skips a row that gives none. The statement stays the caller's, and its current
 * position is the state the readers share.
 */
#include "sync/sync_row_readers.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "lib/row_readers.hpp"
#include "lib/utf8.hpp"

namespace tessaline::sync {

namespace {

// Shortest text that reads back as the same number, without exponent; whole numbers without ".0".
std::string real_text(double d) {
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d > 0 ? "inf" : "-inf");
  // Fixed notation without a precision is the shortest round-tripping form; the widest double
  // (denormals included) needs well under 400 characters.
  char buf[400];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, p);
}

}  // namespace

std::expected<std::optional<RecentEditRow>, std::string> next_recent_edit(sqlite3_stmt* stmt) {
  auto more = step_row(stmt);
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<RecentEditRow>{};
  RecentEditRow row;
  // The column order must match the query: name, editor, stamp. A NULL is a failure here, so a
  // query has to replace a missing value, as with COALESCE.
  for (int i = 0; i < 3; ++i) {
    auto t = text_column(stmt, i);
    if (!t) return std::unexpected(t.error());
    (i == 0 ? row.name : i == 1 ? row.edited_by : row.updated_at) = std::move(*t);
  }
  return row;
}

std::expected<std::optional<ServerNameRow>, std::string> next_server_name(sqlite3_stmt* stmt) {
  auto more = step_row(stmt);
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<ServerNameRow>{};
  auto uuid = text_column(stmt, 0);
  if (!uuid) return std::unexpected(uuid.error());
  auto name = text_column(stmt, 1);
  if (!name) return std::unexpected(name.error());
  return ServerNameRow{std::move(*uuid), std::move(*name)};
}

std::optional<BackfillRow> read_backfill_row(sqlite3_stmt* stmt, int key_columns) {
  const int count = sqlite3_column_count(stmt);
  if (count < 1 || sqlite3_column_type(stmt, 0) != SQLITE_INTEGER) return std::nullopt;
  BackfillRow row;
  row.key = sqlite3_column_int64(stmt, 0);
  row.values.reserve(static_cast<std::size_t>(key_columns > 0 ? key_columns : 0));
  for (int i = 1; i <= key_columns; ++i) {
    if (i >= count) return std::nullopt;
    // The type is asked before the value is read, because SQLite leaves it undefined once a read
    // has converted the column.
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_NULL:
        row.values.emplace_back(std::nullopt);
        break;
      case SQLITE_INTEGER:
        row.values.emplace_back(std::to_string(sqlite3_column_int64(stmt, i)));
        break;
      case SQLITE_FLOAT:
        // A REAL 5.0 becomes "5", the same text as an INTEGER 5, so the storage class doesn't
        // change what is derived from the value.
        row.values.emplace_back(real_text(sqlite3_column_double(stmt, i)));
        break;
      default:  // TEXT and BLOB
        row.values.emplace_back(lossy_utf8_per_byte(column_bytes(stmt, i)));
        break;
    }
  }
  return row;
}

std::vector<BackfillRow> collect_row_values(sqlite3_stmt* stmt, int key_columns) {
  std::vector<BackfillRow> out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    if (auto row = read_backfill_row(stmt, key_columns)) out.push_back(std::move(*row));
  }
  return out;
}

}  // namespace tessaline::sync
