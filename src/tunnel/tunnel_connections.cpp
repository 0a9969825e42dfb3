/*
 * Carries one accepted client from its first log line to its last. The task counts the connection
 * in, runs the work against the tunnel's stop signal and logs how it ended; a local forward opens
 * a channel to the fixed target and relays, while a dynamic one is handed to serve_proxy_client.
 * Within the relay, one copy loop per direction and an idle watch share a single RelayActivity,
 * and the relay is over when both copies have finished or the watch returns. The task owns its
 * ConnectionContext, so the socket, the slot and the stop receiver are released with it.
 */
#include "tunnel/tunnel_connections.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "tunnel/proxy_handshake.hpp"
#include "tunnel/tunnel_addresses.hpp"

namespace tessaline::tunnel {

namespace {

using Clock = std::chrono::steady_clock;

// Applies to each attempt, so a target that does not answer costs the client up to 10 s + 120 ms +
// 10 s, about 20 s, before the failure is reported.
constexpr auto kChannelOpenLimit = std::chrono::seconds(10);
constexpr auto kChannelOpenRetryPause = std::chrono::milliseconds(120);
// Client to channel: one read takes what the socket holds up to this much, so a fast upload
// costs few reads and few hand-offs to the connection's owner.
constexpr std::size_t kUploadBuffer = 64 * 1024;
constexpr std::uint64_t kRelayIdleLimitMs = 900'000;
// Idleness is looked at every 225 s, so a silent relay ends between 900 s and about 1125 s after
// its last byte. With the last byte at 10 s, the check at 900 s sees 890 s and goes on, and the
// one at 1125 s ends the relay.
constexpr auto kRelayCheckInterval = std::chrono::milliseconds(kRelayIdleLimitMs / 4);
constexpr int kKeepAliveIdleSeconds = 30;
constexpr int kKeepAliveIntervalSeconds = 10;

// The time of the last traffic in either direction, as milliseconds since the relay began. It uses
// the steady clock, so a change of the system time cannot make a relay look idle.
struct RelayActivity {
  Clock::time_point start = Clock::now();
  std::atomic<std::uint64_t> last_ms{0};
  void touch() {
    last_ms.store(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
  }
  std::uint64_t idle_ms() const {
    auto now =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    auto last = last_ms.load();
    // The values are unsigned, so a last touch later than `now` must give 0; the plain difference
    // would wrap to a huge idle time and end the relay.
    return now > last ? now - last : 0;
  }
};

struct RelayBroken {};  // a read or write failed: the whole relay ends

asio::awaitable<void> copy_client_to_channel(asio::ip::tcp::socket& client, ssh::SshChannel& channel,
                                             RelayActivity& activity) {
  std::vector<std::uint8_t> buf(kUploadBuffer);
  for (;;) {
    auto [ec, n] = co_await client.async_read_some(asio::buffer(buf), use_tuple);
    // Bytes are passed on before the error is looked at, so data that arrives together with an
    // error is not lost.
    if (n > 0) {
      activity.touch();
      std::vector<std::uint8_t> piece(buf.begin(), buf.begin() + static_cast<long>(n));
      // While the channel's backlog has room the bytes are queued on the spot, without a task to
      // suspend and resume; only a full backlog makes the copy wait for the owner.
      if (!channel.try_write(piece)) {
        auto w = co_await channel.write(std::move(piece));
        if (!w) throw RelayBroken{};
      }
      // Touched again after the write, so time spent waiting for a full backlog does not count as
      // idle once the bytes are taken.
      activity.touch();
    }
    // The client has finished sending but may still be reading. The end is passed to the channel
    // and this copy returns normally, which leaves the opposite direction running.
    if (ec == asio::error::eof) {
      (void)co_await channel.send_eof();
      co_return;
    }
    if (ec) throw RelayBroken{};
  }
}

asio::awaitable<void> copy_channel_to_client(ssh::SshChannel& channel, asio::ip::tcp::socket& client,
                                             RelayActivity& activity) {
  for (;;) {
    auto chunk = co_await channel.read();
    // Data is written before the end is handled, since one chunk can carry both. Bytes marked as
    // stderr are dropped and do not reach the client.
    if (chunk && !chunk->data.empty() && !chunk->is_stderr) {
      activity.touch();
      auto [ec, n] = co_await asio::async_write(client, asio::buffer(chunk->data), use_tuple);
      if (ec) throw RelayBroken{};
      activity.touch();
    }
    if (!chunk || chunk->eof) {
      asio::error_code ignored;
      // Just the sending half is shut, so the client can go on uploading after the far side has
      // finished.
      client.shutdown(asio::socket_base::shutdown_send, ignored);
      co_return;
    }
  }
}

asio::awaitable<void> watch_relay_idle(RelayActivity& activity) {
  for (;;) {
    co_await sleep_for(kRelayCheckInterval);
    if (activity.idle_ms() >= kRelayIdleLimitMs) co_return;
  }
}

asio::awaitable<void> copy_both_ways(asio::ip::tcp::socket& client, ssh::SshChannel& channel, RelayActivity& activity) {
  using namespace asio::experimental::awaitable_operators;
  try {
    co_await (copy_client_to_channel(client, channel, activity) && copy_channel_to_client(channel, client, activity));
  } catch (const RelayBroken&) {
  } catch (const std::system_error&) {
  }
}

// The channel is opened before any client byte is read. If that fails the client sees its
// connection closed, and the returned text becomes the message of the "fail" log line.
asio::awaitable<std::expected<void, std::string>> local_forward_connection(ConnectionContext& ctx) {
  auto channel = co_await open_forward_channel(*ctx.conn, ctx.target_host, ctx.target_port,
                                               address_text(ctx.peer.address()), ctx.peer.port());
  if (!channel) {
    asio::error_code ignored;
    ctx.client.close(ignored);
    co_return std::unexpected("channel_open_direct_tcpip: " + channel.error());
  }
  co_await relay_tunnel_streams(ctx.client, **channel);
  (*channel)->close();
  asio::error_code ignored;
  ctx.client.close(ignored);
  co_return std::expected<void, std::string>{};
}

}  // namespace

std::string peer_text(const asio::ip::tcp::endpoint& peer) { return endpoint_text(peer); }

void tune_tunnel_socket(asio::ip::tcp::socket& s) {
  asio::error_code ec;
  s.set_option(asio::ip::tcp::no_delay(true), ec);
  // Switches probing on; the two options set below give its timing. The number of unanswered
  // probes before the connection is dropped stays at the system's setting.
  s.set_option(asio::socket_base::keep_alive(true), ec);
  int fd = s.native_handle();
  int idle = kKeepAliveIdleSeconds, interval = kKeepAliveIntervalSeconds;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

asio::awaitable<void> relay_tunnel_streams(asio::ip::tcp::socket& client, ssh::SshChannel& channel) {
  using namespace asio::experimental::awaitable_operators;
  // Lives in this frame and is used by reference in both operands below. The || operator waits for
  // the cancelled side to finish before it returns, so neither outlives the record.
  RelayActivity activity;
  co_await (copy_both_ways(client, channel, activity) || watch_relay_idle(activity));
}

asio::awaitable<std::expected<std::shared_ptr<ssh::SshChannel>, std::string>> open_forward_channel(
    ssh::SshConnection& conn, std::string host, std::uint16_t port, std::string originator,
    std::uint16_t originator_port) {
  using namespace asio::experimental::awaitable_operators;
  const std::string limit_text = std::to_string(kChannelOpenLimit.count()) + "s";
  // The arguments are copied, not moved, because the second attempt needs them again. Index 0
  // means the open answered in time, index 1 that the limit ran out first.
  auto first =
      co_await (conn.open_direct_tcpip(host, port, originator, originator_port) || sleep_for(kChannelOpenLimit));
  std::string first_failure;
  if (first.index() == 0) {
    auto& opened = std::get<0>(first);
    if (opened) co_return std::move(*opened);
    first_failure = opened.error().text;
  } else {
    first_failure = "channel open timed out after " + limit_text;
  }
  // The first failure is reported if the connection is gone, where a retry would be pointless.
  // Otherwise the second attempt decides the answer and the first text is dropped.
  if (!conn.is_alive()) co_return std::unexpected(first_failure);
  co_await sleep_for(kChannelOpenRetryPause);
  auto second =
      co_await (conn.open_direct_tcpip(host, port, originator, originator_port) || sleep_for(kChannelOpenLimit));
  if (second.index() == 0) {
    auto& opened = std::get<0>(second);
    if (opened) co_return std::move(*opened);
    co_return std::unexpected(opened.error().text);
  }
  co_return std::unexpected("channel open timed out after " + limit_text + " (retry)");
}

asio::awaitable<void> local_forward_task(std::unique_ptr<ConnectionContext> ctx) {
  using namespace asio::experimental::awaitable_operators;
  auto guard = co_await track_tunnel_connection(*ctx->app, ctx->active_conns, ctx->status);
  const TunnelLogContext log{ctx->app, ctx->session_id, ctx->tunnel_id};
  const std::string peer = peer_text(ctx->peer);
  emit_tunnel_log(log, "info", "connect", ctx->target_text, peer, std::nullopt);
  // The stop is the first operand, so index 0 means the tunnel was stopped and the forward was
  // cancelled wherever it stood.
  auto outcome = co_await (ctx->stop.receive() || local_forward_connection(*ctx));
  if (outcome.index() == 0) {
    emit_tunnel_log(log, "info", "stop", ctx->target_text, peer, "Tunnel stopped");
  } else if (auto& r = std::get<1>(outcome); r) {
    emit_tunnel_log(log, "info", "close", ctx->target_text, peer, std::nullopt);
  } else {
    emit_tunnel_log(log, "error", "fail", ctx->target_text, peer, r.error());
  }
}

asio::awaitable<void> dynamic_forward_task(std::unique_ptr<ConnectionContext> ctx) {
  using namespace asio::experimental::awaitable_operators;
  auto guard = co_await track_tunnel_connection(*ctx->app, ctx->active_conns, ctx->status);
  const TunnelLogContext log{ctx->app, ctx->session_id, ctx->tunnel_id};
  const std::string peer = peer_text(ctx->peer);
  // The log lines carry no target, since a dynamic tunnel has no fixed one. A connection that ends
  // without error writes no line here.
  auto outcome = co_await (ctx->stop.receive() || serve_proxy_client(*ctx));
  if (outcome.index() == 0) {
    emit_tunnel_log(log, "info", "stop", std::nullopt, peer, "Tunnel stopped");
  } else if (auto& r = std::get<1>(outcome); !r) {
    emit_tunnel_log(log, "error", "fail", std::nullopt, peer, r.error());
  }
}

}  // namespace tessaline::tunnel
