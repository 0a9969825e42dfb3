// A host proposed by the importers (the OpenSSH client configuration and other clients' exports),
// as it travels to the page with a fixed key order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/record_writers.hpp"

namespace tessaline::inventory {

struct SshConfigHost {
  std::string host_alias;
  std::string hostname;
  std::uint16_t port = 22;
  std::string user;
  std::optional<std::string> identity_file;
  std::optional<std::string> proxy_jump;
};

void write_record(std::string& out, const SshConfigHost& r);

}  // namespace tessaline::inventory
