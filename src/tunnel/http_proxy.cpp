// The HTTP proxy of a dynamic tunnel's port: CONNECT opens a raw tunnel; any other method with an
// absolute http:// URI is sent on in origin form with a cleaned header block. Only the first
// request of a connection is read; the rest is relayed as it comes.
#include "lib/utf8.hpp"
#include "tunnel/proxy_handshake.hpp"

namespace tessaline::tunnel {

namespace {

// Limits in bytes, so that a client cannot make the proxy buffer without end. The two header
// limits apply to a single line as well as to the sum of the lines with their CRLFs.
constexpr std::size_t kRequestLineLimit = 8192;
constexpr std::size_t kConnectHeadersLimit = 16384;
constexpr std::size_t kForwardHeadersLimit = 65536;
constexpr std::string_view kHeadersTooLong = "http headers too long";
constexpr std::string_view kPlainBadRequest = "HTTP/1.1 400 Bad Request\r\n\r\n";
constexpr std::string_view kConnectEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";
constexpr std::string_view kConnectBadGateway = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
constexpr std::string_view kForwardBadGateway = "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\n\r\n";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[i]) != lower(prefix[i])) return false;
  return true;
}

std::optional<std::uint16_t> port_of(std::string_view s) {
  auto p = parse_port_number(s);
  if (!p) return std::nullopt;
  return *p;
}

// The request line split at single blanks into at most three pieces.
std::vector<std::string> split_request_line(const std::string& line) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (pieces.size() < 2) {
    auto blank = line.find(' ', at);
    if (blank == std::string::npos) break;
    pieces.push_back(line.substr(at, blank - at));
    at = blank + 1;
  }
  pieces.push_back(line.substr(at));
  return pieces;
}

asio::awaitable<StepResult> serve_connect(ProxyClient& client, ProxyUpstream& up, Deadline deadline,
                                          const std::string& target_arg) {
  std::size_t total = 0;
  // The headers are read and thrown away up to the blank line; otherwise they would be relayed to
  // the target as the first bytes of the tunnel.
  for (;;) {
    auto line = co_await read_http_line(client, deadline, kConnectHeadersLimit);
    if (!line) co_return std::unexpected("http connect headers: " + line.error());
    if (line->empty()) break;
    // The 2 stands for the CRLF that read_http_line took off.
    total += line->size() + 2;
    if (total > kConnectHeadersLimit)
      co_return std::unexpected("http connect headers: " + std::string(kHeadersTooLong));
  }
  auto hp = parse_host_port(target_arg);
  if (!hp) co_return std::unexpected("http connect: bad target " + target_arg);
  const std::string target = hp->host + ":" + std::to_string(hp->port);
  up.log("info", "connect", target, "via HTTP CONNECT");
  // The upstream is opened before the client is answered, because after the 200 the client takes
  // what follows for tunnel data and a 502 could no longer be told to it.
  auto opened = co_await up.open(hp->host, hp->port);
  if (!opened) {
    (void)co_await client.write(std::string(kConnectBadGateway));
    up.log("error", "fail", target, opened.error());
    co_return std::unexpected("direct-tcpip " + target + " failed: " + opened.error());
  }
  if (auto w = co_await client.write(std::string(kConnectEstablished)); !w)
    co_return std::unexpected("http connect reply: " + w.error());
  co_await up.relay();
  up.log("info", "close", target, std::nullopt);
  co_return StepResult{};
}

// Takes the request apart and sends it on in three writes: request line, cleaned headers, blank
// line. A request body is not read here; it is left to the relay.
asio::awaitable<StepResult> serve_forward(ProxyClient& client, ProxyUpstream& up, Deadline deadline,
                                          const std::string& method, const std::string& target_arg) {
  auto uri = split_absolute_uri(target_arg);
  if (!uri) {
    (void)co_await client.write(std::string(kExplanatoryBadRequest));
    co_return std::unexpected("http: unsupported URI form " + target_arg);
  }
  const std::string target = uri->host + ":" + std::to_string(uri->port);
  up.log("info", "connect", target, "via HTTP " + method + " " + uri->path);
  std::string block;
  for (;;) {
    auto line = co_await read_http_line(client, deadline, kForwardHeadersLimit);
    if (!line) co_return std::unexpected("http headers: " + line.error());
    if (line->empty()) break;
    // Checked before the line is added, so the block stays within the limit.
    if (block.size() + line->size() + 2 > kForwardHeadersLimit)
      co_return std::unexpected("http headers: " + std::string(kHeadersTooLong));
    block += *line;
    block += "\r\n";
  }
  std::string headers = strip_hop_headers(block);
  auto opened = co_await up.open(uri->host, uri->port);
  if (!opened) {
    (void)co_await client.write(std::string(kForwardBadGateway));
    up.log("error", "fail", target, opened.error());
    co_return std::unexpected("direct-tcpip " + target + " failed: " + opened.error());
  }
  if (auto w = co_await up.send(method + " " + uri->path + " HTTP/1.1\r\n"); !w)
    co_return std::unexpected("http upstream write req-line: " + w.error());
  if (auto w = co_await up.send(headers); !w) co_return std::unexpected("http upstream write headers: " + w.error());
  // strip_hop_headers leaves out blank lines, so the one that ends the header block has to be sent
  // here.
  if (auto w = co_await up.send("\r\n"); !w) co_return std::unexpected("http upstream write blank: " + w.error());
  co_await up.relay();
  up.log("info", "close", target, std::nullopt);
  co_return StepResult{};
}

}  // namespace

const std::string_view kExplanatoryBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
    "Tessaline HTTP proxy expects an absolute-URI request line (e.g. `GET http://example.com/path HTTP/1.1`).\n";

// Reads byte by byte and takes nothing past the line's LF, so what follows is left for the next
// read or the relay. Only CRLF ends a line; a lone CR or LF stays in the text. The deadline is a
// fixed point in time, so a slow client gains nothing by sending single bytes.
asio::awaitable<IoResult> read_http_line(ProxyClient& client, Deadline deadline, std::size_t limit) {
  std::string line;
  for (;;) {
    auto b = co_await read_handshake_byte(client, deadline);
    if (!b) co_return std::unexpected(b.error());
    if (*b == '\n' && !line.empty() && line.back() == '\r') {
      line.pop_back();
      co_return line;
    }
    line.push_back(static_cast<char>(*b));
    // The CR counts too: with a limit of 8192 a text of 8191 bytes passes and one of 8192 fails.
    if (line.size() > limit) co_return std::unexpected(std::string("http line too long"));
  }
}

// The port is required, with no default. "[::1]:443" gives host "::1" and port 443, "[::1]" gives
// none. Without brackets the last colon separates the port.
std::optional<HostPort> parse_host_port(std::string_view text) {
  std::string_view t = trim_ascii_space(text);
  if (t.starts_with("[")) {
    auto close = t.find(']');
    if (close == std::string_view::npos || close + 1 >= t.size() || t[close + 1] != ':') return std::nullopt;
    auto port = port_of(t.substr(close + 2));
    if (!port) return std::nullopt;
    return HostPort{std::string(t.substr(1, close - 1)), *port};
  }
  auto colon = t.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto port = port_of(t.substr(colon + 1));
  if (!port) return std::nullopt;
  return HostPort{std::string(t.substr(0, colon)), *port};
}

std::optional<AbsoluteUri> split_absolute_uri(std::string_view text) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme;
  for (char c : text.substr(0, sep)) scheme.push_back(lower(c));
  if (scheme != "http") return std::nullopt;
  constexpr std::uint16_t kDefaultPort = 80;
  std::string_view rest = text.substr(sep + 3);
  AbsoluteUri out;
  std::string_view authority = rest;
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    authority = rest.substr(0, slash);
    out.path = std::string(rest.substr(slash));
  } else {
    out.path = "/";
  }
  // User info is cut off before the host is read. The path has been split off by now, so an '@' in
  // it has no effect.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  // A bracketed IPv6 address is handled first, because its own colons would mislead the search for
  // the port below. The host is returned without the brackets.
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (after.empty()) {
      out.port = kDefaultPort;
    } else {
      if (after[0] != ':') return std::nullopt;
      auto port = port_of(after.substr(1));
      if (!port) return std::nullopt;
      out.port = *port;
    }
    return out;
  }
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    if (colon == 0) return std::nullopt;
    auto port = port_of(authority.substr(colon + 1));
    if (!port) return std::nullopt;
    out.host = std::string(authority.substr(0, colon));
    out.port = *port;
    return out;
  }
  if (authority.empty()) return std::nullopt;
  out.host = std::string(authority);
  out.port = kDefaultPort;
  return out;
}

// Returns the header lines with CRLF ends and at least one "Connection: close". Only the first
// request is rewritten, so the server is asked to close after it; a later one would be relayed
// with its absolute URI. "Host: h" and "Keep-Alive: 5" become "Host: h" and "Connection: close".
std::string strip_hop_headers(std::string_view block) {
  // The colon is part of each name, so "te:" doesn't match a header such as "Test:".
  static constexpr std::string_view kDropped[] = {
      "proxy-connection:", "proxy-authenticate:", "proxy-authorization:", "keep-alive:", "te:", "trailers:",
      "upgrade:"};
  std::string out;
  bool had_connection = false;
  std::size_t at = 0;
  while (at <= block.size()) {
    // Splitting at LF alone also separates text behind a lone LF that read_http_line kept, so such
    // a piece is checked against the names like any other line.
    auto lf = block.find('\n', at);
    std::string_view line = block.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    // Without a further LF the position goes past the end, which stops the loop; a block that ends
    // in LF gives one last empty line, skipped below.
    at = lf == std::string_view::npos ? block.size() + 1 : lf + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // An empty line would end the header block early for the server. A line that isn't valid UTF-8
    // is left out.
    if (line.empty() || !is_valid_utf8(line)) continue;
    bool drop = false;
    for (auto name : kDropped) drop = drop || starts_with_nocase(line, name);
    if (drop) continue;
    if (starts_with_nocase(line, "connection:")) {
      had_connection = true;
      out += "Connection: close\r\n";
      continue;
    }
    out += line;
    out += "\r\n";
  }
  if (!had_connection) out += "Connection: close\r\n";
  return out;
}

// The caller has already taken the first byte of the request line, so it is put back in front of
// the rest. One deadline covers the request line and the headers together.
asio::awaitable<StepResult> http_proxy_connection(ProxyClient& client, ProxyUpstream& up, std::uint8_t first) {
  const Deadline deadline = std::chrono::steady_clock::now() + kHandshakeLimit;
  auto rest = co_await read_http_line(client, deadline, kRequestLineLimit);
  if (!rest) co_return std::unexpected("http read req-line: " + rest.error());
  const std::string line = lossy_utf8_per_byte(std::string(1, static_cast<char>(first)) + *rest);
  auto pieces = split_request_line(line);
  if (pieces.size() < 2) {
    (void)co_await client.write(std::string(kPlainBadRequest));
    co_return std::unexpected("http: malformed request line " + line);
  }
  // The method is compared with its case: "connect h:443" goes to serve_forward and is refused
  // there, as its target has no "://".
  if (pieces[0] == "CONNECT") co_return co_await serve_connect(client, up, deadline, pieces[1]);
  co_return co_await serve_forward(client, up, deadline, pieces[0], pieces[1]);
}

}  // namespace tessaline::tunnel
