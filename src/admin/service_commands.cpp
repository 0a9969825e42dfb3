// Service control and process signals: one checked command line, its exit status read from the
// marker it prints last, and, when the first attempt failed for lack of privilege, exactly one
// more attempt behind "sudo -n".
#include "admin/admin_command_lines.hpp"
#include "admin/admin_commands.hpp"
#include "admin/admin_response_encoders.hpp"
#include "admin/session_command_runner.hpp"
#include "ssh_manager/remote_exec.hpp"

namespace tessaline::admin {

namespace {

constexpr std::uint64_t kSystemctlTimeoutSecs = 30;
constexpr std::uint64_t kKillTimeoutSecs = 15;
constexpr std::string_view kDefaultSignal = "TERM";
constexpr std::int32_t kLowestSignalledPid = 2;

using NeedsPrivilege = bool (*)(std::string_view);

RemoteCommandResult to_result(ssh::SudoRun ran) {
  RemoteCommandResult r;
  r.success = ran.exit.code == 0;
  r.exit_code = ran.exit.code;
  r.stdout_text = std::move(ran.exit.body);
  r.used_sudo = ran.used_sudo;
  return r;
}

asio::awaitable<CommandResult> run_with_sudo_retry(ssh::SshState& state, std::string session_id, std::string first,
                                                   std::string retry, std::uint64_t timeout_secs,
                                                   NeedsPrivilege needs_privilege) {
  ssh::MarkedLineRunner run = [&state, session_id = std::move(session_id), timeout_secs](
                                  std::string line) -> asio::awaitable<std::expected<ssh::ExitParse, std::string>> {
    auto out = co_await run_session_command(state, session_id, std::move(line), timeout_secs);
    if (!out) co_return std::unexpected(std::move(out.error()));
    co_return ssh::parse_exit_code(*out);
  };
  ssh::SudoRetry lines{std::move(first), std::move(retry), needs_privilege};
  auto ran = co_await ssh::run_with_sudo_retry(std::move(run), std::move(lines));
  if (!ran) co_return fail(ran.error());
  co_return serialize_command_result(to_result(std::move(*ran)));
}

}  // namespace

asio::awaitable<CommandResult> ssh_systemctl_action(App& app, Args args) {
  auto session_id = args.get<std::string>("sessionId");
  if (!session_id) co_return fail(session_id.error());
  auto unit = args.get<std::string>("unit");
  if (!unit) co_return fail(unit.error());
  auto action = args.get<std::string>("action");
  if (!action) co_return fail(action.error());
  if (!is_unit_action(*action)) co_return fail("invalid action: " + *action);
  if (!is_valid_unit_name(*unit)) co_return fail("invalid unit name");
  auto state = app.state<ssh::SshState>();
  co_return co_await run_with_sudo_retry(*state, *session_id, systemctl_command_line(*action, *unit, false),
                                         systemctl_command_line(*action, *unit, true), kSystemctlTimeoutSecs,
                                         systemctl_needs_privilege);
}

asio::awaitable<CommandResult> ssh_kill_process(App& app, Args args) {
  auto session_id = args.get<std::string>("sessionId");
  if (!session_id) co_return fail(session_id.error());
  auto pid = args.get<std::int32_t>("pid");
  if (!pid) co_return fail(pid.error());
  auto signal = args.get_opt<std::string>("signal");
  if (!signal) co_return fail(signal.error());
  if (*pid < kLowestSignalledPid) co_return fail("refusing to signal PID <= 1");
  std::string name = signal->value_or(std::string(kDefaultSignal));
  if (!is_signal_name(name)) co_return fail("invalid signal: " + name);
  auto state = app.state<ssh::SshState>();
  co_return co_await run_with_sudo_retry(*state, *session_id, kill_command_line(name, *pid, false),
                                         kill_command_line(name, *pid, true), kKillTimeoutSecs, kill_needs_privilege);
}

}  // namespace tessaline::admin
