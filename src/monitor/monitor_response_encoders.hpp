// The monitor's command answers (see lib/response_encoders.hpp).
#pragma once

#include <vector>

#include "lib/response_encoders.hpp"
#include "monitor/monitor_records.hpp"

namespace tessaline::monitor {

CommandResult encode_monitor_settings_response(MonitorSettings r);
CommandResult encode_monitor_list_response(std::vector<MonitorNode> r);

}  // namespace tessaline::monitor
