#include "inventory/inventory_records.hpp"

namespace tessaline::inventory {

void write_record(std::string& out, const SshConfigHost& r) {
  JsonObjectWriter(out)
      .str("host_alias", r.host_alias)
      .str("hostname", r.hostname)
      .uint("port", r.port)
      .str("user", r.user)
      .opt_str("identity_file", r.identity_file)
      .opt_str("proxy_jump", r.proxy_jump)
      .end();
}

}  // namespace tessaline::inventory
