// The tunnel runner's command answers (see lib/response_encoders.hpp).
#pragma once

#include <vector>

#include "lib/response_encoders.hpp"
#include "tunnel/tunnel_records.hpp"

namespace tessaline::tunnel {

CommandResult encode_tunnel_list_response(std::vector<TunnelInfo> r);

}  // namespace tessaline::tunnel
