// A SOCKS5 client (RFC 1928, with the username/password method of RFC 1929) that opens a tunnel
// through a proxy and reads the proxy's replies byte-exact, so the first byte left on the socket is
// the target's own.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "lib/hook_slot.hpp"
#include "ssh_manager/tcp_connect.hpp"

namespace tessaline::ssh {

inline constexpr std::uint16_t kDefaultSocks5Port = 1080;

struct ProxyCredentials {
  std::string username;
  std::string password;
};

// Awaited once the proxy has opened the tunnel, before the descriptor is handed over. Empty in
// the program; a test waits there until the time limit has passed, the one moment at which the
// limit and a finished exchange meet.
struct Socks5Hooks {
  std::function<asio::awaitable<void>()> after_handshake;
};
HookSlot<Socks5Hooks>& socks5_hooks();

// Runs the SOCKS5 exchange on a socket connected to the proxy; the error is the proxy's own text.
asio::awaitable<std::expected<void, std::string>> socks5_handshake(asio::ip::tcp::socket& socket,
                                                                   const std::string& target_host,
                                                                   std::uint16_t target_port,
                                                                   const std::optional<ProxyCredentials>& credentials);

// The SOCKS5 stream: connect to the proxy and open the tunnel, all within the options' limit (a
// time-out is a ProxyExchange failure); keep-alive when asked, never no-delay.
asio::awaitable<RouteResult<int>> open_socks5_stream(std::string proxy_host, std::uint16_t proxy_port,
                                                     std::string target_host, std::uint16_t target_port,
                                                     std::optional<ProxyCredentials> credentials,
                                                     StreamOptions options);

// The SOCKS5 route: connect to the proxy and open the tunnel, all within `limit`; a descriptor
// with keep-alive set, or the worded failure.
asio::awaitable<std::expected<int, std::string>> open_socks5_route(
    std::string proxy_host, std::uint16_t proxy_port, std::string target_host, std::uint16_t target_port,
    std::optional<ProxyCredentials> credentials = std::nullopt,
    std::chrono::steady_clock::duration limit = kTcpConnectLimit);

}  // namespace tessaline::ssh
