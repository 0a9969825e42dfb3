// An HTTP CONNECT client: asks a proxy for a tunnel and reads its reply header one byte at a time,
// so that nothing past the blank line (the target's first bytes) is taken from the socket.
#pragma once

#include <optional>
#include <string>

#include "ssh_manager/socks5_connector.hpp"
#include "ssh_manager/tcp_connect.hpp"

namespace tessaline::ssh {

inline constexpr std::uint16_t kDefaultHttpProxyPort = 8080;

// Runs the CONNECT exchange on a socket connected to the proxy; the error is the proxy's own text
// (a 407 says that the proxy wants credentials).
asio::awaitable<std::expected<void, std::string>> http_connect_handshake(
    asio::ip::tcp::socket& socket, const std::string& target_host, std::uint16_t target_port,
    const std::optional<ProxyCredentials>& credentials);

// The HTTP proxy stream: connect to the proxy (a Connect failure), then the CONNECT exchange (a
// ProxyExchange failure), each within the options' limit; no-delay, and keep-alive when asked.
asio::awaitable<RouteResult<int>> open_http_stream(std::string proxy_host, std::uint16_t proxy_port,
                                                   std::string target_host, std::uint16_t target_port,
                                                   std::optional<ProxyCredentials> credentials, StreamOptions options);

// The HTTP proxy route: connect to the proxy (limit), then the CONNECT exchange (limit again);
// a descriptor with no-delay and keep-alive set, or the worded failure.
asio::awaitable<std::expected<int, std::string>> open_http_route(
    std::string proxy_host, std::uint16_t proxy_port, std::string target_host, std::uint16_t target_port,
    std::optional<ProxyCredentials> credentials = std::nullopt,
    std::chrono::steady_clock::duration limit = kTcpConnectLimit);

}  // namespace tessaline::ssh
