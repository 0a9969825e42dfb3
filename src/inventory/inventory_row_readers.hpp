// Readers of the rows of the inventory's fixed queries, over a statement the caller prepared and
// bound (see lib/row_readers.hpp).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <vector>

namespace tessaline::inventory {

// The ids of "SELECT id FROM servers WHERE folder_id=?1": rows whose id is not an INTEGER in the
// signed 32-bit range are left out, and a stepping error ends the list early.
std::vector<std::int32_t> collect_folder_server_ids(sqlite3_stmt* stmt);

}  // namespace tessaline::inventory
