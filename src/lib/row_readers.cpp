#include "lib/row_readers.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "lib/utf8.hpp"

namespace tessaline {

namespace {

std::string_view column_bytes(sqlite3_stmt* stmt, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(stmt, i));
  int n = sqlite3_column_bytes(stmt, i);
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

// Shortest text that reads back as the same number, without exponent; whole numbers without ".0".
std::string real_text(double d) {
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d > 0 ? "inf" : "-inf");
  // Fixed notation without a precision is the shortest round-tripping form; the widest double
  // (denormals included) needs well under 400 characters.
  char buf[400];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, p);
}

std::vector<std::int32_t> collect_i32_column(sqlite3_stmt* stmt) {
  std::vector<std::int32_t> out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    if (sqlite3_column_type(stmt, 0) != SQLITE_INTEGER) continue;
    sqlite3_int64 v = sqlite3_column_int64(stmt, 0);
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) continue;
    out.push_back(static_cast<std::int32_t>(v));
  }
  return out;
}

std::expected<std::string, std::string> text_column(sqlite3_stmt* stmt, int i) {
  if (i >= sqlite3_column_count(stmt)) return std::unexpected("column index " + std::to_string(i) + " out of range");
  int type = sqlite3_column_type(stmt, i);
  if (type != SQLITE_TEXT) {
    const char* names[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
    return std::unexpected("Invalid column type " + std::string(type >= 1 && type <= 5 ? names[type] : "?") +
                           " at index: " + std::to_string(i) + ", name: " + sqlite3_column_name(stmt, i));
  }
  auto bytes = column_bytes(stmt, i);
  if (!is_valid_utf8(bytes)) return std::unexpected("invalid UTF-8 text at index: " + std::to_string(i));
  return std::string(bytes);
}

// Steps once: true with a row, false at the end, or the stepping failure.
std::expected<bool, std::string> step_row(sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  sqlite3* db = sqlite3_db_handle(stmt);
  return std::unexpected(std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

}  // namespace

std::vector<std::int32_t> collect_folder_server_ids(sqlite3_stmt* stmt) { return collect_i32_column(stmt); }
std::vector<std::int32_t> collect_monitored_node_ids(sqlite3_stmt* stmt) { return collect_i32_column(stmt); }

std::expected<std::optional<RecentEditRow>, std::string> next_recent_edit(sqlite3_stmt* stmt) {
  auto more = step_row(stmt);
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<RecentEditRow>{};
  RecentEditRow row;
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
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_NULL:
        row.values.emplace_back(std::nullopt);
        break;
      case SQLITE_INTEGER:
        row.values.emplace_back(std::to_string(sqlite3_column_int64(stmt, i)));
        break;
      case SQLITE_FLOAT:
        row.values.emplace_back(real_text(sqlite3_column_double(stmt, i)));
        break;
      default:  // TEXT and BLOB
        row.values.emplace_back(lossy_utf8(column_bytes(stmt, i)));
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

}  // namespace tessaline
