// The proxy protocols of a dynamic tunnel's port: the first byte picks SOCKS4 (with SOCKS4a host
// names), SOCKS5 (CONNECT, no authentication) or a plain HTTP proxy. The protocol logic talks to
// the client and to the far side through two small interfaces, so the same code serves a real
// socket and an SSH channel, and a recorded exchange in tests and the fuzz target.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/runtime.hpp"
#include "tunnel/tunnel_addresses.hpp"

namespace tessaline::tunnel {

struct ConnectionContext;

using Deadline = std::chrono::steady_clock::time_point;
using IoResult = std::expected<std::string, std::string>;
using StepResult = std::expected<void, std::string>;

inline constexpr auto kHandshakeLimit = std::chrono::seconds(30);
inline constexpr std::string_view kHandshakeReadTimedOut = "handshake read timed out";
inline constexpr std::string_view kHandshakeTimedOut = "handshake timed out";
inline constexpr std::string_view kEarlyEof = "early eof";

// The client side. Reads never read ahead: what the client sends after its request stays unread
// for the relay.
class ProxyClient {
 public:
  virtual ~ProxyClient() = default;
  // Exactly `n` bytes; "early eof" when the client closes first, `timeout_text` once the deadline
  // has passed, else the system's text.
  virtual asio::awaitable<IoResult> read_exact(std::size_t n, Deadline deadline, std::string_view timeout_text) = 0;
  virtual asio::awaitable<StepResult> write(std::string bytes) = 0;
};

// The far side, reached through a direct-tcpip channel, and the tunnel's log.
class ProxyUpstream {
 public:
  virtual ~ProxyUpstream() = default;
  virtual asio::awaitable<StepResult> open(std::string host, std::uint16_t port) = 0;
  virtual asio::awaitable<StepResult> send(std::string bytes) = 0;
  // Relays the client and the opened channel until both have ended.
  virtual asio::awaitable<void> relay() = 0;
  virtual std::string peer() const = 0;
  virtual void log(std::string_view level, std::string_view event, std::optional<std::string> target,
                   std::optional<std::string> message) = 0;
};

// One client from its first byte to its end; success or the error text for the tunnel's log.
asio::awaitable<StepResult> proxy_connection(ProxyClient& client, ProxyUpstream& upstream);
// An HTTP client whose first request-line byte has been read already.
asio::awaitable<StepResult> http_proxy_connection(ProxyClient& client, ProxyUpstream& upstream, std::uint8_t first);

// The real client: the accepted socket of `ctx`, channels of its session.
asio::awaitable<StepResult> serve_proxy_client(ConnectionContext& ctx);

asio::awaitable<IoResult> read_handshake_exact(ProxyClient& client, std::size_t n);
asio::awaitable<std::expected<std::uint8_t, std::string>> read_handshake_byte(ProxyClient& client, Deadline deadline);
// Bytes up to a NUL (consumed, not kept), at most `limit` of them kept. A longer field is read to
// its NUL all the same, so nothing of it is left for the far side.
asio::awaitable<IoResult> read_nul_terminated(ProxyClient& client, Deadline deadline, std::size_t limit);
// One line up to CR LF (removed); "http line too long" when more than `limit` bytes are kept.
asio::awaitable<IoResult> read_http_line(ProxyClient& client, Deadline deadline, std::size_t limit);

// The decoder's description of the first UTF-8 fault, or none for valid text.
std::optional<std::string> utf8_fault(std::string_view bytes);

// A CONNECT target: "host:port" or "[v6]:port", trimmed.
std::optional<HostPort> parse_host_port(std::string_view text);

struct AbsoluteUri {
  std::string host;
  std::uint16_t port = 0;
  std::string path;
};
// An absolute http:// request target. Anything else, https:// included (a TLS client asks with
// CONNECT; a plain request sent on to port 443 would only meet a TLS server), is none.
std::optional<AbsoluteUri> split_absolute_uri(std::string_view text);

// The header block to send on: hop-by-hop and proxy headers left out, "Connection: close" in
// place of every Connection header or appended when there was none.
std::string strip_hop_headers(std::string_view block);

// The 400 answer that explains the request form the proxy expects.
extern const std::string_view kExplanatoryBadRequest;

}  // namespace tessaline::tunnel
