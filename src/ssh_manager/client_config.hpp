// The SSH client configurations (the one every interactive connection offers, and the library's
// own defaults), and the TCP keep-alive set on the sockets of interactive connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaline::ssh {

// An empty algorithm list leaves the library's own list in place; a keep-alive interval of zero
// sends none. libssh keeps only the names it was built with, so a method a build lacks is simply
// not offered.
struct ClientConfig {
  std::chrono::seconds keepalive_interval{20};
  // The receive window of every channel. libssh 0.10 announces its own small window in a channel
  // open; the connection grows it to this size with its first read. Zero: the library's own.
  std::uint32_t window_size = 8'388'608;
  // Not announced: libssh 0.10 keeps its own packet size; recorded for when it lets us choose.
  std::uint32_t max_packet_size = 65'535;
  std::vector<std::string> kex;
  std::vector<std::string> host_keys;
  std::vector<std::string> ciphers;
  std::vector<std::string> macs;
  std::vector<std::string> compression;
};

ClientConfig ssh_client_config();
// The SSH library's defaults throughout: its algorithm lists, window and packet sizes, and no
// keep-alive of ours (for connections that are let go when idle).
ClientConfig library_client_config();

// The key-exchange list as handed to libssh: without the two signal names, which libssh adds by
// itself ("ext-info-c" and the strict key-exchange marker).
std::string libssh_kex_list(const ClientConfig& config);
std::string join_names(const std::vector<std::string>& names);

// Keep-alive on, 30 s idle before the first probe, 10 s between probes; failures are ignored.
void apply_tcp_keepalive(int fd);
void apply_tcp_nodelay(int fd);

}  // namespace tessaline::ssh
