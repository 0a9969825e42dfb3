// The records a connection is started from that travel as JSON: the forwarding table a session
// keeps (stored with a saved server, restarted after a reconnect) and the details typed in for a
// quick connection. Plain values, so the reading rules and the fuzz target can include them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/record_writers.hpp"

namespace tessaline::ssh {

// One port forward: type "L", "R" or "D".
struct TunnelSpec {
  std::string type;
  std::string local;
  std::string remote;
};

// Connection details typed in for a quick connection.
struct QuickAuth {
  std::string host;
  std::int32_t port = 0;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::optional<std::string> passphrase;
};

void write_record(std::string& out, const TunnelSpec& r);

}  // namespace tessaline::ssh
