#include "docker/container_terminal.hpp"

#include "docker/docker_command_lines.hpp"
#include "docker/docker_runner.hpp"
#include "ssh_manager/session_access.hpp"
#include "ssh_manager/terminal_commands.hpp"
#include "ssh_manager/terminal_reader.hpp"

namespace tessaline::docker {

asio::awaitable<std::expected<void, std::string>> open_container_terminal(App& app, ContainerTerminalRequest request) {
  if (!is_valid_docker_name(request.container)) co_return std::unexpected(std::string("invalid container name"));
  auto state = app.state<ssh::SshState>();
  auto conn = co_await ssh::find_session(*state, request.session_id);
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  auto channel = co_await (*conn)->open_session();
  if (!channel) co_return std::unexpected(channel.error().text);
  // A failure below drops the channel, which frees it on the connection; nothing is registered.
  auto pty = co_await (*channel)->request_pty(ssh::kTerminalType, request.cols, request.rows);
  if (!pty) co_return std::unexpected(pty.error().text);
  auto exec = co_await (*channel)->request_exec(container_terminal_line(request.container, request.use_sudo));
  if (!exec) co_return std::unexpected(exec.error().text);

  ssh::TerminalEnds ends = ssh::make_terminal_ends(app.runtime().executor());
  co_await ssh::map_put(state->terminal_inputs, request.terminal_id, std::move(ends.input_sender));
  co_await ssh::map_put(state->terminal_resizers, request.terminal_id, std::move(ends.size_sender));
  ssh::start_terminal_reader(app, std::move(request.terminal_id), std::move(*channel), std::move(ends.input),
                             std::move(ends.size));
  co_return std::expected<void, std::string>{};
}

}  // namespace tessaline::docker
