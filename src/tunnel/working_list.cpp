#include "tunnel/working_list.hpp"

#include <algorithm>
#include <expected>
#include <string_view>

#include "ssh_manager/session_id.hpp"
#include "ssh_manager/session_log.hpp"
#include "ssh_manager/ssh_record_readers.hpp"
#include "ssh_manager/ssh_snapshots.hpp"
#include "tunnel/tunnel.hpp"
#include "tunnel/tunnel_registry.hpp"

namespace tessaline::tunnel {

namespace {

bool same_tunnel(const TunnelSpec& a, const TunnelSpec& b) {
  return a.type == b.type && a.local == b.local && a.remote == b.remote;
}

bool lists_tunnel(const WorkingList& list, const TunnelSpec& spec) {
  return std::ranges::any_of(list, [&](const TunnelSpec& s) { return same_tunnel(s, spec); });
}

WorkingLists& lists_of(App& app) { return app.state<RunningTunnels>()->working_lists; }

// A copy of the session id's working list; an empty one when it has none.
asio::awaitable<WorkingList> listed_tunnels(App& app, const std::string& session_id) {
  auto list = co_await ssh::map_get(lists_of(app).lists, session_id);
  if (!list) co_return WorkingList{};
  co_return std::move(*list);
}

// ---- where the saved tunnels came from ---------------------------------------------------------

// Whether the host of a "host:port" text names the loopback interface.
bool loopback_host(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  asio::error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

bool only_digits(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether the tunnel listens on more than the loopback interface: the local bind of a local or
// dynamic forward, the server-side bind of a remote forward ("port" alone binds every interface
// there). A text that cannot be read counts as wide.
bool binds_beyond_loopback(const TunnelSpec& spec) {
  if (spec.type == "R") return !loopback_host(spec.remote);
  // A bare port of a local or dynamic forward binds the IPv4 loopback.
  if (only_digits(spec.local)) return false;
  return !loopback_host(spec.local);
}

// Records, for a session id, whether its saved tunnels came from another member.
asio::awaitable<void> mark_tunnel_origin(App& app, const std::string& session_id, bool another_member) {
  auto marks = co_await lists_of(app).from_another_member->lock();
  if (another_member) {
    (*marks)[session_id] = true;
  } else {
    marks->erase(session_id);
  }
}

// Whether the automatic starts of the session id must pass over `spec`.
asio::awaitable<bool> waits_for_the_user(App& app, const std::string& session_id, const TunnelSpec& spec) {
  if (!binds_beyond_loopback(spec)) co_return false;
  auto marks = co_await lists_of(app).from_another_member->lock();
  co_return marks->contains(session_id);
}

std::string held_tunnel_line(const TunnelSpec& spec) {
  return "Tunnel not started automatically (" + spec.type + " " + spec.local +
         "): saved elsewhere in this shared profile and open beyond this computer \xE2\x80\x94 start it from the "
         "Ports panel";
}

// ---- starting a list ---------------------------------------------------------------------------

asio::awaitable<bool> still_listed(App& app, const std::string& session_id, const TunnelSpec& spec) {
  auto lists = co_await lists_of(app).lists->lock();
  auto it = lists->find(session_id);
  co_return it != lists->end() && lists_tunnel(it->second, spec);
}

// The tunnels running for exactly the session id.
asio::awaitable<WorkingList> running_tunnels(App& app, const std::string& session_id) {
  std::vector<ssh::TunnelSpecSnapshot<TunnelStatus>> snapshot;
  {
    auto m = co_await registry_of(app)->lock();
    snapshot = ssh::collect_tunnel_specs(*m);
  }
  WorkingList running;
  for (auto& s : snapshot) {
    auto r = co_await s.status->lock();
    if (r->session_id == session_id) running.push_back(TunnelSpec{s.kind, s.local, s.remote});
  }
  co_return running;
}

std::string start_line(const TunnelSpec& spec, const std::expected<std::string, std::string>& started) {
  if (started) return "Tunnel started [" + *started + "]: " + spec.type + " " + spec.local;
  return "Tunnel start failed (" + spec.type + " " + spec.local + "): " + started.error() +
         " — will retry on next reconnect";
}

// ---- a new connection --------------------------------------------------------------------------

// Whether the connection starts its own id's list: a primary id not taken as a forwarding companion.
bool starts_own_list(const ssh::ConnectionTunnels& c) {
  return c.role != ssh::SessionRole::forward && ssh::SessionId(c.session_id).is_primary();
}

// Makes the server's saved tunnels the working list of `key`, unless that id has a list already;
// an empty one only when `keep_empty`. A text that does not parse leaves a line in the
// connection's log and no list.
asio::awaitable<void> adopt_saved_tunnels(App& app, const ssh::ConnectionTunnels& c, const std::string& key,
                                          bool keep_empty) {
  auto lists = co_await lists_of(app).lists->lock();
  if (lists->contains(key)) co_return;
  auto specs = ssh::parse_tunnel_specs(c.saved_tunnels);
  if (!specs) {
    ssh::emit_session_log(app, c.session_id, "Tunnels JSON parse error: " + specs.error(), "error");
  } else if (keep_empty || !specs->empty()) {
    (*lists)[key] = std::move(*specs);
  }
}

asio::awaitable<WorkingList> read_connection_working_list(App& app, ssh::ConnectionTunnels c) {
  if (c.adopts_saved_tunnels) co_await adopt_saved_tunnels(app, c, c.session_id, /*keep_empty=*/true);
  if (!starts_own_list(c)) co_return WorkingList{};
  co_return co_await listed_tunnels(app, c.session_id);
}

// A dedicated forwarding connection takes over the base session's tunnels: they run over it but
// stay the base session's.
asio::awaitable<void> move_onto_forwarding_connection(App& app, const ssh::ConnectionTunnels& c,
                                                      std::shared_ptr<ssh::SshConnection> conn) {
  const std::string base = ssh::SessionId(c.session_id).base();
  co_await stop_tunnels_of_session(app, base);
  WorkingList specs = co_await listed_tunnels(app, base);
  if (specs.empty()) co_return;
  ssh::emit_session_log(app, c.session_id, "Dedicated forwarding connection ready — moving tunnels onto it.", "info");
  ListStart start{base, c.session_id, c.generation, std::move(conn), c.forward_targets, std::move(specs), kStartAgain};
  co_await start_working_list(app, std::move(start));
}

asio::awaitable<void> start_connection_working_list(App& app, ssh::ConnectionTunnels c,
                                                    std::shared_ptr<ssh::SshConnection> conn, WorkingList first) {
  const ssh::SessionId id(c.session_id);
  co_await mark_tunnel_origin(app, id.base(), c.saved_by_another_member);
  if (c.role == ssh::SessionRole::forward) {
    co_await adopt_saved_tunnels(app, c, id.base(), /*keep_empty=*/false);
    co_await move_onto_forwarding_connection(app, c, std::move(conn));
  } else if (starts_own_list(c)) {
    const std::string& own = c.session_id;
    ListStart start{own, own, c.generation, std::move(conn), c.forward_targets, std::move(first), kFirstStart};
    co_await start_working_list(app, std::move(start));
  }
}

asio::awaitable<void> retry_working_list(App& app, std::string session_id, std::uint64_t generation,
                                         std::shared_ptr<ssh::SshConnection> conn,
                                         std::shared_ptr<ssh::ForwardTargets> table) {
  WorkingList specs = co_await listed_tunnels(app, session_id);
  if (specs.empty()) co_return;
  ListStart start{session_id, session_id, generation, std::move(conn), std::move(table), std::move(specs), kStartAgain};
  app.runtime().spawn(start_working_list(app, std::move(start)));
}

// ---- forgetting --------------------------------------------------------------------------------

asio::awaitable<void> drop_working_list(App& app, std::string session_id) {
  if (auto state = app.states().find<RunningTunnels>()) {
    (void)co_await ssh::map_erase(state->working_lists.lists, session_id);
  }
}

asio::awaitable<void> drop_tunnel_origin(App& app, std::string session_id) {
  if (auto state = app.states().find<RunningTunnels>()) {
    (void)co_await ssh::map_erase(state->working_lists.from_another_member, session_id);
  }
}

asio::awaitable<void> drop_all_working_lists(App& app) {
  auto state = app.states().find<RunningTunnels>();
  if (!state) co_return;
  co_await ssh::map_take_all(state->working_lists.lists);
  co_await ssh::map_take_all(state->working_lists.from_another_member);
}

}  // namespace

WorkingLists::WorkingLists(asio::any_io_executor ex)
    : lists(make_shared_locked<std::map<std::string, WorkingList>>(ex)),
      from_another_member(make_shared_locked<std::map<std::string, bool>>(ex)) {}

asio::awaitable<std::optional<WorkingList>> working_list_of(App& app, const std::string& session_id) {
  co_return co_await ssh::map_get(lists_of(app).lists, session_id);
}

asio::awaitable<void> set_working_list(App& app, const std::string& session_id, WorkingList list) {
  co_await ssh::map_put(lists_of(app).lists, session_id, std::move(list));
}

asio::awaitable<bool> lists_a_held_tunnel(App& app, const std::string& session_id) {
  {
    auto marks = co_await lists_of(app).from_another_member->lock();
    if (!marks->contains(session_id)) co_return false;
  }
  const WorkingList running = co_await running_tunnels(app, session_id);
  const WorkingList listed = co_await listed_tunnels(app, session_id);
  co_return std::ranges::any_of(
      listed, [&](const TunnelSpec& spec) { return binds_beyond_loopback(spec) && !lists_tunnel(running, spec); });
}

asio::awaitable<void> add_to_working_list(App& app, const std::string& session_id, TunnelSpec spec) {
  auto lists = co_await lists_of(app).lists->lock();
  auto& list = (*lists)[session_id];
  if (!lists_tunnel(list, spec)) list.push_back(std::move(spec));
}

asio::awaitable<void> take_off_working_list(App& app, const std::string& session_id, const TunnelSpec& spec) {
  auto lists = co_await lists_of(app).lists->lock();
  if (auto it = lists->find(session_id); it != lists->end()) {
    std::erase_if(it->second, [&](const TunnelSpec& s) { return same_tunnel(s, spec); });
  }
}

asio::awaitable<void> start_working_list(App& app, ListStart start) {
  auto state = app.state<ssh::SshState>();
  const StartSteps steps = start.steps;
  const std::string& id = start.session_id;
  auto log = [&](const std::string& msg, std::string_view type) {
    if (steps.console_lines) {
      ssh::emit_session_log(app, id, msg, type);
    } else {
      ssh::emit_session_event(app, id, msg, type);
    }
  };
  auto still_current = [&]() -> asio::awaitable<bool> {
    co_return co_await ssh::current_generation(*state, start.generation_id) == start.generation;
  };
  // The caller's copy of the list may be old: a tunnel stopped since then stays stopped.
  WorkingList running;
  if (steps.passes_over_running) running = co_await running_tunnels(app, id);
  for (const auto& spec : start.specs) {
    if (lists_tunnel(running, spec)) continue;
    if (steps.checks_each_launch && !co_await still_current()) co_return;
    if (steps.reads_list_again && !co_await still_listed(app, id, spec)) continue;
    if (co_await waits_for_the_user(app, id, spec)) {
      log(held_tunnel_line(spec), "info");
      continue;
    }
    auto started = co_await launch_tunnel(app, id, spec, start.conn, registry_of(app), start.table);
    if (started && steps.checks_each_launch && !co_await still_current()) {
      // The session's tunnels were swept while this one was starting: end it here.
      (void)co_await stop_tunnel_entry(registry_of(app), *started);
      co_return;
    }
    log(start_line(spec, started), started ? "info" : "error");
  }
  // A teardown or a newer attempt that came during the launches may have swept the session's
  // tunnels before these registered: none of them may outlive this connection's turn.
  if (!steps.checks_each_launch && !start.specs.empty() && !co_await still_current()) {
    co_await stop_tunnels_of_session(app, id);
  }
}

void add_working_list_parts(ssh::SessionDependents& parts) {
  parts.read_connection_working_list = read_connection_working_list;
  parts.start_connection_working_list = start_connection_working_list;
  parts.retry_working_list = retry_working_list;
  parts.drop_working_list = drop_working_list;
  parts.drop_tunnel_origin = drop_tunnel_origin;
  parts.drop_all_working_lists = drop_all_working_lists;
}

}  // namespace tessaline::tunnel
