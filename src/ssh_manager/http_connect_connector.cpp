#include "ssh_manager/http_connect_connector.hpp"

#include <openssl/crypto.h>

#include "lib/base64.hpp"
#include "lib/own_strand.hpp"
#include "ssh_manager/client_config.hpp"
#include "ssh_manager/host_name.hpp"
#include "ssh_manager/text_format.hpp"

namespace tessaline::ssh {

namespace {

constexpr std::size_t kMaxReplyHeader = 16 * 1024;

std::string authority(const std::string& host, std::uint16_t port) {
  bool v6 = host.find(':') != std::string::npos && !host.starts_with('[');
  return v6 ? format_text("[{}]:{}", host, port) : format_text("{}:{}", host, port);
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> http_connect_handshake(
    asio::ip::tcp::socket& socket, const std::string& target_host, std::uint16_t target_port,
    const std::optional<ProxyCredentials>& credentials) {
  // The host goes into the request line as it is: a name with a line break would end this
  // request and start another one at the proxy.
  if (auto valid = check_host_name(target_host); !valid) co_return std::unexpected(valid.error());
  std::string target = authority(target_host, target_port);
  std::string request = format_text("CONNECT {} HTTP/1.1\r\nHost: {}\r\n", target, target);
  if (credentials) {
    std::string pair = credentials->username + ":" + credentials->password;
    request += "Proxy-Authorization: Basic " + encode_base64(pair) + "\r\n";
    OPENSSL_cleanse(pair.data(), pair.size());
  }
  request += "\r\n";
  auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(request), use_tuple);
  OPENSSL_cleanse(request.data(), request.size());
  if (wec) co_return std::unexpected(wec.message());

  std::string header;
  char c = 0;
  while (!header.ends_with("\r\n\r\n")) {
    if (header.size() >= kMaxReplyHeader) co_return std::unexpected(std::string("HTTP proxy reply header is too long"));
    auto [ec, n] = co_await asio::async_read(socket, asio::buffer(&c, 1), use_tuple);
    if (ec == asio::error::eof)
      co_return std::unexpected(std::string("HTTP proxy closed the connection before answering CONNECT"));
    if (ec) co_return std::unexpected(ec.message());
    header += c;
  }
  std::string status_line = header.substr(0, header.find("\r\n"));
  // "HTTP/1.1 200 Connection established"
  auto sp = status_line.find(' ');
  if (!status_line.starts_with("HTTP/") || sp == std::string::npos || status_line.size() < sp + 4)
    co_return std::unexpected("HTTP proxy sent a malformed reply: " + status_line);
  int code = 0;
  for (std::size_t i = sp + 1; i < sp + 4; ++i) {
    if (status_line[i] < '0' || status_line[i] > '9')
      co_return std::unexpected("HTTP proxy sent a malformed reply: " + status_line);
    code = code * 10 + (status_line[i] - '0');
  }
  if (code >= 200 && code < 300) co_return std::expected<void, std::string>{};
  if (code == 407) {
    co_return std::unexpected(
        std::string(credentials ? "HTTP proxy rejected the credentials (407 Proxy Authentication Required)"
                                : "HTTP proxy requires authentication (407 Proxy Authentication Required)"));
  }
  co_return std::unexpected("HTTP proxy refused the tunnel: " + status_line);
}

asio::awaitable<RouteResult<int>> open_http_stream(std::string proxy_host, std::uint16_t proxy_port,
                                                   std::string target_host, std::uint16_t target_port,
                                                   std::optional<ProxyCredentials> credentials, StreamOptions options) {
  using namespace asio::experimental::awaitable_operators;
  auto sock = co_await tcp_connect(proxy_host, proxy_port, options.limit);
  if (!sock) co_return std::unexpected(RouteFailure{RouteStep::Connect, sock.error().timed_out, sock.error().text});
  int raw = sock->native_handle();
  apply_tcp_nodelay(raw);
  if (options.keepalive) apply_tcp_keepalive(raw);
  auto r = co_await run_on_own_strand(http_connect_handshake(*sock, target_host, target_port, credentials) ||
                                      sleep_for(options.limit));
  if (credentials) OPENSSL_cleanse(credentials->password.data(), credentials->password.size());
  if (r.index() == 1) co_return std::unexpected(RouteFailure{RouteStep::ProxyExchange, true, {}});
  if (auto& res = std::get<0>(r); !res)
    co_return std::unexpected(RouteFailure{RouteStep::ProxyExchange, false, std::move(res.error())});
  int fd = release_fd(*sock);
  if (fd < 0) co_return std::unexpected(RouteFailure{RouteStep::Handover, false, kHandoverFailed});
  co_return fd;
}

asio::awaitable<std::expected<int, std::string>> open_http_route(std::string proxy_host, std::uint16_t proxy_port,
                                                                 std::string target_host, std::uint16_t target_port,
                                                                 std::optional<ProxyCredentials> credentials,
                                                                 std::chrono::steady_clock::duration limit) {
  if (auto valid = check_host_name(proxy_host); !valid) co_return std::unexpected("HTTP proxy: " + valid.error());
  if (auto valid = check_host_name(target_host); !valid)
    co_return std::unexpected("HTTP CONNECT tunnel: " + valid.error());
  auto fd = co_await open_http_stream(proxy_host, proxy_port, target_host, target_port, std::move(credentials),
                                      {limit, /*keepalive=*/true});
  if (fd) co_return *fd;
  const RouteLeg leg{RouteLeg::Kind::Http, proxy_host, proxy_port, target_host, target_port};
  co_return std::unexpected(session_route_failure(leg, fd.error()));
}

}  // namespace tessaline::ssh
