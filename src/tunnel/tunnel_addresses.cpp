/*
 * Turns address texts into endpoints or host and port pairs, with surrounding space trimmed first.
 * Local bind addresses must be numeric, because they go through inet_pton and end as a ready
 * endpoint. Remote targets and server binds keep their host as text and only have the port
 * checked. The two paths also read ports differently: parse_port_number accepts a leading "+" and
 * any number of leading zeros, while a local bind address takes at most five plain digits.
 */
#include "tunnel/tunnel_addresses.hpp"

#include <arpa/inet.h>

#include <cstring>
#include <optional>

#include "lib/utf8.hpp"

namespace tessaline::tunnel {

namespace {

constexpr std::string_view kBadSocketAddress = "invalid socket address syntax";

// Empty text is refused too, which keeps std::stoul below from throwing on it.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A socket address as IPv4 "a.b.c.d:port" or IPv6 "[addr]:port"; the port plain digits.
std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view s) {
  std::string_view host, port;
  bool v6 = false;
  if (s.starts_with("[")) {
    auto close = s.find(']');
    // The length test comes before the index, so "[::1]" with nothing after it is refused without
    // reading past the end. In "[::1]:80" the bracket closes at 4, giving host "::1" and port
    // "80".
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') return std::nullopt;
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
    v6 = true;
  } else {
    // An IPv6 address without brackets also splits here, but its host part then fails the IPv4
    // parse.
    auto colon = s.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
  }
  // Five digits are at most 99999, so the conversion cannot overflow and the range test below
  // settles the rest.
  if (!all_digits(port) || port.size() > 5) return std::nullopt;
  unsigned long p = std::stoul(std::string(port));
  if (p > 65535) return std::nullopt;
  // inet_pton needs a terminating NUL, which a view does not promise.
  std::string h(host);
  if (v6) {
    in6_addr a6{};
    if (::inet_pton(AF_INET6, h.c_str(), &a6) != 1) return std::nullopt;
    asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), &a6, 16);
    return asio::ip::tcp::endpoint(asio::ip::address_v6(b), static_cast<std::uint16_t>(p));
  }
  in_addr a4{};
  if (::inet_pton(AF_INET, h.c_str(), &a4) != 1) return std::nullopt;
  // inet_pton stores network byte order, while address_v4 takes its integer in host order. The
  // IPv6 bytes above are copied unchanged because address_v6 expects network order.
  return asio::ip::tcp::endpoint(asio::ip::address_v4(ntohl(a4.s_addr)), static_cast<std::uint16_t>(p));
}

}  // namespace

std::expected<std::uint16_t, std::string> parse_port_number(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  std::string_view digits = text.starts_with("+") ? text.substr(1) : text;
  if (!all_digits(digits)) return std::unexpected(std::string("invalid digit found in string"));
  std::uint32_t v = 0;
  for (char c : digits) {
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so v never exceeds 655359 and cannot wrap however long the text is.
    // "65536" fails at its last digit, 6553 * 10 + 6.
    if (v > 65535) return std::unexpected(std::string("number too large to fit in target type"));
  }
  return static_cast<std::uint16_t>(v);
}

std::expected<asio::ip::tcp::endpoint, std::string> parse_bind_address(std::string_view text) {
  std::string_view t = trim_ascii_space(text);
  if (t.empty()) return std::unexpected(std::string("Local address is empty"));
  if (t.find(':') != std::string_view::npos) {
    if (auto ep = parse_socket_address(t)) return *ep;
    return std::unexpected("Invalid bind address " + std::string(t) + ": " + std::string(kBadSocketAddress));
  }
  if (auto ep = parse_socket_address("127.0.0.1:" + std::string(t))) return *ep;
  return std::unexpected("Invalid port " + std::string(t) + ": " + std::string(kBadSocketAddress));
}

std::string address_text(const asio::ip::address& a) { return a.to_string(); }

std::string endpoint_text(const asio::ip::tcp::endpoint& ep) {
  const auto a = ep.address();
  std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  return host + ":" + std::to_string(ep.port());
}

std::expected<HostPort, std::string> parse_remote_target(std::string_view text) {
  std::string_view t = trim_ascii_space(text);
  auto colon = t.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected("Remote target " + std::string(t) + " must be host:port");
  // The port is checked before the host, so ":x" reports a bad port and ":80" an empty host.
  auto port = parse_port_number(t.substr(colon + 1));
  if (!port) return std::unexpected("Invalid port: " + port.error());
  if (colon == 0) return std::unexpected(std::string("Remote host is empty"));
  return HostPort{std::string(t.substr(0, colon)), *port};
}

std::expected<HostPort, std::string> parse_server_bind(std::string_view text) {
  std::string_view t = trim_ascii_space(text);
  HostPort out{"0.0.0.0", 0};
  std::string_view port_text = t;
  if (auto colon = t.rfind(':'); colon != std::string_view::npos) {
    out.host = std::string(t.substr(0, colon));
    port_text = t.substr(colon + 1);
  }
  auto port = parse_port_number(port_text);
  if (!port) return std::unexpected("Invalid server port: " + port.error());
  out.port = *port;
  return out;
}

}  // namespace tessaline::tunnel
