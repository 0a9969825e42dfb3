#include "inventory/inventory_response_encoders.hpp"

namespace tessaline::inventory {

CommandResult encode_ssh_hosts_response(std::vector<SshConfigHost> r) { return encode_record_list(r); }

}  // namespace tessaline::inventory
