// The importers' answer: the proposed hosts as one JSON list (see lib/response_encoders.hpp).
#pragma once

#include <vector>

#include "inventory/inventory_records.hpp"
#include "lib/response_encoders.hpp"

namespace tessaline::inventory {

CommandResult encode_ssh_hosts_response(std::vector<SshConfigHost> r);

}  // namespace tessaline::inventory
