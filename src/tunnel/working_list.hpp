// The working list of a session's tunnels: the tunnels the session starts on each of its
// connections. A connection takes up the server's saved tunnels as the list when the session has
// none; the page's start and stop put a tunnel on the list and take it off; the restart command
// fills an empty list from the server's saved tunnels and starts it; the persist command saves it
// as the server's tunnels; teardown forgets it. Only working_list.cpp locks the lists.
//
// In a shared profile a server's tunnels may have been saved by another member: a listener of such
// a tunnel that is open beyond this computer (a dynamic forward on 0.0.0.0 is a proxy into this
// member's network for anyone who can reach it) is never started on its own, only from the Ports
// panel. Such a tunnel stays on the working list; a save of the list that still holds one it
// waits for leaves the server's tunnels counted as from elsewhere.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "ssh_manager/session_dependents.hpp"
#include "ssh_manager/ssh_records.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::tunnel {

using ssh::TunnelSpec;
using WorkingList = std::vector<TunnelSpec>;

// The working lists of the process, kept in the tunnel subsystem's state (RunningTunnels,
// tunnel_registry.hpp). Their maps are locked in working_list.cpp alone; everything else calls the
// functions below.
struct WorkingLists {
  explicit WorkingLists(asio::any_io_executor ex);

  ssh::SharedMap<WorkingList> lists;  // session id to its working list
  // Session ids whose saved tunnels another member of a shared profile wrote.
  ssh::SharedMap<bool> from_another_member;
};

// A copy of the session id's working list; none when it has none.
asio::awaitable<std::optional<WorkingList>> working_list_of(App& app, const std::string& session_id);
// Makes `list` the session id's working list.
asio::awaitable<void> set_working_list(App& app, const std::string& session_id, WorkingList list);
// Puts `spec` on the session id's working list unless the same tunnel is there.
asio::awaitable<void> add_to_working_list(App& app, const std::string& session_id, TunnelSpec spec);
// Takes every tunnel like `spec` off the session id's working list.
asio::awaitable<void> take_off_working_list(App& app, const std::string& session_id, const TunnelSpec& spec);

// Whether saving the session id's working list now would take along a tunnel the automatic starts
// held back and the user has not started: its saved tunnels came from elsewhere and a listed
// tunnel that listens beyond this computer is not running.
asio::awaitable<bool> lists_a_held_tunnel(App& app, const std::string& session_id);

// How one start of a working list goes; each caller has its own.
struct StartSteps {
  bool passes_over_running = false;  // a tunnel already running on the session is not started again
  bool reads_list_again = false;     // a tunnel taken off the list since the caller's copy stays stopped
  // Before each launch and after it: a generation moved on ends the start, and stops the tunnel
  // that registered too late. Otherwise checked once, after every launch: a generation moved on
  // then stops the session's tunnels.
  bool checks_each_launch = false;
  bool console_lines = false;  // the outcome lines go to standard output too, as a connection's do
};

// A new connection's first start of the list it read before it registered: every tunnel is
// launched, each outcome a line of the connection's log.
inline constexpr StartSteps kFirstStart{.console_lines = true};
// A start on a connection that may already carry some of the list (a restart, the watchdog's
// retry, a move onto a forwarding connection).
inline constexpr StartSteps kStartAgain{
    .passes_over_running = true, .reads_list_again = true, .checks_each_launch = true};

struct ListStart {
  std::string session_id;     // whose list, and whose the tunnels are
  std::string generation_id;  // the id whose generation the start lasts for: the carrying connection's
  std::uint64_t generation = 0;
  std::shared_ptr<ssh::SshConnection> conn;
  std::shared_ptr<ssh::ForwardTargets> table;
  WorkingList specs;
  StartSteps steps;
};

// Starts the tunnels of `start.specs` on its connection, in order, each outcome a session log line;
// a tunnel the automatic starts must pass over gets a line of its own instead.
asio::awaitable<void> start_working_list(App& app, ListStart start);

// Installs this file's parts of the session code's hooks: what a new connection reads and starts,
// the watchdog's retry, and what teardown forgets.
void add_working_list_parts(ssh::SessionDependents& parts);

}  // namespace tessaline::tunnel
