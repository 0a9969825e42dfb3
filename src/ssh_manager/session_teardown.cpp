// The teardowns of a session id, each a plan over one list of named steps. The plans differ on
// purpose (a reconnect keeps the working list of tunnels the new connection starts again, a loss
// leaves what the next connect or disconnect clears, the profile's close leaves generations and
// mirrors alone), so they are written next to each other, where a difference can be read off.
//
// Every step that names a registry map takes that map's lock for its one operation and releases
// it before the next step; no two map locks are held together, and whatever a removed value sets
// off when it is released (a connection closing, a terminal reader ending) runs unlocked.
#include "ssh_manager/session_teardown.hpp"

#include <initializer_list>
#include <vector>

#include "ssh_manager/session_dependents.hpp"
#include "ssh_manager/ssh_connection.hpp"
#include "ssh_manager/ssh_snapshots.hpp"

namespace tessaline::ssh {

namespace {

enum class Step {
  // Generation and connection.
  raise_generation,       // the id's generation + 1: a worker still connecting stands down, the watchdog ends
  claim_lost_connection,  // ends the plan unless the id still holds the watched connection under its
                          // generation; else removes it from `sessions` and stops it
  drop_connection,        // `sessions`; the removed connection stops
  drop_jump_connection,   // `jump_handles`; the removed connection stops
  drop_terminals,         // every terminal whose id begins with "{id}-term-"
  // Other subsystems, through their installed parts.
  stop_tunnels,                        // the tunnels of the id
  stop_base_tunnels,                   // the tunnels of the base id, which run over this "::fwd" companion
  stop_base_tunnels_while_registered,  // the same, only while the id holds a connection
  stop_mirrors,                        // the mirrors of the id
  drop_sftp_client,                    // the id's cached SFTP client
  drop_base_sftp_client,               // the base id's client, opened over this "::sftp" companion
  remove_scratch_folders,              // the id's live-edit and drag-out folders
  drop_working_list,                   // the id's working list of tunnels
  drop_tunnel_origin,                  // whether the id's saved tunnels came from another member
  // Tunnel bookkeeping of the registry.
  drop_forward_targets,  // `forwarded_targets`
  // Further ids and the page.
  tear_down_companions,      // the silent teardown of "{id}::sftp", then of "{id}::fwd"
  announce_user_disconnect,  // "session-disconnected-{id}", "User disconnected"
  announce_connection_lost,  // "session-disconnected-{id}", "Connection lost"
  // The whole registry, for no id in particular.
  drop_all_terminals,      // every terminal sender, which ends every reader
  answer_waiting_prompts,  // a host key as rejected, a keyboard-interactive prompt as cancelled
  sweep_registry,          // whatever a session left without being registered
};

using Plan = std::vector<Step>;

// A plan under construction: steps, and steps only for one kind of id.
struct PlanBuilder {
  Plan plan;

  PlanBuilder& then(std::initializer_list<Step> steps) {
    plan.insert(plan.end(), steps);
    return *this;
  }
  PlanBuilder& when(bool holds, std::initializer_list<Step> steps) { return holds ? then(steps) : *this; }
};

// ---- the plans ---------------------------------------------------------------------------------
//
// At a glance ("x" every id; a role: only for that kind of id; "-" never):
//
//   step                     reconnect  companion  disconnect   lost   profile close
//   raise_generation             x          x          x          -         -
//   claim_lost_connection        -          -          -          x         -
//   drop_connection              x          x          x          -         x
//   drop_jump_connection         x          x          x          -       sweep
//   drop_terminals               x          -          x          -        all
//   stop_tunnels                 x          x          x          x         x
//   stop_base_tunnels         forward*      -      forward**   forward      -
//   stop_mirrors                 x          x          x          x         -
//   drop_sftp_client             x          x          x          x         x
//   drop_base_sftp_client      sftp*      sftp       sftp       sftp        -
//   remove_scratch_folders       -          x          x          -         x
//   drop_forward_targets         x          x          x          -         x
//   drop_working_list            -          x          x          -       sweep
//   drop_tunnel_origin           -          x          -          -       sweep
//   tear_down_companions     primary*       -       primary       -         -
//   announce                     -          -         user       lost       -
//
//   * by the role the request asks for (primary) or, for a companion request, by the id's form
//   ** only while the "::fwd" id still holds a connection

// A new connection is asked for under the id. The generation rises first, so an older worker that
// is just registering cannot slip in between the clearing and the raise. The working list of
// tunnels stays: the new connection starts it again. A primary request ends both companions; a
// companion request moves the base session's tunnels (forward) or its SFTP client (sftp) onto itself.
Plan reconnect_plan(const SessionId& id, SessionRole requested) {
  const bool primary_request = requested == SessionRole::primary;
  return PlanBuilder{}
      .then({Step::raise_generation, Step::drop_connection, Step::drop_jump_connection, Step::drop_sftp_client,
             Step::drop_terminals, Step::stop_tunnels, Step::drop_forward_targets, Step::stop_mirrors})
      .when(primary_request, {Step::tear_down_companions})
      .when(!primary_request && id.is(SessionRole::forward), {Step::stop_base_tunnels})
      .when(!primary_request && id.is(SessionRole::sftp), {Step::drop_base_sftp_client})
      .plan;
}

// A companion of a primary session that connects again or is disconnected. Silent; its terminals
// are left to the primary's own clearing, and a "::fwd" id leaves the base session's tunnels be.
Plan companion_teardown_plan(const SessionId& id) {
  return PlanBuilder{}
      .then({Step::raise_generation, Step::stop_tunnels, Step::drop_forward_targets, Step::drop_working_list,
             Step::drop_tunnel_origin, Step::stop_mirrors, Step::drop_sftp_client})
      .when(id.is(SessionRole::sftp), {Step::drop_base_sftp_client})
      .then({Step::drop_connection, Step::drop_jump_connection, Step::remove_scratch_folders})
      .plan;
}

// The user ends a session, or switches a separate companion off. Everything of the id goes; a
// "::fwd" companion still connected takes the base session's tunnels with it, a "::sftp" one the
// base session's client. The base session itself stays connected.
Plan user_disconnect_plan(const SessionId& id) {
  return PlanBuilder{}
      .then({Step::raise_generation})
      .when(id.is(SessionRole::forward), {Step::stop_base_tunnels_while_registered})
      .when(id.is(SessionRole::sftp), {Step::drop_connection, Step::drop_base_sftp_client})
      .then({Step::stop_tunnels, Step::drop_forward_targets, Step::drop_working_list, Step::stop_mirrors,
             Step::drop_sftp_client, Step::drop_connection, Step::drop_jump_connection, Step::drop_terminals,
             Step::remove_scratch_folders})
      .when(id.is_primary(), {Step::tear_down_companions})
      .then({Step::announce_user_disconnect})
      .plan;
}

// The watchdog finds the connection gone. Only what depended on that connection goes; the
// generation, jump connection, forwarding table, working list, terminals, scratch folders and
// companions wait for the next connect or disconnect of the id.
Plan connection_lost_plan(const SessionId& id) {
  return PlanBuilder{}
      .then({Step::claim_lost_connection, Step::drop_sftp_client, Step::stop_tunnels})
      .when(id.is(SessionRole::forward), {Step::stop_base_tunnels})
      .when(id.is(SessionRole::sftp), {Step::drop_base_sftp_client})
      .then({Step::stop_mirrors, Step::announce_connection_lost})
      .plan;
}

// The profile closes, for each registered id (companions included, as registered), whatever its
// role. Generations and running mirrors stay as they are.
const Plan kProfileCloseEach = {Step::stop_tunnels, Step::drop_forward_targets, Step::drop_sftp_client,
                                Step::drop_connection, Step::remove_scratch_folders};

// The profile closes, once every registered id has had its plan.
const Plan kProfileCloseFinish = {Step::drop_all_terminals, Step::answer_waiting_prompts, Step::sweep_registry};

// ---- the steps ---------------------------------------------------------------------------------

struct Run {
  App& app;
  SshState& state;
  SessionId id;
  // The watchdog's connection and generation, for a loss.
  std::uint64_t watched_generation = 0;
  std::shared_ptr<SshConnection> watched;
  // What the run found and did.
  ReconnectClearing clearing;
  std::shared_ptr<SshConnection> claimed;  // released when the run ends, after every step
};

asio::awaitable<void> run_plan(Run& run, const Plan& plan);

// A connection that leaves the registry stops at once, whoever else still holds it: a command
// waiting on it (a channel the server never confirms, say) fails now with "Session not
// connected" instead of waiting for its last holder to let go, and the connection's thread and
// socket go with it.
void end_connection(const std::shared_ptr<SshConnection>& conn) {
  if (conn) conn->disconnect();
}

// Removes the id's entry of a connection map and stops the connection; true when there was one.
asio::awaitable<bool> drop_and_end(SharedMap<std::shared_ptr<SshConnection>>& map, const std::string& id) {
  auto taken = co_await map_take(map, id);
  if (!taken) co_return false;
  end_connection(*taken);
  co_return true;
}

asio::awaitable<void> end_all(SharedMap<std::shared_ptr<SshConnection>>& map) {
  for (auto& [id, conn] : co_await map_take_all(map)) end_connection(conn);
}

// Removes the watched connection when the id still holds exactly it under the watched generation.
asio::awaitable<bool> claim_lost_connection(Run& run) {
  if (co_await current_generation(run.state, run.id.text()) != run.watched_generation) co_return false;
  {
    auto m = co_await run.state.sessions->lock();
    auto it = m->find(run.id.text());
    if (it == m->end() || it->second != run.watched) co_return false;
    run.claimed = std::move(it->second);
    m->erase(it);
  }
  end_connection(run.claimed);
  co_return true;
}

asio::awaitable<void> answer_waiting_prompts(SshState& state) {
  auto host_key_prompts = co_await map_take_all(state.fingerprint_prompts);
  for (auto& sender : drain_host_key_waiters(host_key_prompts)) {
    if (sender) sender->send(false);
  }
  auto kbi_prompts = co_await map_take_all(state.kbi_prompts);
  for (auto& sender : drain_kbi_waiters(kbi_prompts)) {
    if (sender) sender->send(std::nullopt);
  }
}

// A session's working list of tunnels is swept too: the next profile may hold a server of the same
// id, whose session would otherwise start this profile's tunnels.
asio::awaitable<void> sweep_registry(App& app, SshState& state) {
  co_await forget_all_tunnels(app);
  co_await map_take_all(state.forwarded_targets);
  co_await drop_all_working_lists(app);
  co_await drop_all_sftp_clients(app);
  co_await end_all(state.sessions);
  co_await end_all(state.jump_handles);
  co_await map_take_all(state.fingerprint_prompts);
  co_await map_take_all(state.kbi_prompts);
}

// One step; false ends the plan.
asio::awaitable<bool> run_step(Run& run, Step step) {
  App& app = run.app;
  SshState& state = run.state;
  const std::string& id = run.id.text();
  switch (step) {
    case Step::raise_generation:
      run.clearing.generation = co_await bump_generation(state, id);
      break;
    case Step::claim_lost_connection:
      co_return co_await claim_lost_connection(run);
    case Step::drop_connection:
      if (co_await drop_and_end(state.sessions, id)) run.clearing.had_connection = true;
      break;
    case Step::drop_jump_connection:
      (void)co_await drop_and_end(state.jump_handles, id);
      break;
    case Step::drop_terminals: {
      const std::string prefix = run.id.terminal_prefix();
      co_await map_erase_prefix(state.terminal_inputs, prefix);
      co_await map_erase_prefix(state.terminal_resizers, prefix);
      break;
    }
    case Step::stop_tunnels:
      co_await stop_session_tunnels(app, id);
      break;
    case Step::stop_base_tunnels:
      co_await stop_session_tunnels(app, run.id.base());
      break;
    case Step::stop_base_tunnels_while_registered:
      if (co_await map_contains(state.sessions, id)) co_await stop_session_tunnels(app, run.id.base());
      break;
    case Step::stop_mirrors:
      co_await stop_session_mirrors(app, id);
      break;
    case Step::drop_sftp_client:
      co_await drop_sftp_client(app, id);
      break;
    case Step::drop_base_sftp_client:
      co_await drop_sftp_client(app, run.id.base());
      break;
    case Step::remove_scratch_folders:
      remove_scratch_folders(app, id);
      break;
    case Step::drop_forward_targets:
      (void)co_await map_erase(state.forwarded_targets, id);
      break;
    case Step::drop_working_list:
      co_await drop_working_list(app, id);
      break;
    case Step::drop_tunnel_origin:
      co_await drop_tunnel_origin(app, id);
      break;
    case Step::tear_down_companions:
      for (auto role : {SessionRole::sftp, SessionRole::forward}) {
        co_await teardown_session(app, state, run.id.companion(role));
      }
      break;
    case Step::announce_user_disconnect:
      app.emit_noexcept("session-disconnected-" + id, R"({"reason":"User disconnected","user_initiated":true})");
      break;
    case Step::announce_connection_lost:
      app.emit_noexcept("session-disconnected-" + id, R"({"reason":"Connection lost"})");
      break;
    case Step::drop_all_terminals:
      co_await map_take_all(state.terminal_inputs);
      co_await map_take_all(state.terminal_resizers);
      break;
    case Step::answer_waiting_prompts:
      co_await answer_waiting_prompts(state);
      break;
    case Step::sweep_registry:
      co_await sweep_registry(app, state);
      break;
  }
  co_return true;
}

asio::awaitable<void> run_plan(Run& run, const Plan& plan) {
  for (Step step : plan) {
    if (!co_await run_step(run, step)) co_return;
  }
}

}  // namespace

asio::awaitable<ReconnectClearing> clear_for_reconnect(App& app, SshState& state, SessionId id, SessionRole requested) {
  Run run{app, state, id};
  co_await run_plan(run, reconnect_plan(id, requested));
  co_return run.clearing;
}

asio::awaitable<void> teardown_session(App& app, SshState& state, SessionId id) {
  Run run{app, state, id};
  co_await run_plan(run, companion_teardown_plan(id));
}

asio::awaitable<void> end_user_session(App& app, SshState& state, SessionId id) {
  Run run{app, state, id};
  co_await run_plan(run, user_disconnect_plan(id));
}

asio::awaitable<void> end_lost_connection(App& app, SshState& state, SessionId id, std::uint64_t generation,
                                          std::shared_ptr<SshConnection> watched) {
  Run run{app, state, id, generation, std::move(watched)};
  co_await run_plan(run, connection_lost_plan(id));
}

asio::awaitable<void> end_all_sessions(App& app, SshState& state) {
  for (const auto& key : co_await map_keys(state.sessions)) {
    Run run{app, state, SessionId(key)};
    co_await run_plan(run, kProfileCloseEach);
  }
  Run run{app, state, SessionId(std::string())};
  co_await run_plan(run, kProfileCloseFinish);
}

}  // namespace tessaline::ssh
