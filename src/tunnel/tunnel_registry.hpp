// Running tunnels: the registry entry of each, its live status record and the operations that
// launch, stop, publish and count them. Lock order: the registry before a status record; nothing
// locks the registry while it holds a record.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lib/app.hpp"
#include "lib/channels.hpp"
#include "ssh_manager/ssh_connection.hpp"
#include "ssh_manager/ssh_records.hpp"
#include "ssh_manager/ssh_state.hpp"
#include "tunnel/tunnel_records.hpp"
#include "tunnel/working_list.hpp"

namespace tessaline::tunnel {

using TunnelStatus = std::shared_ptr<AsyncLocked<TunnelInfo>>;
using ssh::TunnelSpec;

// The registry entry of one running tunnel. The stop sender and the runner's end signal are taken
// out by the first stop; the runner itself removes the entry as its last step.
struct RunningTunnel {
  std::optional<OneShotSender<bool>> stop_tx;
  std::optional<OneShotReceiver<bool>> task;  // closes when the runner has ended
  TunnelSpec spec;                            // as received, untrimmed
  TunnelStatus status;
};

// Tunnel id ("tun-{ms}-{n}") to its running tunnel, behind one asynchronous lock.
using TunnelRegistry = Shared<std::map<std::string, std::shared_ptr<RunningTunnel>>>;

// The tunnel subsystem's state, a managed state registered at start-up: the registry of the
// process's running tunnels and the sessions' working lists (working_list.hpp).
struct RunningTunnels {
  static constexpr const char* kStateName = "tessaline_lib::tunnel::RunningTunnels";

  explicit RunningTunnels(asio::any_io_executor ex)
      : registry(make_shared_locked<std::map<std::string, std::shared_ptr<RunningTunnel>>>(ex)), working_lists(ex) {}

  TunnelRegistry registry;
  WorkingLists working_lists;
};

}  // namespace tessaline::tunnel

namespace tessaline::ssh {

// Where the connections a server forwards for one remote tunnel go.
struct RemoteForwardTarget {
  App* app = nullptr;
  std::string target;  // host:port
  tunnel::TunnelStatus status;
};

}  // namespace tessaline::ssh

namespace tessaline::tunnel {

std::uint64_t unix_ms_now();

// The registry of the process's running tunnels.
TunnelRegistry registry_of(App& app);

// Starts one tunnel of `session_id` on `conn` (its forwards go into `table`). Answers the new id
// once a local or dynamic tunnel's port is bound and the tunnel is registered.
asio::awaitable<std::expected<std::string, std::string>> launch_tunnel(App& app, std::string session_id,
                                                                       TunnelSpec spec,
                                                                       std::shared_ptr<ssh::SshConnection> conn,
                                                                       TunnelRegistry registry,
                                                                       std::shared_ptr<ssh::ForwardTargets> table);

// Fires the tunnel's stop and waits until its runner has ended.
asio::awaitable<std::expected<void, std::string>> stop_tunnel_entry(TunnelRegistry registry, std::string id);

// Stops, one after another, every tunnel whose session id is exactly `session_id`.
asio::awaitable<void> stop_session_tunnels(TunnelRegistry registry, std::string session_id);

void emit_tunnel_update(App& app, const TunnelInfo& info);
asio::awaitable<void> tunnel_set_state(App& app, TunnelStatus status, std::string state,
                                       std::optional<std::string> error);

// What one log line of a connection names besides its event.
struct TunnelLogContext {
  App* app = nullptr;
  std::string session_id;
  std::string tunnel_id;
};
void emit_tunnel_log(const TunnelLogContext& ctx, std::string_view level, std::string_view event,
                     std::optional<std::string> target, std::optional<std::string> peer,
                     std::optional<std::string> message);

// Counts one local or dynamic connection in; its release counts it out without waiting.
class TunnelConnectionGuard {
 public:
  TunnelConnectionGuard(App& app, std::shared_ptr<std::atomic<std::uint32_t>> active, TunnelStatus status)
      : app_(&app), active_(std::move(active)), status_(std::move(status)) {}
  TunnelConnectionGuard(TunnelConnectionGuard&& o) noexcept
      : app_(o.app_), active_(std::move(o.active_)), status_(std::move(o.status_)) {}
  TunnelConnectionGuard(const TunnelConnectionGuard&) = delete;
  TunnelConnectionGuard& operator=(const TunnelConnectionGuard&) = delete;
  ~TunnelConnectionGuard();

 private:
  App* app_;
  std::shared_ptr<std::atomic<std::uint32_t>> active_;
  TunnelStatus status_;
};

asio::awaitable<TunnelConnectionGuard> track_tunnel_connection(App& app,
                                                               std::shared_ptr<std::atomic<std::uint32_t>> active,
                                                               TunnelStatus status);

// Adds one to a counter that stays at its maximum.
inline std::uint32_t saturating_increment(std::uint32_t v) { return v == UINT32_MAX ? v : v + 1; }

}  // namespace tessaline::tunnel
