// Port tunnels and the local proxy: the registry of running tunnels (a managed state registered by
// the composition root), the commands of the page, and the parts the session code calls when a
// session connects, reconnects or goes away (installed by the composition root).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "ssh_manager/ssh_manager.hpp"
#include "tunnel/tunnel_registry.hpp"

namespace tessaline::tunnel {

void register_commands(CommandTable& t);

// Stops every tunnel started on the session id and waits for each to end.
asio::awaitable<void> stop_tunnels_of_session(App& app, std::string session_id);

// Empties the registry without stopping anything: what a closed profile leaves of a tunnel no
// longer counts as running.
asio::awaitable<void> forget_all_tunnels(App& app);

// Launches one tunnel of the session id on the connection that carries its forwards.
asio::awaitable<std::expected<std::string, std::string>> launch_session_tunnel(
    App& app, std::string session_id, ssh::TunnelSpec spec, std::shared_ptr<ssh::SshConnection> conn,
    std::shared_ptr<ssh::ForwardTargets> table);

// Starts the specs that do not run on the session yet and are still on its working list; each
// outcome is a session log line. Stops as soon as the generation of `generation_id` moves on from
// `generation` (a teardown or a newer attempt), and stops a tunnel that registered too late.
asio::awaitable<void> start_saved_tunnels(App& app, std::string session_id, std::string generation_id,
                                          std::uint64_t generation, std::shared_ptr<ssh::SshConnection> conn,
                                          std::shared_ptr<ssh::ForwardTargets> table,
                                          std::vector<ssh::TunnelSpec> specs);

// Carries one server-forwarded channel to its tunnel's local target, on a task of its own.
void serve_forwarded_channel(App& app, std::shared_ptr<ssh::RemoteForwardTarget> target,
                             std::shared_ptr<ssh::SshChannel> channel);

// The parts above, as the session code takes them.
void add_session_parts(ssh::SessionDependents& parts);

}  // namespace tessaline::tunnel
