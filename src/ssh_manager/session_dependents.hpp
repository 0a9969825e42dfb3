// What ending or losing a session must also stop in other subsystems: its tunnels, its mirrors,
// its cached SFTP client and its scratch folders; and what a new connection starts there: the
// tunnels of the session's working list. The tunnel, mirror and file manager subsystems keep that
// state themselves; the composition root installs their parts in each App it builds, and a part
// not installed does nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "ssh_manager/session_id.hpp"
#include "ssh_manager/ssh_records.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::ssh {

class SshChannel;

// A new connection of a session as the working list of its tunnels takes it.
struct ConnectionTunnels {
  std::string session_id;                   // the id the connection registers under
  SessionRole role = SessionRole::primary;  // as the request asked, whatever the id's form
  // The server's saved tunnels become the session's working list when it has none yet.
  bool adopts_saved_tunnels = false;
  std::string saved_tunnels = "[]";  // the server row's tunnels text
  bool saved_by_another_member = false;
  std::uint64_t generation = 0;                     // the connection's own
  std::shared_ptr<ForwardTargets> forward_targets;  // the table stored for the id by the connect
};

struct SessionDependents {
  // Stops every running tunnel of the session id and waits for each to end.
  std::function<asio::awaitable<void>(App&, std::string)> stop_session_tunnels;
  // Forgets every running tunnel at once, without stopping any (the end of a profile's sessions).
  std::function<asio::awaitable<void>(App&)> forget_all_tunnels;
  // Stops every running mirror of the session id and waits for each to end.
  std::function<asio::awaitable<void>(App&, std::string)> stop_session_mirrors;
  // The session's working list of tunnels. Before a connection registers: the list it starts once
  // it has (the server's saved tunnels taken up first when it adopts them); once it has: that list
  // started on it, or a forwarding companion's base session's list moved onto it.
  std::function<asio::awaitable<std::vector<TunnelSpec>>(App&, ConnectionTunnels)> read_connection_working_list;
  std::function<asio::awaitable<void>(App&, ConnectionTunnels, std::shared_ptr<SshConnection>, std::vector<TunnelSpec>)>
      start_connection_working_list;
  // The watchdog's retry: reads the session id's working list and, on a task of its own, starts
  // the listed tunnels that are not running, for as long as the id's generation is the one given.
  std::function<asio::awaitable<void>(App&, std::string, std::uint64_t, std::shared_ptr<SshConnection>,
                                      std::shared_ptr<ForwardTargets>)>
      retry_working_list;
  // Forget the session id's working list; the note of where its saved tunnels came from; every
  // list and note at once.
  std::function<asio::awaitable<void>(App&, std::string)> drop_working_list;
  std::function<asio::awaitable<void>(App&, std::string)> drop_tunnel_origin;
  std::function<asio::awaitable<void>(App&)> drop_all_working_lists;
  // Serves one channel the server opened for a remote forward, towards the local target its port
  // was registered with. Must not wait for the connection: it runs on its own.
  std::function<void(App&, std::shared_ptr<RemoteForwardTarget>, std::shared_ptr<SshChannel>)> serve_forwarded_channel;
  // Forgets the session id's cached SFTP client, so the next file command opens a new one; or
  // every cached client at once.
  std::function<asio::awaitable<void>(App&, std::string)> drop_sftp_client;
  std::function<asio::awaitable<void>(App&)> drop_all_sftp_clients;
  // Removes the session id's scratch folders (live edit, drag-out staging) with everything inside.
  std::function<void(const std::string&)> remove_scratch_folders;
};

void set_session_dependents(App& app, SessionDependents parts);
SessionDependents session_dependents(const App& app);

// The installed parts, each a no-op when missing.
asio::awaitable<void> stop_session_tunnels(App& app, std::string session_id);
asio::awaitable<void> forget_all_tunnels(App& app);
asio::awaitable<std::vector<TunnelSpec>> read_connection_working_list(App& app, ConnectionTunnels connection);
asio::awaitable<void> start_connection_working_list(App& app, ConnectionTunnels connection,
                                                    std::shared_ptr<SshConnection> conn, std::vector<TunnelSpec> first);
asio::awaitable<void> retry_working_list(App& app, std::string session_id, std::uint64_t generation,
                                         std::shared_ptr<SshConnection> conn, std::shared_ptr<ForwardTargets> table);
asio::awaitable<void> drop_working_list(App& app, std::string session_id);
asio::awaitable<void> drop_tunnel_origin(App& app, std::string session_id);
asio::awaitable<void> drop_all_working_lists(App& app);
asio::awaitable<void> stop_session_mirrors(App& app, std::string session_id);
asio::awaitable<void> drop_sftp_client(App& app, std::string session_id);
asio::awaitable<void> drop_all_sftp_clients(App& app);
// Removes the id's scratch folders (live edit, drag-out staging) with everything inside; failures
// are ignored.
void remove_scratch_folders(const App& app, const std::string& session_id);

}  // namespace tessaline::ssh
