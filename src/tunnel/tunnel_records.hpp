// The tunnel runner's records as they travel to the page: a running tunnel's state and counters,
// and one line of its log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/json_writer.hpp"
#include "lib/record_writers.hpp"

namespace tessaline::tunnel {

struct TunnelInfo {
  std::string id;
  std::string session_id;
  std::string kind;
  std::string listen_addr;
  std::string target;
  std::string state;
  std::optional<std::string> error;
  std::uint32_t conns_total = 0;
  std::uint32_t conns_active = 0;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
};

struct TunnelLogEntry {
  std::string tunnel_id;
  u128 ts_ms = 0;
  std::string level;
  std::string event;
  std::optional<std::string> target;
  std::optional<std::string> peer;
  std::optional<std::string> message;
};

void write_record(std::string& out, const TunnelInfo& r);
void write_record(std::string& out, const TunnelLogEntry& r);

}  // namespace tessaline::tunnel
