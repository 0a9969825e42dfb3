// Readers of the rows of the monitor's fixed queries, over a statement the caller prepared and
// bound (see lib/row_readers.hpp).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <vector>

namespace tessaline::monitor {

// The ids of "SELECT node_id FROM monitor_configs": rows whose id is not an INTEGER in the signed
// 32-bit range are left out, and a stepping error ends the list early.
std::vector<std::int32_t> collect_monitored_node_ids(sqlite3_stmt* stmt);

}  // namespace tessaline::monitor
