// The address texts of a tunnel spec: the local bind address, the target reached through the
// server, and the server-side bind of a remote forward. Each parser gives the value or the text
// the user sees.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "lib/runtime.hpp"

namespace tessaline::tunnel {

// Decimal digits with one optional leading "+"; failures read "cannot parse integer from empty
// string", "invalid digit found in string" or "number too large to fit in target type".
std::expected<std::uint16_t, std::string> parse_port_number(std::string_view text);

// A local bind address: "port" (the IPv4 loopback) or an IP socket address (IPv6 in brackets);
// host names are not resolved.
std::expected<asio::ip::tcp::endpoint, std::string> parse_bind_address(std::string_view text);

// The standard text of a socket address: "a.b.c.d:port" or "[v6]:port".
std::string endpoint_text(const asio::ip::tcp::endpoint& ep);
// An address without brackets, and the bracketed form an IPv6 peer takes in the log.
std::string address_text(const asio::ip::address& a);

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};

// "host:port", split at the last colon; the host is kept exactly as written.
std::expected<HostPort, std::string> parse_remote_target(std::string_view text);

// The server side of a remote forward: "port" (host "0.0.0.0") or "host:port". The server listens
// on a 16-bit port: a larger number is refused here rather than wrapped by the server.
std::expected<HostPort, std::string> parse_server_bind(std::string_view text);

}  // namespace tessaline::tunnel
