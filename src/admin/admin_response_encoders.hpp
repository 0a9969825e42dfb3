// The administration tools' command answers (see lib/response_encoders.hpp).
#pragma once

#include "admin/admin_records.hpp"
#include "lib/response_encoders.hpp"

namespace tessaline::admin {

CommandResult serialize_probe_result(ProbeResult r);
CommandResult serialize_command_result(RemoteCommandResult r);

}  // namespace tessaline::admin
