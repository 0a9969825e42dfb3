// The command handlers of the administration tools, registered by register_commands.
#pragma once

#include "lib/app.hpp"
#include "lib/dispatch.hpp"

namespace tessaline::admin {

asio::awaitable<CommandResult> ssh_info_probe_section(App& app, Args args);
asio::awaitable<CommandResult> ssh_systemctl_action(App& app, Args args);
asio::awaitable<CommandResult> ssh_kill_process(App& app, Args args);
asio::awaitable<CommandResult> ssh_iptables_chain(App& app, Args args);
asio::awaitable<CommandResult> ssh_nft_chain(App& app, Args args);

}  // namespace tessaline::admin
