// One accepted client of a local or dynamic tunnel, carried by a task of its own: the channel open
// with its time-out and single retry, and the relay between the client socket and the channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "lib/app.hpp"
#include "tunnel/tunnel_registry.hpp"

namespace tessaline::tunnel {

// One of a tunnel's connection slots; given back when the connection's task ends.
struct ConnectionPermit {
  explicit ConnectionPermit(std::shared_ptr<std::atomic<std::uint32_t>> used) : in_use(std::move(used)) {}
  ConnectionPermit(const ConnectionPermit&) = delete;
  ConnectionPermit& operator=(const ConnectionPermit&) = delete;
  ~ConnectionPermit() { in_use->fetch_sub(1); }
  std::shared_ptr<std::atomic<std::uint32_t>> in_use;
};

struct ConnectionContext {
  explicit ConnectionContext(asio::ip::tcp::socket s) : client(std::move(s)) {}
  asio::ip::tcp::socket client;
  asio::ip::tcp::endpoint peer;
  std::unique_ptr<ConnectionPermit> permit;
  App* app = nullptr;
  std::string session_id;
  std::string tunnel_id;
  std::shared_ptr<std::atomic<std::uint32_t>> active_conns;
  TunnelStatus status;
  OneShotReceiver<bool> stop;  // yields (closes) when the tunnel stops
  std::shared_ptr<ssh::SshConnection> conn;
  std::string target_host;  // local forwards only
  std::uint16_t target_port = 0;
  std::string target_text;
};

asio::awaitable<void> local_forward_task(std::unique_ptr<ConnectionContext> ctx);
asio::awaitable<void> dynamic_forward_task(std::unique_ptr<ConnectionContext> ctx);

// A direct-tcpip channel: 10 s per attempt, one retry after 120 ms unless the connection is gone.
asio::awaitable<std::expected<std::shared_ptr<ssh::SshChannel>, std::string>> open_forward_channel(
    ssh::SshConnection& conn, std::string host, std::uint16_t port, std::string originator,
    std::uint16_t originator_port);

// Copies both ways until both sides have ended, an error, or 900 s without data.
asio::awaitable<void> relay_tunnel_streams(asio::ip::tcp::socket& client, ssh::SshChannel& channel);

// TCP_NODELAY and keep-alive (30 s idle, 10 s between probes); failures are ignored.
void tune_tunnel_socket(asio::ip::tcp::socket& s);

// The peer's text: "a.b.c.d:port" or "[v6]:port".
std::string peer_text(const asio::ip::tcp::endpoint& peer);

}  // namespace tessaline::tunnel
