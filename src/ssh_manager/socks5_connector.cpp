/*
 * Opens a TCP stream to a target through a SOCKS5 proxy and hands it on as a bare descriptor. The
 * route call checks both host names, runs the stream call and turns its failure into worded text.
 * The stream call races connect plus handshake against one time limit and gives up the socket's
 * descriptor only after the exchange has succeeded. The handshake goes in strict order: method
 * offer, password exchange if the proxy picks it, connect request, reply. Each step reads just the
 * bytes it is due, because whatever follows the reply belongs to the tunnel.
 */
#include "ssh_manager/socks5_connector.hpp"

#include <openssl/crypto.h>

#include <array>
#include <vector>

#include "lib/own_strand.hpp"
#include "ssh_manager/client_config.hpp"
#include "ssh_manager/host_name.hpp"
#include "ssh_manager/text_format.hpp"

namespace tessaline::ssh {

namespace {

constexpr std::uint8_t kVersion = 0x05;
constexpr std::uint8_t kMethodNone = 0x00;
constexpr std::uint8_t kMethodPassword = 0x02;
constexpr std::uint8_t kNoAcceptableMethod = 0xFF;
constexpr std::uint8_t kCmdConnect = 0x01;
constexpr std::uint8_t kAtypIpv4 = 0x01;
constexpr std::uint8_t kAtypDomain = 0x03;
constexpr std::uint8_t kAtypIpv6 = 0x04;

// Maps the reply code, the second byte of the proxy's answer to the connect request, to text. It
// is called for non-zero codes; zero means the tunnel is open.
std::string reply_text(std::uint8_t rep) {
  switch (rep) {
    case 0x01:
      return "SOCKS5 proxy: general failure";
    case 0x02:
      return "SOCKS5 proxy: connection not allowed by ruleset";
    case 0x03:
      return "SOCKS5 proxy: network unreachable";
    case 0x04:
      return "SOCKS5 proxy: host unreachable";
    case 0x05:
      return "SOCKS5 proxy: connection refused by the target";
    case 0x06:
      return "SOCKS5 proxy: TTL expired";
    case 0x07:
      return "SOCKS5 proxy: command not supported";
    case 0x08:
      return "SOCKS5 proxy: address type not supported";
    default:
      return format_text("SOCKS5 proxy: unknown reply code {}", rep);
  }
}

// Reads exactly `n` bytes: never more, so nothing of the tunnel's payload is taken.
asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> read_exact(asio::ip::tcp::socket& s,
                                                                                  std::size_t n) {
  std::vector<std::uint8_t> buf(n);
  // async_read completes when the buffer is full or on an error, so `got` needs no check of its
  // own. A proxy that hangs up early shows as eof, which gets a clearer text than the system's.
  auto [ec, got] = co_await asio::async_read(s, asio::buffer(buf), use_tuple);
  if (ec == asio::error::eof)
    co_return std::unexpected(std::string("SOCKS5 proxy closed the connection during the handshake"));
  if (ec) co_return std::unexpected(ec.message());
  co_return buf;
}

// Takes the bytes by value so that the buffer lives in this coroutine's frame for as long as the
// write is suspended.
asio::awaitable<std::expected<void, std::string>> write_all(asio::ip::tcp::socket& s, std::vector<std::uint8_t> data) {
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(data), use_tuple);
  // Wiped before the result is looked at, so a failed write clears the buffer too: it may hold the
  // password.
  OPENSSL_cleanse(data.data(), data.size());
  if (ec) co_return std::unexpected(ec.message());
  co_return std::expected<void, std::string>{};
}

}  // namespace

HookSlot<Socks5Hooks>& socks5_hooks() {
  // A function-local static, built on the first call; later calls get the same slot.
  static HookSlot<Socks5Hooks> slot;
  return slot;
}

asio::awaitable<std::expected<void, std::string>> socks5_handshake(asio::ip::tcp::socket& socket,
                                                                   const std::string& target_host,
                                                                   std::uint16_t target_port,
                                                                   const std::optional<ProxyCredentials>& credentials) {
  if (auto valid = check_host_name(target_host); !valid) co_return std::unexpected(valid.error());
  std::vector<std::uint8_t> greeting{kVersion};
  // The count comes before the methods: with credentials the greeting is 05 02 00 02, without them
  // 05 01 00. Having credentials still leaves the proxy free to ask for none.
  if (credentials) {
    greeting.insert(greeting.end(), {2, kMethodNone, kMethodPassword});
  } else {
    greeting.insert(greeting.end(), {1, kMethodNone});
  }
  if (auto w = co_await write_all(socket, greeting); !w) co_return std::unexpected(w.error());
  auto choice = co_await read_exact(socket, 2);
  if (!choice) co_return std::unexpected(choice.error());
  if ((*choice)[0] != kVersion) co_return std::unexpected(std::string("SOCKS5 proxy sent a reply of another protocol"));
  std::uint8_t method = (*choice)[1];
  // The proxy may only pick what was offered. Refusing the password method when there are no
  // credentials also keeps the dereferences below valid.
  if (method == kNoAcceptableMethod || (method == kMethodPassword && !credentials) ||
      (method != kMethodNone && method != kMethodPassword)) {
    co_return std::unexpected(std::string(credentials ? "SOCKS5 proxy accepts none of our authentication methods"
                                                      : "SOCKS5 proxy requires authentication"));
  }
  if (method == kMethodPassword) {
    // Each length travels in one byte, so 256 would be sent as 0. The check sits here because the
    // lengths do not matter when the proxy asks for no password.
    if (credentials->username.size() > 255 || credentials->password.size() > 255)
      co_return std::unexpected(std::string("SOCKS5 proxy username or password is longer than 255 bytes"));
    // The leading 0x01 is the version of the password exchange, not of SOCKS. User "ab" with
    // password "xyz" gives 01 02 61 62 03 78 79 7A.
    std::vector<std::uint8_t> auth{0x01, static_cast<std::uint8_t>(credentials->username.size())};
    auth.insert(auth.end(), credentials->username.begin(), credentials->username.end());
    auth.push_back(static_cast<std::uint8_t>(credentials->password.size()));
    auth.insert(auth.end(), credentials->password.begin(), credentials->password.end());
    // Moved, not copied, so the storage that write_all wipes is this very buffer.
    if (auto w = co_await write_all(socket, std::move(auth)); !w) co_return std::unexpected(w.error());
    auto status = co_await read_exact(socket, 2);
    if (!status) co_return std::unexpected(status.error());
    if ((*status)[1] != 0x00) co_return std::unexpected(std::string("SOCKS5 proxy rejected the username or password"));
  }

  std::vector<std::uint8_t> req{kVersion, kCmdConnect, 0x00};
  asio::error_code aec;
  // A host that does not parse as an address is no error: it goes to the proxy as a name, and the
  // proxy resolves it.
  auto addr = asio::ip::make_address(target_host, aec);
  if (!aec && addr.is_v4()) {
    req.push_back(kAtypIpv4);
    auto b = addr.to_v4().to_bytes();
    req.insert(req.end(), b.begin(), b.end());
  } else if (!aec && addr.is_v6()) {
    req.push_back(kAtypIpv6);
    auto b = addr.to_v6().to_bytes();
    req.insert(req.end(), b.begin(), b.end());
  } else {
    if (target_host.empty() || target_host.size() > 255)
      co_return std::unexpected(std::string("SOCKS5 target host name must be 1 to 255 bytes long"));
    req.push_back(kAtypDomain);
    req.push_back(static_cast<std::uint8_t>(target_host.size()));
    req.insert(req.end(), target_host.begin(), target_host.end());
  }
  // The port goes high byte first: 1080 is sent as 04 38.
  req.push_back(static_cast<std::uint8_t>(target_port >> 8));
  req.push_back(static_cast<std::uint8_t>(target_port & 0xFF));
  if (auto w = co_await write_all(socket, std::move(req)); !w) co_return std::unexpected(w.error());

  // Version, reply code, a reserved byte and the address type. The length of what follows depends
  // on that type, so it cannot be read in one go.
  auto head = co_await read_exact(socket, 4);
  if (!head) co_return std::unexpected(head.error());
  if ((*head)[0] != kVersion) co_return std::unexpected(std::string("SOCKS5 proxy sent a reply of another protocol"));
  if ((*head)[1] != 0x00) co_return std::unexpected(reply_text((*head)[1]));
  std::size_t rest = 0;
  switch ((*head)[3]) {
    case kAtypIpv4:
      rest = 4 + 2;
      break;
    case kAtypIpv6:
      rest = 16 + 2;
      break;
    case kAtypDomain: {
      auto len = co_await read_exact(socket, 1);
      if (!len) co_return std::unexpected(len.error());
      // The length byte itself has been read already; a 9-byte name leaves 9 + 2 = 11 bytes, the
      // last two being the port.
      rest = (*len)[0] + 2u;
      break;
    }
    default:
      co_return std::unexpected(std::string("SOCKS5 proxy sent an unknown address type"));
  }
  // The bound address is not used, but it has to be taken off the socket, or its bytes would look
  // like the target's first data.
  auto bound = co_await read_exact(socket, rest);
  if (!bound) co_return std::unexpected(bound.error());
  co_return std::expected<void, std::string>{};
}

asio::awaitable<RouteResult<int>> open_socks5_stream(std::string proxy_host, std::uint16_t proxy_port,
                                                     std::string target_host, std::uint16_t target_port,
                                                     std::optional<ProxyCredentials> credentials,
                                                     StreamOptions options) {
  using namespace asio::experimental::awaitable_operators;
  // The socket lives here, not in the exchange, and is released only once the exchange has won:
  // the time limit may fire after the last reply has been read, and then the exchange's result is
  // dropped, so the exchange must never hold the descriptor on its own. Both branches have ended
  // when the race returns, so the socket is closed with this frame on every other way out.
  std::optional<asio::ip::tcp::socket> sock;
  // Captures by reference: the parameters and `sock` belong to the enclosing frame, which stays
  // suspended until the race is over.
  auto exchange = [&]() -> asio::awaitable<std::expected<void, std::string>> {
    // The connect gets one second more than the whole exchange, so a proxy that does not answer
    // runs into the outer limit and is reported as a time-out, not as a connect error.
    auto connected = co_await tcp_connect(proxy_host, proxy_port, options.limit + std::chrono::seconds(1));
    if (!connected) co_return std::unexpected(connected.error().text);
    sock.emplace(std::move(*connected));
    auto hs = co_await socks5_handshake(*sock, target_host, target_port, credentials);
    if (!hs) co_return std::unexpected(hs.error());
    // Awaited inside the race, so the time limit can still win while the hook waits.
    if (auto hook = socks5_hooks().get().after_handshake) co_await hook();
    co_return std::expected<void, std::string>{};
  };
  auto r = co_await run_on_own_strand(exchange() || sleep_for(options.limit));
  // Wiped after the race, since the handshake reads the credentials until then, and before the
  // returns below, so failures pass through here as well.
  if (credentials) {
    OPENSSL_cleanse(credentials->password.data(), credentials->password.size());
  }
  // Index 1 means the timer finished first; `true` marks the failure as a time-out, and there is
  // no text to pass on.
  if (r.index() == 1) co_return std::unexpected(RouteFailure{RouteStep::ProxyExchange, true, {}});
  if (auto& res = std::get<0>(r); !res)
    co_return std::unexpected(RouteFailure{RouteStep::ProxyExchange, false, std::move(res.error())});
  // `sock` is set here: the exchange reports success only after it has filled it.
  int fd = release_fd(*sock);
  if (fd < 0) co_return std::unexpected(RouteFailure{RouteStep::Handover, false, kHandoverFailed});
  if (options.keepalive) apply_tcp_keepalive(fd);
  co_return fd;
}

asio::awaitable<std::expected<int, std::string>> open_socks5_route(std::string proxy_host, std::uint16_t proxy_port,
                                                                   std::string target_host, std::uint16_t target_port,
                                                                   std::optional<ProxyCredentials> credentials,
                                                                   std::chrono::steady_clock::duration limit) {
  if (auto valid = check_host_name(proxy_host); !valid) co_return std::unexpected("SOCKS5 proxy: " + valid.error());
  if (auto valid = check_host_name(target_host); !valid) co_return std::unexpected("SOCKS5 proxy: " + valid.error());
  // The host names are passed as copies because the failure text below still needs them; the
  // credentials are not needed again and are moved.
  auto fd = co_await open_socks5_stream(proxy_host, proxy_port, target_host, target_port, std::move(credentials),
                                        {limit, /*keepalive=*/true});
  if (!fd) {
    const RouteLeg leg{RouteLeg::Kind::Socks5, proxy_host, proxy_port, target_host, target_port};
    co_return std::unexpected(session_route_failure(leg, fd.error()));
  }
  co_return *fd;
}

}  // namespace tessaline::ssh
