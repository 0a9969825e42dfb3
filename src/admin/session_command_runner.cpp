#include "admin/session_command_runner.hpp"

#include <vector>

#include "lib/utf8.hpp"
#include "ssh_manager/remote_exec.hpp"

namespace tessaline::admin {

asio::awaitable<std::expected<std::shared_ptr<ssh::SshConnection>, std::string>> find_session(
    ssh::SshState& state, const std::string& session_id) {
  auto found = co_await ssh::map_get(state.sessions, session_id);
  if (!found || !*found) co_return std::unexpected(std::string(kSessionNotConnected));
  co_return std::move(*found);
}

asio::awaitable<std::expected<std::shared_ptr<ssh::SshChannel>, std::string>> start_exec(ssh::SshConnection& connection,
                                                                                         const std::string& command) {
  auto channel = co_await connection.open_session();
  if (!channel) co_return std::unexpected(channel.error().text);
  auto sent = co_await (*channel)->request_exec(command);
  if (!sent) co_return std::unexpected(sent.error().text);
  co_return std::move(*channel);
}

asio::awaitable<std::expected<std::string, std::string>> run_session_command(ssh::SshState& state,
                                                                             std::string session_id,
                                                                             std::string command,
                                                                             std::uint64_t timeout_secs) {
  auto connection = co_await find_session(state, session_id);
  if (!connection) co_return std::unexpected(connection.error());
  auto channel = co_await start_exec(**connection, command);
  if (!channel) co_return std::unexpected(channel.error());
  std::vector<std::uint8_t> out;
  out.reserve(ssh::kShellOutputLimits.read_size);
  auto outcome =
      co_await ssh::read_shell_output(ssh::channel_byte_source(*channel), out, std::chrono::seconds(timeout_secs));
  if (outcome == ssh::ReadOutcome::TimedOut)
    co_return std::unexpected("exec timed out after " + std::to_string(timeout_secs) + "s");
  co_return lossy_utf8(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
}

}  // namespace tessaline::admin
