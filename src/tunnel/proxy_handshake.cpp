/*
 * Answers the opening bytes of a proxy client and then hands the connection to the relay.
 * proxy_connection reads one byte and dispatches on it. The SOCKS handlers read the rest of the
 * request field by field, ask the upstream to open the destination, and write the granting reply
 * only once that has succeeded, because a client may send its payload as soon as it sees that
 * reply. Host names sent by SOCKS clients pass utf8_fault before they reach the log or the
 * upstream. Failures travel back to the caller as text.
 */
#include "tunnel/proxy_handshake.hpp"

#include <arpa/inet.h>

#include <cstdio>

#include "lib/utf8.hpp"

namespace tessaline::tunnel {

namespace {

constexpr std::size_t kSocks4FieldLimit = 256;
constexpr std::uint8_t kSocks4Granted = 0x5A;
constexpr std::uint8_t kSocks4Rejected = 0x5B;
constexpr std::uint8_t kSocks5Ok = 0x00;
constexpr std::uint8_t kSocks5Refused = 0x05;
constexpr std::uint8_t kSocks5BadCommand = 0x07;
constexpr std::uint8_t kSocks5BadAddressType = 0x08;

std::string hex2(std::uint8_t b) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02x", b);
  return buf;
}

// No padding, unlike hex2: 5 gives "0x5" here and "05" there, where the caller writes the "0x"
// itself.
std::string hex_short(std::uint8_t b) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%x", b);
  return std::string("0x") + buf;
}

std::string dotted(std::string_view four) {
  auto b = [&](int i) { return std::to_string(static_cast<unsigned char>(four[i])); };
  return b(0) + "." + b(1) + "." + b(2) + "." + b(3);
}

// High byte first: 01 BB gives 1 * 256 + 187 = 443. Without the casts a signed BB would extend its
// sign over the high byte.
std::uint16_t be16(std::string_view two) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(two[0]) << 8) | static_cast<unsigned char>(two[1]));
}

// Ten bytes: version, reply code, a reserved zero, address type 1 (IPv4), then a zero address and
// port. The explicit lengths matter, since a string built from the bare literal would stop at its
// first NUL.
std::string socks5_reply(std::uint8_t rep) {
  return std::string("\x05", 1) + char(rep) + std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
}

// Eight bytes in all: the client's own six bytes of port and address are echoed after the code.
std::string socks4_reply(std::uint8_t cd, std::string_view port_and_ip) {
  return std::string("\x00", 1) + char(cd) + std::string(port_and_ip);
}

asio::awaitable<StepResult> socks4(ProxyClient& client, ProxyUpstream& up) {
  // Shared by the user id and the host name, so sending them one byte at a time does not renew the
  // limit. The seven-byte read below runs on a limit of its own.
  const Deadline deadline = std::chrono::steady_clock::now() + kHandshakeLimit;
  auto req = co_await read_handshake_exact(client, 7);
  if (!req) co_return std::unexpected("socks4 read req: " + req.error());
  auto user = co_await read_nul_terminated(client, deadline, kSocks4FieldLimit);
  if (!user) co_return std::unexpected("socks4 read userid: " + user.error());
  // The version is already consumed, so offset 0 is the command, 1 and 2 the port, 3 to 6 the
  // address.
  const std::uint8_t cd = static_cast<std::uint8_t>((*req)[0]);
  const std::string port_ip = req->substr(1, 6);
  if (cd != 0x01) {
    (void)co_await client.write(std::string("\x00\x5B\x00\x00\x00\x00\x00\x00", 8));
    co_return std::unexpected("SOCKS4 command 0x" + hex2(cd) + " not supported (only CONNECT)");
  }
  const std::uint16_t port = be16(port_ip.substr(0, 2));
  const std::string ip = port_ip.substr(2, 4);
  std::string host;
  if (ip[0] == 0 && ip[1] == 0 && ip[2] == 0 && ip[3] != 0) {
    auto name = co_await read_nul_terminated(client, deadline, kSocks4FieldLimit);
    if (!name) co_return std::unexpected("socks4a read host: " + name.error());
    if (auto fault = utf8_fault(*name)) co_return std::unexpected("socks4a host non-utf8: " + *fault);
    host = std::move(*name);
  } else {
    host = dotted(ip);
  }
  const std::string target = host + ":" + std::to_string(port);
  up.log("info", "connect", target, "via SOCKS4");
  auto opened = co_await up.open(host, port);
  if (!opened) {
    (void)co_await client.write(socks4_reply(kSocks4Rejected, port_ip));
    up.log("error", "fail", target, opened.error());
    co_return std::unexpected("direct-tcpip " + host + ":" + std::to_string(port) + " failed: " + opened.error());
  }
  if (auto w = co_await client.write(socks4_reply(kSocks4Granted, port_ip)); !w)
    co_return std::unexpected("socks4 reply: " + w.error());
  co_await up.relay();
  up.log("info", "close", target, std::nullopt);
  co_return StepResult{};
}

asio::awaitable<StepResult> socks5(ProxyClient& client, ProxyUpstream& up) {
  auto count = co_await read_handshake_exact(client, 1);
  if (!count) co_return std::unexpected("read methods cnt: " + count.error());
  // The count is taken as unsigned, so up to 255 method codes are read. A count of zero reads
  // nothing and ends in the refusal below.
  auto methods = co_await read_handshake_exact(client, static_cast<unsigned char>((*count)[0]));
  if (!methods) co_return std::unexpected("read methods: " + methods.error());
  // Code 0 means no authentication and may stand anywhere in the list. The FF reply tells the
  // client that none of its methods is acceptable.
  if (methods->find('\0') == std::string::npos) {
    (void)co_await client.write(std::string("\x05\xFF", 2));
    co_return std::unexpected(std::string("client requires authentication, none supported"));
  }
  if (auto w = co_await client.write(std::string("\x05\x00", 2)); !w)
    co_return std::unexpected("write method ack: " + w.error());
  auto hdr = co_await read_handshake_exact(client, 4);
  if (!hdr) co_return std::unexpected("read req hdr: " + hdr.error());
  const auto ver = static_cast<std::uint8_t>((*hdr)[0]);
  const auto cmd = static_cast<std::uint8_t>((*hdr)[1]);
  const auto atyp = static_cast<std::uint8_t>((*hdr)[3]);
  if (ver != 0x05) co_return std::unexpected("unexpected SOCKS version " + hex_short(ver));
  if (cmd != 0x01) {
    (void)co_await client.write(socks5_reply(kSocks5BadCommand));
    co_return std::unexpected("unsupported SOCKS command " + hex_short(cmd));
  }
  // Checked before any address byte is read, because the type decides how many bytes the address
  // takes.
  if (atyp != 0x01 && atyp != 0x03 && atyp != 0x04) {
    (void)co_await client.write(socks5_reply(kSocks5BadAddressType));
    co_return std::unexpected("unsupported address type " + hex_short(atyp));
  }
  // channel_host is what gets opened, host_text what logs and errors show. They differ only for
  // IPv6: "::1" is opened but "[::1]" is shown, so that the port's colon stands apart.
  std::string host_text, channel_host, how;
  if (atyp == 0x01) {
    auto a = co_await read_handshake_exact(client, 4);
    if (!a) co_return std::unexpected("read v4: " + a.error());
    host_text = channel_host = dotted(*a);
    how = "via SOCKS5 (IPv4)";
  } else if (atyp == 0x03) {
    auto len = co_await read_handshake_exact(client, 1);
    if (!len) co_return std::unexpected("read dom len: " + len.error());
    auto name = co_await read_handshake_exact(client, static_cast<unsigned char>((*len)[0]));
    if (!name) co_return std::unexpected("read dom: " + name.error());
    if (auto fault = utf8_fault(*name)) co_return std::unexpected("non-utf8 host: " + *fault);
    host_text = channel_host = *name;
    how = "via SOCKS5h (hostname)";
  } else {
    auto a = co_await read_handshake_exact(client, 16);
    if (!a) co_return std::unexpected("read v6: " + a.error());
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, a->data(), buf, sizeof buf);
    channel_host = buf;
    host_text = "[" + channel_host + "]";
    how = "via SOCKS5 (IPv6)";
  }
  // The port follows the address, so it can be read only after the address has been consumed in
  // full.
  auto port_bytes = co_await read_handshake_exact(client, 2);
  if (!port_bytes) co_return std::unexpected("read port: " + port_bytes.error());
  const std::uint16_t port = be16(*port_bytes);
  const std::string target = host_text + ":" + std::to_string(port);
  up.log("info", "connect", target, how);
  auto opened = co_await up.open(channel_host, port);
  // The client gets the same refusal code whatever made the open fail; the reason itself goes to
  // the log and the returned error.
  if (!opened) {
    (void)co_await client.write(socks5_reply(kSocks5Refused));
    up.log("error", "fail", target, opened.error());
    co_return std::unexpected("direct-tcpip " + target + " failed: " + opened.error());
  }
  if (auto w = co_await client.write(socks5_reply(kSocks5Ok)); !w)
    co_return std::unexpected("write reply: " + w.error());
  co_await up.relay();
  up.log("info", "close", target, std::nullopt);
  co_return StepResult{};
}

}  // namespace

std::optional<std::string> utf8_fault(std::string_view s) {
  // Moves on by whole sequences, so the reported index is where the faulty one begins: 61 FF fails
  // at index 1. A valid step must have a length of at least 1, or the loop would not end.
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = utf8_step(s.substr(i));
    if (step.kind == Utf8StepKind::Incomplete) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    if (step.kind == Utf8StepKind::Invalid)
      return "invalid utf-8 sequence of " + std::to_string(step.length) + " bytes from index " + std::to_string(i);
    i += step.length;
  }
  return std::nullopt;
}

// The limit starts anew at each call, so it bounds one read and not the handshake as a whole.
// Reads that share a limit take a Deadline instead.
asio::awaitable<IoResult> read_handshake_exact(ProxyClient& client, std::size_t n) {
  co_return co_await client.read_exact(n, std::chrono::steady_clock::now() + kHandshakeLimit, kHandshakeReadTimedOut);
}

asio::awaitable<std::expected<std::uint8_t, std::string>> read_handshake_byte(ProxyClient& client, Deadline deadline) {
  auto r = co_await client.read_exact(1, deadline, kHandshakeTimedOut);
  if (!r) co_return std::unexpected(r.error());
  co_return static_cast<std::uint8_t>((*r)[0]);
}

// Goes byte by byte because the place of the NUL is unknown, and a larger read could swallow bytes
// meant for the relay. An empty field gives an empty string, not an error.
asio::awaitable<IoResult> read_nul_terminated(ProxyClient& client, Deadline deadline, std::size_t limit) {
  std::string kept;
  for (;;) {
    auto b = co_await read_handshake_byte(client, deadline);
    if (!b) co_return std::unexpected(b.error());
    // A full field ends at the next byte, NUL or not: a client that never sends the NUL cannot
    // keep the handshake reading until its time limit.
    if (*b == 0 || kept.size() >= limit) co_return kept;
    kept.push_back(static_cast<char>(*b));
  }
}

asio::awaitable<StepResult> proxy_connection(ProxyClient& client, ProxyUpstream& upstream) {
  const Deadline deadline = std::chrono::steady_clock::now() + kHandshakeLimit;
  auto first = co_await client.read_exact(1, deadline, kHandshakeTimedOut);
  if (!first) {
    // A client that sends nothing in time or just leaves counts as a normal end. The match is by
    // text, so a ProxyClient has to return exactly these strings.
    if (first.error() == kHandshakeTimedOut || first.error() == kEarlyEof) co_return StepResult{};
    co_return std::unexpected("read version: " + first.error());
  }
  const auto v = static_cast<std::uint8_t>((*first)[0]);
  if (v == 0x04) co_return co_await socks4(client, upstream);
  if (v == 0x05) co_return co_await socks5(client, upstream);
  // HTTP methods begin with a capital letter here, which cannot collide with 4 or 5. The byte is
  // already consumed, so it is handed on with the call.
  if (v >= 'A' && v <= 'Z') co_return co_await http_proxy_connection(client, upstream, v);
  co_return std::unexpected("Unknown protocol version 0x" + hex2(v));
}

}  // namespace tessaline::tunnel
