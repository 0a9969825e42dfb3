/*
 * Makes the TCP connection under an SSH session and hands it over as a bare descriptor.
 * open_direct_route checks the host name and calls open_tcp_stream, which has tcp_connect race the
 * connect against the time limit and then takes the descriptor out of its socket. Failures come
 * back the same way as values: the lower layers record the step and whether time ran out, and
 * session_route_failure turns that into the user's text.
 */
#include "ssh_manager/tcp_connect.hpp"

#include "lib/own_strand.hpp"
#include "ssh_manager/client_config.hpp"
#include "ssh_manager/connection_errors.hpp"
#include "ssh_manager/host_name.hpp"
#include "ssh_manager/text_format.hpp"

namespace tessaline::ssh {

namespace {

// Asio words resolver failures its own way; the classification looks for the system's wording.
std::string resolve_error_text(const asio::error_code& ec) {
  if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again || ec == asio::error::no_data)
    return "failed to lookup address information: Name or service not known";
  return ec.message();
}

// Applies no limit of its own: the lookup and the connect together share the one that tcp_connect
// sets around this call.
asio::awaitable<NetResult<asio::ip::tcp::socket>> connect_unlimited(std::string host, std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), use_tuple);
  if (rec) co_return std::unexpected(NetFailure{false, resolve_error_text(rec)});
  asio::ip::tcp::socket socket(ex);
  // Tries the resolved addresses in turn until one accepts; when all fail, the error is that of
  // the last one tried.
  auto [cec, ep] = co_await asio::async_connect(socket, endpoints, use_tuple);
  if (cec) co_return std::unexpected(NetFailure{false, cec.message()});
  co_return std::move(socket);
}

}  // namespace

std::expected<std::uint16_t, std::string> checked_port(std::int64_t value) {
  // Tested on the full 64-bit value before the cast, which would turn 65536 into 0.
  if (value < 1 || value > 65535) return std::unexpected(format_text("Port {} is out of range (1-65535)", value));
  return static_cast<std::uint16_t>(value);
}

asio::awaitable<NetResult<asio::ip::tcp::socket>> tcp_connect(std::string host, std::uint16_t port,
                                                              std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  // The first side to finish cancels the other. A refused connection also counts as finished,
  // because it comes back as a value, so it is reported at once and not after the limit.
  auto r = co_await run_on_own_strand(connect_unlimited(std::move(host), port) || sleep_for(limit));
  // Index 1 is the timer. Index 0 holds the connect's own result, which may still be a failure
  // with timed_out false.
  if (r.index() == 1) co_return std::unexpected(NetFailure{true, "connection timed out"});
  co_return std::move(std::get<0>(r));
}

int release_fd(asio::ip::tcp::socket& socket) {
  asio::error_code ec;
  // After a successful release the socket no longer closes the descriptor. The -1 is the mark
  // open_tcp_stream tests for.
  int fd = socket.release(ec);
  return ec ? -1 : fd;
}

asio::awaitable<RouteResult<int>> open_tcp_stream(std::string host, std::uint16_t port, StreamOptions options) {
  auto sock = co_await tcp_connect(host, port, options.limit);
  if (!sock) co_return std::unexpected(RouteFailure{RouteStep::Connect, sock.error().timed_out, sock.error().text});
  int fd = release_fd(*sock);
  if (fd < 0) co_return std::unexpected(RouteFailure{RouteStep::Handover, false, kHandoverFailed});
  apply_tcp_nodelay(fd);
  if (options.keepalive) apply_tcp_keepalive(fd);
  co_return fd;
}

std::string session_route_failure(const RouteLeg& leg, const RouteFailure& failure) {
  const std::string& text = failure.text;
  switch (leg.kind) {
    case RouteLeg::Kind::Socks5:
      if (failure.timed_out)
        return format_text("SOCKS5 proxy {}:{} did not respond in time", leg.proxy_host, leg.proxy_port);
      return classify_net_error(text, leg.target_host, leg.target_port, "SOCKS5 proxy");
    case RouteLeg::Kind::Http:
      // Only a failure to reach the proxy names the proxy's address; later steps name the target.
      // With proxy p:8080 and target s:22, a timeout at Connect names p:8080 and one at
      // ProxyExchange names s:22.
      if (failure.step == RouteStep::Connect) {
        if (failure.timed_out)
          return format_text("HTTP proxy {}:{} did not respond in time", leg.proxy_host, leg.proxy_port);
        return classify_net_error(text, leg.proxy_host, leg.proxy_port, "HTTP proxy");
      }
      if (failure.timed_out)
        return format_text("HTTP CONNECT tunnel to {}:{} timed out", leg.target_host, leg.target_port);
      return classify_net_error(text, leg.target_host, leg.target_port, "HTTP CONNECT tunnel");
    case RouteLeg::Kind::Direct:
      // The direct leg is worded after the switch, which also gives the function a result on every
      // path.
      break;
  }
  if (failure.timed_out)
    return format_text("{}:{} did not respond within 10 seconds", leg.target_host, leg.target_port);
  return classify_net_error(text, leg.target_host, leg.target_port, kConnectLabel);
}

asio::awaitable<std::expected<int, std::string>> open_direct_route(std::string host, std::uint16_t port,
                                                                   std::chrono::steady_clock::duration limit) {
  // Comes before the lookup, so a refused name causes no DNS query.
  if (auto valid = check_host_name(host); !valid)
    co_return std::unexpected(std::string(kConnectLabel) + ": " + valid.error());
  auto fd = co_await open_tcp_stream(host, port, {limit, /*keepalive=*/true});
  if (!fd) co_return std::unexpected(session_route_failure({RouteLeg::Kind::Direct, {}, 0, host, port}, fd.error()));
  co_return *fd;
}

}  // namespace tessaline::ssh
