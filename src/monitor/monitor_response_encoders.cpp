#include "monitor/monitor_response_encoders.hpp"

namespace tessaline::monitor {

CommandResult encode_monitor_settings_response(MonitorSettings r) { return encode_record(r); }
CommandResult encode_monitor_list_response(std::vector<MonitorNode> r) { return encode_record_list(r); }

}  // namespace tessaline::monitor
