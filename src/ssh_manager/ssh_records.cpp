/*
 * Writes a forward as a JSON object under the keys its reader accepts.
 */
#include "ssh_manager/ssh_records.hpp"

namespace tessaline::ssh {

void write_record(std::string& out, const TunnelSpec& r) {
  JsonObjectWriter(out).str("type", r.type).str("local", r.local).str("remote", r.remote).end();
}

}  // namespace tessaline::ssh
