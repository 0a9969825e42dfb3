#include "admin/session_command_runner.hpp"

#include "lib/utf8.hpp"
#include "ssh_manager/session_access.hpp"

namespace tessaline::admin {

asio::awaitable<std::expected<std::string, std::string>> run_session_command(ssh::SshState& state,
                                                                             std::string session_id,
                                                                             std::string command,
                                                                             std::uint64_t timeout_secs) {
  auto ran = co_await ssh::run_on_session(state, std::move(session_id), std::move(command), ssh::kShellOutputLimits,
                                          std::chrono::seconds(timeout_secs));
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (ran->timed_out) co_return std::unexpected("exec timed out after " + std::to_string(timeout_secs) + "s");
  co_return lossy_utf8_per_byte(std::string_view(reinterpret_cast<const char*>(ran->out.data()), ran->out.size()));
}

}  // namespace tessaline::admin
