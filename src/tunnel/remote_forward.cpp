// The connections a server forwards for a remote tunnel: each one is carried to the tunnel's local
// target and relayed until either side ends.
#include <iostream>

#include "tunnel/tunnel.hpp"
#include "tunnel/tunnel_addresses.hpp"
#include "tunnel/tunnel_connections.hpp"

namespace tessaline::tunnel {

namespace {

// The target parser keeps brackets as written, but the resolver wants a bare address: "[::1]"
// becomes "::1". A host without both brackets passes unchanged.
std::string unbracketed(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Tries every address of the target in the resolver's order; the error of the last one tried.
asio::awaitable<std::expected<asio::ip::tcp::socket, std::string>> connect_target(const std::string& target) {
  auto ex = co_await asio::this_coro::executor;
  auto hp = parse_remote_target(target);
  if (!hp) co_return std::unexpected(hp.error());
  asio::ip::tcp::resolver resolver(ex);
  auto [rec, results] = co_await resolver.async_resolve(unbracketed(hp->host), std::to_string(hp->port), use_tuple);
  if (rec) co_return std::unexpected(rec.message());
  // Gives an empty answer its own text instead of the connect's generic error.
  if (results.empty()) co_return std::unexpected(std::string("could not resolve to any address"));
  asio::ip::tcp::socket socket(ex);
  auto [cec, ep] = co_await asio::async_connect(socket, results, use_tuple);
  if (cec) co_return std::unexpected(cec.message());
  co_return std::move(socket);
}

// Holds shared ownership of the target and the channel for as long as the connection runs.
asio::awaitable<void> remote_forward_connection(std::shared_ptr<ssh::RemoteForwardTarget> target,
                                                std::shared_ptr<ssh::SshChannel> channel) {
  {
    // Counted before the connect, so attempts that fail are included.
    auto r = co_await target->status->lock();
    r->conns_total = saturating_increment(r->conns_total);
  }
  {
    // Sends the status as it stands now, which may already include other connections. The scope
    // ends before the connect, so a slow target does not hold the lock.
    auto r = co_await target->status->lock();
    emit_tunnel_update(*target->app, *r);
  }
  auto socket = co_await connect_target(target->target);
  if (!socket) {
    std::cerr << "[remote-forward] connect to " << target->target << " failed: " << socket.error() << "\n";
    channel->close();
    co_return;
  }
  tune_tunnel_socket(*socket);
  co_await relay_tunnel_streams(*socket, *channel);
  // The overload with an error code does not throw, so the channel is closed even when closing the
  // socket fails.
  asio::error_code ignored;
  socket->close(ignored);
  channel->close();
}

}  // namespace

void serve_forwarded_channel(App& app, std::shared_ptr<ssh::RemoteForwardTarget> target,
                             std::shared_ptr<ssh::SshChannel> channel) {
  // Returns at once. The strand keeps the handlers of this connection from running at the same
  // time on several threads, while other connections proceed on theirs. The completion handler
  // gets a null pointer after a normal end.
  asio::co_spawn(asio::make_strand(app.runtime().io()),
                 remote_forward_connection(std::move(target), std::move(channel)), [](std::exception_ptr e) {
                   if (e) Runtime::report_task_exception(e);
                 });
}

}  // namespace tessaline::tunnel
