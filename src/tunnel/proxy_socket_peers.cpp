// The two sides of a dynamic tunnel's client as the proxy protocols see them: the accepted socket,
// and direct-tcpip channels of the session with the tunnel's log.
#include "tunnel/proxy_handshake.hpp"
#include "tunnel/tunnel_connections.hpp"

namespace tessaline::tunnel {

namespace {

// The accepted socket of a dynamic tunnel as the protocol code sees it.
class SocketClient final : public ProxyClient {
 public:
  // Borrows the socket, which must outlive this object and is not closed by it.
  explicit SocketClient(asio::ip::tcp::socket& s) : s_(s) {}
  asio::awaitable<IoResult> read_exact(std::size_t n, Deadline deadline, std::string_view timeout_text) override {
    using namespace asio::experimental::awaitable_operators;
    std::string out(n, '\0');
    // Happens for a SOCKS5 host name of length 0, for example; the deadline plays no part then.
    if (n == 0) co_return out;
    asio::steady_timer timer(s_.get_executor(), deadline);
    // Whichever finishes first cancels the other; index 1 is the timer. The buffer's fixed size
    // keeps the read from taking more than n bytes. On a timeout or an early end, bytes already
    // received are dropped with the buffer.
    auto r = co_await (asio::async_read(s_, asio::buffer(out), use_tuple) || timer.async_wait(use_tuple));
    if (r.index() == 1) co_return std::unexpected(std::string(timeout_text));
    auto [ec, got] = std::get<0>(r);
    if (ec == asio::error::eof) co_return std::unexpected(std::string(kEarlyEof));
    if (ec) co_return std::unexpected(ec.message());
    co_return out;
  }
  // Taking the text by value keeps it in the coroutine frame, so the buffer stays valid while the
  // write is suspended.
  asio::awaitable<StepResult> write(std::string bytes) override {
    auto [ec, n] = co_await asio::async_write(s_, asio::buffer(bytes), use_tuple);
    if (ec) co_return std::unexpected(ec.message());
    co_return StepResult{};
  }

 private:
  asio::ip::tcp::socket& s_;
};

// channel_ is null until open succeeds, and send and relay dereference it unchecked, so a
// successful open must come before either.
class ChannelUpstream final : public ProxyUpstream {
 public:
  explicit ChannelUpstream(ConnectionContext& ctx)
      : ctx_(ctx), log_{ctx.app, ctx.session_id, ctx.tunnel_id}, peer_(peer_text(ctx.peer)) {}
  // Also covers the paths that never reach relay, such as a reply that could not be written after
  // the channel was opened.
  ~ChannelUpstream() override {
    if (channel_) channel_->close();
  }
  asio::awaitable<StepResult> open(std::string host, std::uint16_t port) override {
    auto ch = co_await open_forward_channel(*ctx_.conn, std::move(host), port, address_text(ctx_.peer.address()),
                                            ctx_.peer.port());
    if (!ch) co_return std::unexpected(ch.error());
    channel_ = std::move(*ch);
    co_return StepResult{};
  }
  asio::awaitable<StepResult> send(std::string bytes) override {
    auto w = co_await channel_->write(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    if (!w) co_return std::unexpected(w.error().text);
    co_return StepResult{};
  }
  asio::awaitable<void> relay() override { co_await relay_tunnel_streams(ctx_.client, *channel_); }
  std::string peer() const override { return peer_; }
  void log(std::string_view level, std::string_view event, std::optional<std::string> target,
           std::optional<std::string> message) override {
    emit_tunnel_log(log_, level, event, std::move(target), peer_, std::move(message));
  }

 private:
  ConnectionContext& ctx_;
  TunnelLogContext log_;
  std::string peer_;
  std::shared_ptr<ssh::SshChannel> channel_;
};

}  // namespace

asio::awaitable<StepResult> serve_proxy_client(ConnectionContext& ctx) {
  SocketClient client(ctx.client);
  ChannelUpstream upstream(ctx);
  // Awaited here rather than passed on as an awaitable: both peers live in this frame and are
  // handed over by reference, so they must last until the protocol ends. Leaving the frame then
  // closes the channel, if one was opened.
  auto r = co_await proxy_connection(client, upstream);
  co_return r;
}

}  // namespace tessaline::tunnel
