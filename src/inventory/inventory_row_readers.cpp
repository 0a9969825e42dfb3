#include "inventory/inventory_row_readers.hpp"

#include "lib/row_readers.hpp"

namespace tessaline::inventory {

std::vector<std::int32_t> collect_folder_server_ids(sqlite3_stmt* stmt) { return collect_int32_column(stmt); }

}  // namespace tessaline::inventory
