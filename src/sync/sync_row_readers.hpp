// Readers of the rows of sync's fixed queries (recent edits, server names, the key columns the
// uuid backfill derives from), over a statement the caller prepared and bound. They take plain
// SQLite handles so any owner of the connection can use them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::sync {

struct RecentEditRow {
  std::string name;
  std::string edited_by;
  std::string updated_at;
};
struct ServerNameRow {
  std::string uuid;
  std::string name;
};

// One row per call: the row, none at the end of the rows, or a failure for a column that is not
// valid UTF-8 TEXT (or for a stepping error).
std::expected<std::optional<RecentEditRow>, std::string> next_recent_edit(sqlite3_stmt* stmt);
std::expected<std::optional<ServerNameRow>, std::string> next_server_name(sqlite3_stmt* stmt);

// Column 0 is the row's integer key, columns 1..n the key columns as texts (NULL is none).
struct BackfillRow {
  std::int64_t key = 0;
  std::vector<std::optional<std::string>> values;
};

// The current row, or none when column 0 is not an INTEGER or a column index is past the end.
std::optional<BackfillRow> read_backfill_row(sqlite3_stmt* stmt, int key_columns);
// Steps from the first row; rows that fail are left out, a stepping error ends the list.
std::vector<BackfillRow> collect_row_values(sqlite3_stmt* stmt, int key_columns);

}  // namespace tessaline::sync
