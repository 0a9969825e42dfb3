#include "admin/admin_response_encoders.hpp"

namespace tessaline::admin {

CommandResult serialize_probe_result(ProbeResult r) { return encode_record(r); }
CommandResult serialize_command_result(RemoteCommandResult r) { return encode_record(r); }

}  // namespace tessaline::admin
