#include "monitor/monitor_row_readers.hpp"

#include "lib/row_readers.hpp"

namespace tessaline::monitor {

std::vector<std::int32_t> collect_monitored_node_ids(sqlite3_stmt* stmt) { return collect_int32_column(stmt); }

}  // namespace tessaline::monitor
