/*
 * Spawns a loop that takes server-opened channels off a connection's queue, looks up each one's
 * port in the table and passes matches to the registered handler.
 */
#include "ssh_manager/forwarded_channels.hpp"

#include "ssh_manager/session_dependents.hpp"

namespace tessaline::ssh {

namespace {

asio::awaitable<void> dispatch_forwarded_channels(App& app, std::shared_ptr<Channel<ForwardedChannel>> incoming,
                                                  std::shared_ptr<ForwardTargets> table) {
  for (;;) {
    auto [ec, fwd] = co_await incoming->async_receive(use_tuple);
    if (ec) co_return;
    std::shared_ptr<RemoteForwardTarget> target;
    {
      // Looked up afresh for each channel, so a table change applies to the next one; the lock is
      // released before the handler runs, and the shared pointer keeps the entry alive.
      auto targets = co_await table->targets.lock();
      if (auto it = targets->find(fwd.port); it != targets->end()) target = it->second;
    }
    auto serve = session_dependents(app).serve_forwarded_channel;
    if (!target || !serve) continue;  // nobody forwards this port: the channel closes unused
    serve(app, std::move(target), std::move(fwd.channel));
  }
}

}  // namespace

void spawn_forwarded_channel_dispatch(App& app, const std::shared_ptr<SshConnection>& conn,
                                      std::shared_ptr<ForwardTargets> table) {
  app.runtime().spawn(dispatch_forwarded_channels(app, conn->forwarded_channels(), std::move(table)));
}

}  // namespace tessaline::ssh
