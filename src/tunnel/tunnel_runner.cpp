// The tunnel registry and the runner of each tunnel: the accept loop of local and dynamic
// tunnels, the forward request of remote ones, and the final state and removal of every one.
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <random>

#include "ssh_manager/ssh_snapshots.hpp"
#include "tunnel/tunnel_addresses.hpp"
#include "tunnel/tunnel_connections.hpp"
#include "tunnel/tunnel_registry.hpp"

namespace tessaline::tunnel {

namespace {

// A port that stays in use fails after six attempts, each followed by the 250 ms pause, so after
// about 1.5 s. This gives a tunnel that is just ending time to free its port.
constexpr int kBindAttempts = 6;
constexpr auto kBindPause = std::chrono::milliseconds(250);
// Clients one tunnel serves at once; a further one is accepted and closed straight away.
constexpr std::uint32_t kConnectionSlots = 512;
// Without the pause an accept that keeps failing, for instance because the process has no file
// descriptors left, would spin the loop.
constexpr auto kAcceptFailurePause = std::chrono::milliseconds(100);

// Keeps ids apart when several tunnels start within the same millisecond.
std::atomic<std::uint64_t> g_tunnel_id_seq{0};

// Every task of a tunnel runs on a strand of its own, so a socket and its two relay directions
// are never touched from two threads at once.
template <class Task>
void spawn_on_strand(App& app, Task task) {
  // The tasks are detached, so nobody waits for their result; an exception that leaves one is
  // reported from this handler.
  asio::co_spawn(asio::make_strand(app.runtime().io()), std::move(task), [](std::exception_ptr e) {
    if (e) Runtime::report_task_exception(e);
  });
}

asio::awaitable<std::expected<asio::ip::tcp::acceptor, std::string>> bind_tunnel_listener(
    const asio::ip::tcp::endpoint& ep, const std::string& listen_addr) {
  auto ex = co_await asio::this_coro::executor;
  asio::error_code last;
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    // Each attempt starts with a fresh acceptor. The steps below are chained on `ec`: the first
    // that fails skips the rest and decides between a retry, for an address in use, and an
    // immediate error.
    asio::ip::tcp::acceptor acceptor(ex);
    asio::error_code ec;
    acceptor.open(ep.protocol(), ec);
    // Lets the port be bound again while old connections of an earlier tunnel are still in
    // TIME_WAIT.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) co_return std::move(acceptor);
    if (ec != asio::error::address_in_use) co_return std::unexpected("bind " + listen_addr + ": " + ec.message());
    last = ec;
    co_await sleep_for(kBindPause);
  }
  std::string text = last ? last.message() : std::string("bind retries exhausted");
  co_return std::unexpected("bind " + listen_addr + ": " + text);
}

// The runner's notice to its live connections: each gets a receiver that closes at the stop.
class StopNotice {
 public:
  explicit StopNotice(asio::any_io_executor ex) : ex_(ex) {}
  // The list holds the channel weakly and the receiver keeps it alive, so an ended connection
  // leaves an expired entry behind. Those are swept at a threshold that follows the live count:
  // with 50 alive after a sweep the next comes at 100 entries, with 10 alive at 64. The cost per
  // subscription thus stays small. A subscription made after notify() would not be closed, so the
  // accept loop notifies once it has stopped accepting.
  OneShotReceiver<bool> subscribe() {
    auto ch = std::make_shared<Channel<bool>>(ex_, 1);
    if (listeners_.size() >= prune_at_) {
      std::erase_if(listeners_, [](const auto& w) { return w.expired(); });
      prune_at_ = std::max<std::size_t>(64, listeners_.size() * 2);
    }
    listeners_.push_back(ch);
    return OneShotReceiver<bool>(ch);
  }
  void notify() {
    for (auto& w : listeners_)
      if (auto ch = w.lock()) ch->close();
    listeners_.clear();
  }

 private:
  asio::any_io_executor ex_;
  std::vector<std::weak_ptr<Channel<bool>>> listeners_;
  std::size_t prune_at_ = 64;
};

// Everything a runner needs, moved into its coroutine so that it lives as long as the runner. The
// listener is set for local and dynamic tunnels, and server_bind is filled for remote ones.
// Dropping `finished` is what releases a caller waiting in stop_tunnel_entry.
struct RunnerInputs {
  App* app = nullptr;
  std::optional<asio::ip::tcp::acceptor> listener;
  std::string kind;
  std::string session_id;
  std::string target;
  std::string tunnel_id;
  ssh::TunnelSpec spec;
  HostPort server_bind;
  std::shared_ptr<ssh::SshConnection> conn;
  TunnelStatus status;
  std::shared_ptr<ssh::ForwardTargets> table;
  TunnelRegistry registry;
  OneShotReceiver<bool> stop;
  OneShotSender<bool> finished;  // dropped when the runner ends
};

// Errors that concern one client or one moment, after which the loop can accept again at once.
bool transient_accept_error(const asio::error_code& ec) {
  return ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
         ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted;
}

// Serves the listener until the stop; answers the runner's error, if any.
asio::awaitable<std::optional<std::string>> run_accept_loop(RunnerInputs& in, std::optional<HostPort> local_target) {
  using namespace asio::experimental::awaitable_operators;
  App& app = *in.app;
  auto ex = co_await asio::this_coro::executor;
  // Two counters with separate jobs: this one is the figure published in the tunnel's record, and
  // slots_in_use enforces the limit. Both are shared because connection tasks may outlive the
  // loop.
  auto active_conns = std::make_shared<std::atomic<std::uint32_t>>(0);
  auto slots_in_use = std::make_shared<std::atomic<std::uint32_t>>(0);
  StopNotice notice(ex);
  auto& listener = *in.listener;
  for (;;) {
    auto r = co_await (in.stop.receive() || listener.async_accept(use_tuple));
    if (r.index() == 0) break;
    auto [ec, socket] = std::move(std::get<1>(r));
    if (ec) {
      if (!transient_accept_error(ec)) co_await sleep_for(kAcceptFailurePause);
      continue;
    }
    tune_tunnel_socket(socket);
    // The slot is taken before the check, and fetch_add answers the old count. With 511 in use the
    // client gets the 512th slot; with 512 in use it is refused and the slot is given back.
    if (slots_in_use->fetch_add(1) >= kConnectionSlots) {
      slots_in_use->fetch_sub(1);
      asio::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto ctx = std::make_unique<ConnectionContext>(std::move(socket));
    asio::error_code peer_ec;
    // A client that has already gone leaves a default endpoint here, and its task starts all the
    // same.
    ctx->peer = ctx->client.remote_endpoint(peer_ec);
    // The permit takes over the slot counted above and gives it back when the context is
    // destroyed. Creating it without that count, or counting without creating it, would shift the
    // limit for the rest of the tunnel's life.
    ctx->permit = std::make_unique<ConnectionPermit>(slots_in_use);
    ctx->app = &app;
    ctx->session_id = in.session_id;
    ctx->tunnel_id = in.tunnel_id;
    ctx->active_conns = active_conns;
    ctx->status = in.status;
    // Subscribed before the task is spawned, so a stop that comes before the task first runs still
    // reaches it.
    ctx->stop = notice.subscribe();
    ctx->conn = in.conn;
    // A fixed target marks a local tunnel; without one the client names its own through the proxy
    // handshake.
    if (local_target) {
      ctx->target_host = local_target->host;
      ctx->target_port = local_target->port;
      ctx->target_text = local_target->host + ":" + std::to_string(local_target->port);
      spawn_on_strand(app, local_forward_task(std::move(ctx)));
    } else {
      spawn_on_strand(app, dynamic_forward_task(std::move(ctx)));
    }
  }
  // Live connections are told to end but not waited for, so the runner can finish while some are
  // still closing.
  notice.notify();
  emit_tunnel_log({&app, in.session_id, in.tunnel_id}, "info", "shutdown", std::nullopt, std::nullopt, std::nullopt);
  asio::error_code ignored;
  // The port is released before the runner ends, so whoever waited for the stop can bind it again.
  listener.close(ignored);
  co_return std::nullopt;
}

// Puts the tunnel's target under `port`; answers the entry it displaced (a tunnel of the same
// connection on the same port), if any.
asio::awaitable<std::shared_ptr<ssh::RemoteForwardTarget>> put_target(
    ssh::ForwardTargets& table, std::uint32_t port, std::shared_ptr<ssh::RemoteForwardTarget> target) {
  auto targets = co_await table.targets.lock();
  // Indexing creates an empty slot for a port that had none, so `displaced` is then null.
  auto& slot = (*targets)[port];
  auto displaced = std::move(slot);
  slot = std::move(target);
  co_return displaced;
}

// Takes the tunnel's own entry out of the table. An entry under that port that belongs to another
// tunnel (one that replaced this one) stays; the entry this one displaced comes back while its
// tunnel still runs, so ending one of two tunnels on a port never cuts off the other.
asio::awaitable<void> remove_own_target(ssh::ForwardTargets& table, std::uint32_t port,
                                        std::shared_ptr<ssh::RemoteForwardTarget> own,
                                        std::shared_ptr<ssh::RemoteForwardTarget> displaced) {
  // The displaced tunnel's state is read before the table is locked, so this function does not
  // hold a record and the table at the same time.
  if (displaced) {
    auto r = co_await displaced->status->lock();
    if (r->state == "closed" || r->state == "error") displaced.reset();
  }
  // Declared before the table's guard, so it is destroyed after the guard and the entry is not
  // freed under the lock.
  std::shared_ptr<ssh::RemoteForwardTarget> dropped;
  auto targets = co_await table.targets.lock();
  auto it = targets->find(port);
  if (it == targets->end() || it->second != own) co_return;
  dropped = std::move(it->second);
  if (displaced) {
    it->second = std::move(displaced);
  } else {
    targets->erase(it);
  }
}

// Asks the server to listen, then waits for the stop while incoming channels are served through
// the target table. A refusal or failure takes the table entry out again and becomes the tunnel's
// error.
asio::awaitable<std::optional<std::string>> run_remote_forward(RunnerInputs& in) {
  auto own = std::make_shared<ssh::RemoteForwardTarget>();
  own->app = in.app;
  own->target = in.target;
  own->status = in.status;
  const std::string& host = in.server_bind.host;
  const std::uint16_t port = in.server_bind.port;
  // In place before the request, so a connection forwarded right after the answer finds it.
  auto displaced = co_await put_target(*in.table, port, own);
  auto listened = co_await in.conn->listen_forward(host, port);
  if (!listened) {
    co_await remove_own_target(*in.table, port, own, std::move(displaced));
    if (listened.error().kind == ssh::SshErrorKind::RequestDenied) {
      co_return "Server refused tcpip-forward on " + host + ":" + std::to_string(port) +
          " — check sshd_config's `AllowTcpForwarding` / `GatewayPorts`";
    }
    co_return "tcpip-forward request failed: " + listened.error().text;
  }
  // The server's connections name the port it listens on, which differs from the request when
  // the request left the choice to the server (port 0).
  const std::uint16_t bound = *listened;
  // Example: port 0 is requested and the server answers 40123. The entry moves from 0 to 40123,
  // and `displaced` is replaced by whatever stood under 40123, so the removal at the end restores
  // the right one.
  if (bound != port) {
    co_await remove_own_target(*in.table, port, own, std::move(displaced));
    displaced = co_await put_target(*in.table, bound, own);
  }
  co_await tunnel_set_state(*in.app, in.status, "listening", std::nullopt);
  (void)co_await in.stop.receive();
  (void)co_await in.conn->cancel_forward(host, bound);
  // Removed after the cancel request, so connections the server forwards until then still find
  // their target.
  co_await remove_own_target(*in.table, bound, own, std::move(displaced));
  co_return std::nullopt;
}

// Runs one tunnel of any kind to its end. An error text gives the final state "error", none gives
// "closed". That state is published before the registry entry is removed, so the page learns the
// outcome of a tunnel that then leaves the list.
asio::awaitable<void> tunnel_runner(RunnerInputs in) {
  std::optional<std::string> error;
  if (in.kind == "remote") {
    // A remote tunnel reports "listening" itself once the server has agreed. The other kinds
    // report it at once, as launch_tunnel has already bound their port.
    error = co_await run_remote_forward(in);
  } else if (in.kind == "local") {
    co_await tunnel_set_state(*in.app, in.status, "listening", std::nullopt);
    emit_tunnel_log({in.app, in.session_id, in.tunnel_id}, "info", "listen", in.target, std::nullopt,
                    "Local forward up; forwarding to " + in.target);
    auto target = parse_remote_target(in.target);
    if (!target) {
      error = target.error();
      asio::error_code ignored;
      // The accept loop normally closes the listener; it does not run on this path, so the port is
      // released here.
      in.listener->close(ignored);
    } else {
      error = co_await run_accept_loop(in, *target);
    }
  } else {
    co_await tunnel_set_state(*in.app, in.status, "listening", std::nullopt);
    emit_tunnel_log({in.app, in.session_id, in.tunnel_id}, "info", "listen", "SOCKS4 / SOCKS5", std::nullopt,
                    "Dynamic forward up; accepting SOCKS4 + SOCKS5 (CONNECT)");
    error = co_await run_accept_loop(in, std::nullopt);
  }
  if (error) {
    co_await tunnel_set_state(*in.app, in.status, "error", error);
  } else {
    co_await tunnel_set_state(*in.app, in.status, "closed", std::nullopt);
  }
  // Keeps the entry alive past the lock's block, so it is destroyed with the registry unlocked.
  // `in` is a parameter and outlives the locals, so its `finished` signal fires after the entry is
  // gone and a waiting stopper finds the id no longer registered.
  std::shared_ptr<RunningTunnel> removed;
  {
    auto m = co_await in.registry->lock();
    if (auto it = m->find(in.tunnel_id); it != m->end()) {
      removed = std::move(it->second);
      m->erase(it);
    }
  }
}

}  // namespace

std::uint64_t unix_ms_now() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // A clock set before 1970 gives 0; the cast would otherwise turn a negative count into a huge
  // one.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The event name carries the session id, for example "tunnel-update-s1" for session "s1". It takes
// no lock itself, so it may be called with the record's lock held.
void emit_tunnel_update(App& app, const TunnelInfo& info) {
  std::string payload;
  write_record(payload, info);
  app.emit_noexcept("tunnel-update-" + info.session_id, std::move(payload));
}

void emit_tunnel_log(const TunnelLogContext& ctx, std::string_view level, std::string_view event,
                     std::optional<std::string> target, std::optional<std::string> peer,
                     std::optional<std::string> message) {
  // The initialisers are positional and have to follow the field order of TunnelLogEntry.
  TunnelLogEntry e{ctx.tunnel_id,     unix_ms_now(),   std::string(level), std::string(event),
                   std::move(target), std::move(peer), std::move(message)};
  std::string payload;
  write_record(payload, e);
  ctx.app->emit_noexcept("tunnel-log-" + ctx.session_id, std::move(payload));
}

asio::awaitable<void> tunnel_set_state(App& app, TunnelStatus status, std::string state,
                                       std::optional<std::string> error) {
  TunnelInfo copy;
  {
    auto r = co_await status->lock();
    r->state = std::move(state);
    // A call without an error leaves an earlier error text in the record.
    if (error) r->error = std::move(error);
    // The update is sent from a copy, after the record has been unlocked.
    copy = *r;
  }
  emit_tunnel_update(app, copy);
}

namespace {

asio::awaitable<void> tunnel_update_task(App& app, TunnelStatus status, std::uint32_t active) {
  {
    auto r = co_await status->lock();
    r->conns_active = active;
  }
  // Locked afresh, so the update shows the record as it stands now, including changes made since
  // the count was stored.
  auto r = co_await status->lock();
  emit_tunnel_update(app, *r);
}

}  // namespace

asio::awaitable<TunnelConnectionGuard> track_tunnel_connection(App& app,
                                                               std::shared_ptr<std::atomic<std::uint32_t>> active,
                                                               TunnelStatus status) {
  // fetch_add answers the old value, so one is added to include this connection.
  std::uint32_t n = active->fetch_add(1) + 1;
  {
    auto r = co_await status->lock();
    r->conns_active = n;
    r->conns_total = saturating_increment(r->conns_total);
  }
  {
    auto r = co_await status->lock();
    emit_tunnel_update(app, *r);
  }
  co_return TunnelConnectionGuard(app, std::move(active), std::move(status));
}

TunnelConnectionGuard::~TunnelConnectionGuard() {
  // A guard that was moved from holds no counter and must not count the connection out a second
  // time.
  if (!active_) return;
  std::uint32_t prev = active_->fetch_sub(1);
  std::uint32_t now = prev == 0 ? 0 : prev - 1;
  // Subtracting from 0 wraps the unsigned counter to its maximum, and adding one brings it back to
  // 0.
  if (prev == 0) active_->fetch_add(1);  // never below zero
  // A destructor cannot wait for the record's lock, so a separate task stores and publishes the
  // new count.
  app_->runtime().spawn(tunnel_update_task(*app_, std::move(status_), now));
}

asio::awaitable<std::expected<std::string, std::string>> launch_tunnel(App& app, std::string session_id,
                                                                       TunnelSpec spec,
                                                                       std::shared_ptr<ssh::SshConnection> conn,
                                                                       TunnelRegistry registry,
                                                                       std::shared_ptr<ssh::ForwardTargets> table) {
  // The result looks like "tun-1700000000000-0".
  const std::string id = "tun-" + std::to_string(unix_ms_now()) + "-" + std::to_string(g_tunnel_id_seq.fetch_add(1));
  HostPort server_bind;
  if (spec.type == "R") {
    auto bind = parse_server_bind(spec.local);
    if (!bind) co_return std::unexpected(bind.error());
    server_bind = *bind;
  }
  TunnelInfo info;
  info.id = id;
  info.session_id = session_id;
  info.state = "starting";
  std::optional<asio::ip::tcp::endpoint> bind_ep;
  if (spec.type == "L" || spec.type == "D") {
    auto ep = parse_bind_address(spec.local);
    if (!ep) co_return std::unexpected(ep.error());
    bind_ep = *ep;
    info.listen_addr = endpoint_text(*ep);
    if (spec.type == "L") {
      auto target = parse_remote_target(spec.remote);
      if (!target) co_return std::unexpected(target.error());
      info.kind = "local";
      // Rebuilt from the parsed parts. The runner of a local tunnel parses this text again for its
      // connections.
      info.target = target->host + ":" + std::to_string(target->port);
    } else {
      info.kind = "dynamic";
      info.target = "SOCKS5";
    }
  } else if (spec.type == "R") {
    auto target = parse_remote_target(spec.remote);
    if (!target) co_return std::unexpected(target.error());
    info.kind = "remote";
    info.listen_addr = server_bind.host + ":" + std::to_string(server_bind.port);
    info.target = target->host + ":" + std::to_string(target->port);
  } else {
    co_return std::unexpected("Unknown tunnel kind: " + spec.type);
  }
  auto ex = co_await asio::this_coro::executor;
  RunnerInputs in;
  // Binding comes before anything is published or registered, so a failure goes back to the caller
  // and leaves no entry behind.
  if (bind_ep) {
    auto listener = co_await bind_tunnel_listener(*bind_ep, info.listen_addr);
    if (!listener) co_return std::unexpected(listener.error());
    in.listener.emplace(std::move(*listener));
  }
  auto status = std::make_shared<AsyncLocked<TunnelInfo>>(ex, info);
  // Two signals in opposite directions: the first tells the runner to stop, the second tells the
  // stopper that the runner has ended.
  auto [stop_tx, stop_rx] = make_oneshot<bool>(ex);
  auto [done_tx, done_rx] = make_oneshot<bool>(ex);
  // Sent before the runner is spawned, so "starting" is emitted ahead of the runner's own states.
  emit_tunnel_update(app, info);
  in.app = &app;
  in.kind = info.kind;
  in.session_id = session_id;
  in.target = info.target;
  in.tunnel_id = id;
  in.server_bind = server_bind;
  in.conn = std::move(conn);
  in.status = status;
  in.table = std::move(table);
  in.registry = registry;
  in.stop = std::move(stop_rx);
  in.finished = std::move(done_tx);
  auto entry = std::make_shared<RunningTunnel>();
  entry->stop_tx.emplace(std::move(stop_tx));
  entry->task.emplace(std::move(done_rx));
  // Kept in its original form, since stop_tunnel uses it to take the tunnel off the working list.
  entry->spec = std::move(spec);
  entry->status = status;
  {
    auto m = co_await registry->lock();
    // Spawned with the registry locked. The runner needs this lock to remove its entry, so even
    // one that fails at once cannot get there before the entry is inserted; otherwise an ended
    // tunnel would stay registered.
    spawn_on_strand(app, tunnel_runner(std::move(in)));
    (*m)[id] = std::move(entry);
  }
  co_return id;
}

asio::awaitable<std::expected<void, std::string>> stop_tunnel_entry(TunnelRegistry registry, std::string id) {
  // Both ends are taken out under the lock but used after it is released: the runner locks the
  // registry to remove itself, so waiting with the lock held would never finish.
  std::optional<OneShotSender<bool>> stop;
  std::optional<OneShotReceiver<bool>> task;
  {
    auto m = co_await registry->lock();
    auto it = m->find(id);
    if (it == m->end()) co_return std::unexpected("No active tunnel with id " + id);
    // A second stop of the same tunnel finds both ends empty and succeeds at once, without waiting
    // for the runner.
    stop = std::exchange(it->second->stop_tx, std::nullopt);
    task = std::exchange(it->second->task, std::nullopt);
  }
  // Closing the stop channel, rather than sending one value on it, leaves it closed for good: a
  // runner whose wait on it lost a race with an accept that completed at the same moment sees the
  // stop again on its next wait, where a sent value would have been dropped with the lost wait.
  stop.reset();
  if (task) (void)co_await task->receive();
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> stop_session_tunnels(TunnelRegistry registry, std::string session_id) {
  std::vector<std::pair<std::string, TunnelStatus>> all;
  {
    auto m = co_await registry->lock();
    // Ids and status records are copied out first, so the registry is free while the records are
    // read and the tunnels are stopped.
    all = ssh::collect_tunnel_handles(*m);
  }
  std::vector<std::string> ids;
  for (auto& [id, status] : all) {
    auto r = co_await status->lock();
    if (r->session_id == session_id) ids.push_back(id);
  }
  // A tunnel that ended by itself in the meantime gives a "No active tunnel" error, which is
  // ignored because it is already gone.
  for (auto& id : ids) (void)co_await stop_tunnel_entry(registry, id);
}

}  // namespace tessaline::tunnel
