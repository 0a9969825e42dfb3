// The SSH client configuration every interactive connection offers, and the TCP keep-alive set on
// every socket a connection opens.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaline::ssh {

struct ClientConfig {
  std::chrono::seconds keepalive_interval{20};
  // Announced in channel opens where the SSH layer lets us choose (libssh 0.10 keeps its own
  // window and packet sizes; these are recorded for when it does).
  std::uint32_t window_size = 8'388'608;
  std::uint32_t max_packet_size = 65'535;
  std::vector<std::string> kex;
  std::vector<std::string> host_keys;
  std::vector<std::string> ciphers;
  std::vector<std::string> macs;
  std::vector<std::string> compression;
};

ClientConfig ssh_client_config();

// The key-exchange list as handed to libssh: without the two signal names, which libssh adds by
// itself ("ext-info-c" and the strict key-exchange marker).
std::string libssh_kex_list(const ClientConfig& config);
std::string join_names(const std::vector<std::string>& names);

// Keep-alive on, 30 s idle before the first probe, 10 s between probes; failures are ignored.
void apply_tcp_keepalive(int fd);
void apply_tcp_nodelay(int fd);

}  // namespace tessaline::ssh
