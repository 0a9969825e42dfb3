// What ending or losing a session must also stop in other subsystems: its tunnels, its mirrors,
// its cached SFTP client and its scratch folders, and the restart of its saved tunnels. The
// tunnel, mirror and file manager subsystems keep that state themselves and install their parts
// once at start-up; a part not installed does nothing.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "ssh_manager/ssh_records.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::ssh {

class SshChannel;

struct SessionDependents {
  // Stops every running tunnel of the session id and waits for each to end.
  std::function<asio::awaitable<void>(App&, std::string)> stop_session_tunnels;
  // Forgets every running tunnel at once, without stopping any (the end of a profile's sessions).
  std::function<asio::awaitable<void>(App&)> forget_all_tunnels;
  // Stops every running mirror of the session id and waits for each to end.
  std::function<asio::awaitable<void>(App&, std::string)> stop_session_mirrors;
  // Starts the saved tunnels of the session id that are not running, on the given connection, for
  // as long as the generation of the connection's own id (the second text) is the one given.
  std::function<asio::awaitable<void>(App&, std::string, std::string, std::uint64_t, std::shared_ptr<SshConnection>,
                                      std::shared_ptr<ForwardTargets>, std::vector<TunnelSpec>)>
      start_saved_tunnels;
  // Launches one tunnel of the session id on the given connection: the new tunnel id, or the
  // reason it did not start.
  std::function<asio::awaitable<std::expected<std::string, std::string>>(
      App&, std::string, TunnelSpec, std::shared_ptr<SshConnection>, std::shared_ptr<ForwardTargets>)>
      launch_tunnel;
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

void set_session_dependents(SessionDependents parts);
SessionDependents session_dependents();

// The installed parts, each a no-op when missing.
asio::awaitable<void> stop_session_tunnels(App& app, std::string session_id);
asio::awaitable<void> forget_all_tunnels(App& app);
asio::awaitable<void> stop_session_mirrors(App& app, std::string session_id);
asio::awaitable<void> drop_sftp_client(App& app, std::string session_id);
asio::awaitable<void> drop_all_sftp_clients(App& app);
// Removes the id's scratch folders (live edit, drag-out staging) with everything inside; failures
// are ignored.
void remove_scratch_folders(const std::string& session_id);

}  // namespace tessaline::ssh
