// Outgoing TCP for SSH connections: a connect with a time limit, the checked port, and the ways a
// connection attempt reaches its server (direct, SOCKS5, HTTP CONNECT). Each route hands back a
// connected socket descriptor for the SSH layer, with nothing of the server's bytes read from it.
//
// Every route comes in two layers: the stream step (`open_*_stream`), which reports which step
// failed and leaves the wording to its caller, and the interactive session's worded route
// (`open_*_route`, worded by session_route_failure). The monitor words the same stream steps with
// its own texts.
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

// The text of a descriptor that could not be taken out of its socket.
inline constexpr const char* kHandoverFailed = "socket handover failed";

struct NetFailure {
  bool timed_out = false;
  std::string text;  // the operating system's or the proxy's own error text
};

template <class T>
using NetResult = std::expected<T, NetFailure>;

// A TCP port from a stored or typed value; values outside 1..65535 are refused instead of being
// cut to 16 bits (65558 would otherwise become port 22).
std::expected<std::uint16_t, std::string> checked_port(std::int64_t value);

// Which step of a route failed; the caller words it, since each kind of connection has its own
// texts for the same failure.
enum class RouteStep {
  Connect,        // the TCP connection to the target or to the proxy
  ProxyExchange,  // the proxy's own exchange (for SOCKS5 also its TCP connect: one limit covers both)
  Handover,       // the descriptor could not be taken out of the socket
};

struct RouteFailure {
  RouteStep step = RouteStep::Connect;
  bool timed_out = false;
  std::string text;  // the operating system's or the proxy's own error text
};

template <class T>
using RouteResult = std::expected<T, RouteFailure>;

// One leg of a route as open_route takes it: to the target directly or through one proxy.
struct RouteLeg {
  enum class Kind { Direct, Socks5, Http } kind = Kind::Direct;
  std::string proxy_host;  // empty on the direct leg
  std::uint16_t proxy_port = 0;
  std::string target_host;
  std::uint16_t target_port = 0;
};

// The interactive session's text for a failed leg: "{host}:{port} did not respond within 10
// seconds", "SOCKS5 proxy {proxy} did not respond in time", "HTTP proxy {proxy} did not respond in
// time", "HTTP CONNECT tunnel to {target} timed out", or the classified error of the step.
std::string session_route_failure(const RouteLeg& leg, const RouteFailure& failure);

// How one caller's streams are made: the limit of each step, and whether TCP keep-alive is set on
// the socket (the interactive sessions keep idle connections up; the monitor lets them go).
struct StreamOptions {
  std::chrono::steady_clock::duration limit = kTcpConnectLimit;
  bool keepalive = true;
};

// Resolves `host` and connects, trying each address, within `limit`.
asio::awaitable<NetResult<asio::ip::tcp::socket>> tcp_connect(std::string host, std::uint16_t port,
                                                              std::chrono::steady_clock::duration limit);

// Takes the descriptor out of the socket; the caller owns it.
int release_fd(asio::ip::tcp::socket& socket);

// The direct stream: a connected descriptor with no-delay set (and keep-alive when asked).
asio::awaitable<RouteResult<int>> open_tcp_stream(std::string host, std::uint16_t port, StreamOptions options);

// The direct route: a connected descriptor with no-delay and keep-alive set, or the worded failure
// ("{host}:{port} did not respond within 10 seconds" or the classified connect error).
asio::awaitable<std::expected<int, std::string>> open_direct_route(
    std::string host, std::uint16_t port, std::chrono::steady_clock::duration limit = kTcpConnectLimit);

}  // namespace tessaline::ssh
