// Column and row steps for the readers of fixed queries, over a statement the caller prepared and
// bound. They take plain SQLite handles so any owner of the connection can use them; the readers
// of each subsystem's own queries are built from them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

// The column's bytes as SQLite holds them (empty for NULL); valid until the statement moves on.
std::string_view column_bytes(sqlite3_stmt* stmt, int i);

// Column 0 of every row as a signed 32-bit id; rows whose column 0 is not an INTEGER in range are
// left out, and a stepping error ends the list early.
std::vector<std::int32_t> collect_int32_column(sqlite3_stmt* stmt);

// The column as text, or a failure for an index past the end, a column that is not TEXT or text
// that is not valid UTF-8.
std::expected<std::string, std::string> text_column(sqlite3_stmt* stmt, int i);

// Steps once: true with a row, false at the end, or the stepping failure.
std::expected<bool, std::string> step_row(sqlite3_stmt* stmt);

}  // namespace tessaline
