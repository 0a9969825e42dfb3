#include "ssh_manager/session_access.hpp"

namespace tessaline::ssh {

asio::awaitable<std::expected<std::shared_ptr<SshConnection>, std::string>> find_session(
    SshState& state, const std::string& session_id) {
  auto found = co_await map_get(state.sessions, session_id);
  if (!found || !*found) co_return std::unexpected(std::string(kSessionNotConnected));
  co_return std::move(*found);
}

asio::awaitable<std::expected<std::shared_ptr<SshChannel>, std::string>> start_exec(SshConnection& connection,
                                                                                    const std::string& command) {
  auto channel = co_await connection.open_session();
  if (!channel) co_return std::unexpected(channel.error().text);
  auto sent = co_await (*channel)->request_exec(command);
  if (!sent) co_return std::unexpected(sent.error().text);
  co_return std::move(*channel);
}

asio::awaitable<std::expected<SessionRun, std::string>> run_on_session(SshState& state, std::string session_id,
                                                                       std::string command, ReaderLimits limits,
                                                                       std::chrono::steady_clock::duration time_limit) {
  auto connection = co_await find_session(state, session_id);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  auto channel = co_await start_exec(**connection, command);
  if (!channel) co_return std::unexpected(std::move(channel.error()));
  SessionRun run;
  run.out.reserve(limits.read_size);
  auto outcome = co_await read_bounded(channel_byte_source(*channel), run.out, limits, time_limit);
  run.timed_out = outcome == ReadOutcome::TimedOut;
  co_return run;
}

}  // namespace tessaline::ssh
