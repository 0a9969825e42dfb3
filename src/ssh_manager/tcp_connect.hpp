// Outgoing TCP for SSH connections: a connect with a time limit, the checked port, and the ways a
// connection attempt reaches its server (direct, SOCKS5, HTTP CONNECT). Each route hands back a
// connected socket descriptor for the SSH layer, with nothing of the server's bytes read from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/runtime.hpp"

namespace tessaline::ssh {

inline constexpr std::chrono::seconds kTcpConnectLimit{10};
// The step name that starts every failure of a connection's own target ("Connection: ...").
inline constexpr std::string_view kConnectLabel = "Connection";

struct NetFailure {
  bool timed_out = false;
  std::string text;  // the operating system's or the proxy's own error text
};

template <class T>
using NetResult = std::expected<T, NetFailure>;

// A TCP port from a stored or typed value; values outside 1..65535 are refused instead of being
// cut to 16 bits (65558 would otherwise become port 22).
std::expected<std::uint16_t, std::string> checked_port(std::int64_t value);

// Resolves `host` and connects, trying each address, within `limit`.
asio::awaitable<NetResult<asio::ip::tcp::socket>> tcp_connect(std::string host, std::uint16_t port,
                                                              std::chrono::steady_clock::duration limit);

// Takes the descriptor out of the socket; the caller owns it.
int release_fd(asio::ip::tcp::socket& socket);

// The direct route: a connected descriptor with no-delay and keep-alive set, or the worded failure
// ("{host}:{port} did not respond within 10 seconds" or the classified connect error).
asio::awaitable<std::expected<int, std::string>> open_direct_route(
    std::string host, std::uint16_t port, std::chrono::steady_clock::duration limit = kTcpConnectLimit);

}  // namespace tessaline::ssh
