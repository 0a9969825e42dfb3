// Port tunnels and the local proxy: the registry of running tunnels and the sessions' working lists
// (one managed state registered by the composition root), the commands of the page, and the parts
// the session code calls when a session connects, reconnects or goes away (installed by the
// composition root).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "ssh_manager/ssh_manager.hpp"
#include "tunnel/tunnel_registry.hpp"
#include "tunnel/working_list.hpp"

namespace tessaline::tunnel {

void register_commands(CommandTable& t);

// Stops every tunnel started on the session id and waits for each to end.
asio::awaitable<void> stop_tunnels_of_session(App& app, std::string session_id);

// Empties the registry without stopping anything: what a closed profile leaves of a tunnel no
// longer counts as running.
asio::awaitable<void> forget_all_tunnels(App& app);

// Carries one server-forwarded channel to its tunnel's local target, on a task of its own.
void serve_forwarded_channel(App& app, std::shared_ptr<ssh::RemoteForwardTarget> target,
                             std::shared_ptr<ssh::SshChannel> channel);

// The parts above and those of the working lists (working_list.hpp), as the session code takes them.
void add_session_parts(ssh::SessionDependents& parts);

}  // namespace tessaline::tunnel
