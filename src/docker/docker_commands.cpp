// The Docker commands of the page: each reads its arguments, builds its checked line and runs it
// on the session through the Docker runner.
#include <cstdint>
#include <optional>
#include <string>

#include "docker/container_terminal.hpp"
#include "docker/docker.hpp"
#include "docker/docker_command_lines.hpp"
#include "docker/docker_log_streams.hpp"
#include "docker/docker_response_encoders.hpp"
#include "docker/docker_runner.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::docker {

namespace {

// Time-outs in seconds, counted from the exec request.
constexpr std::uint64_t kListTimeout = 15;
constexpr std::uint64_t kStatsTimeout = 20;
constexpr std::uint64_t kLogsTimeout = 30;
constexpr std::uint64_t kInspectTimeout = 20;
constexpr std::uint64_t kActionTimeout = 60;
constexpr std::uint64_t kPruneTimeout = 120;
constexpr std::uint64_t kComposeListTimeout = 20;
constexpr std::uint64_t kComposeServicesTimeout = 30;
constexpr std::uint64_t kComposePerContainerTimeout = 15;
constexpr std::uint64_t kComposeViewTimeout = 10;
constexpr std::uint64_t kComposeActionTimeout = 300;

enum class Answer { Data, Output };

struct RunPlan {
  std::uint64_t timeout_secs = 0;
  Answer answer = Answer::Data;
  SudoForm form = SudoForm::SimpleCommand;
};

asio::awaitable<CommandResult> answer_now(CommandResult r) { co_return r; }

asio::awaitable<CommandResult> run_line(App& app, std::string session_id, LineResult line, RunPlan plan) {
  if (!line) co_return fail(std::move(line.error()));
  auto state = app.state<ssh::SshState>();
  auto outcome =
      co_await docker_exec_sudo_fallback(*state, std::move(session_id), std::move(*line), plan.timeout_secs, plan.form);
  if (!outcome) co_return fail(std::move(outcome.error()));
  if (plan.answer == Answer::Output)
    co_return serialize_docker_output_result(
        DockerOutputResult{outcome->success, std::move(outcome->output), outcome->used_sudo});
  co_return serialize_docker_data_result(
      DockerDataResult{outcome->success, std::move(outcome->output), outcome->used_sudo});
}

// Plain runner, no sudo retry: the Compose file viewer.
asio::awaitable<CommandResult> run_view(App& app, std::string session_id, LineResult line) {
  if (!line) co_return fail(std::move(line.error()));
  auto state = app.state<ssh::SshState>();
  auto ran = co_await docker_exec(*state, std::move(session_id), std::move(*line), kComposeViewTimeout);
  if (!ran) co_return fail(std::move(ran.error()));
  co_return serialize_docker_data_result(DockerDataResult{ran->code == 0, std::move(ran->output), false});
}

asio::awaitable<CommandResult> start_stream(App& app, std::string session_id, std::string stream_id,
                                            std::string container, std::uint32_t tail) {
  auto r =
      co_await start_docker_log_stream(app, std::move(session_id), std::move(stream_id), std::move(container), tail);
  if (!r) co_return fail(std::move(r.error()));
  co_return ok_null();
}

asio::awaitable<CommandResult> stop_stream(App& app, std::string stream_id) {
  co_await stop_docker_log_stream(*app.state<DockerStreams>(), stream_id);
  co_return ok_null();
}

asio::awaitable<CommandResult> open_terminal_in_container(App& app, ContainerTerminalRequest request) {
  auto r = co_await open_container_terminal(app, std::move(request));
  if (!r) co_return fail(std::move(r.error()));
  co_return ok_null();
}

// The bodies below are not coroutines: they read the arguments and hand them by value to the
// coroutine that does the work, so nothing of the handler object is used after it returns.

// A command whose only argument is the session, running a fixed line.
void add_fixed(CommandTable& t, std::string_view name, std::string line, RunPlan plan) {
  t.add_spawned(name, [line = std::move(line), plan](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto session = args.get<std::string>("sessionId");
    if (!session) return answer_now(fail(session.error()));
    return run_line(app, std::move(*session), line, plan);
  });
}

// A command with the session and one more text argument, whose line is built from it.
template <class Build>
void add_with_text(CommandTable& t, std::string_view name, std::string_view key, Build build, RunPlan plan) {
  t.add_spawned(name, [key, build, plan](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto session = args.get<std::string>("sessionId");
    if (!session) return answer_now(fail(session.error()));
    auto text = args.get<std::string>(key);
    if (!text) return answer_now(fail(text.error()));
    return run_line(app, std::move(*session), build(*text), plan);
  });
}

void register_listing_commands(CommandTable& t) {
  add_fixed(t, "ssh_docker_containers", std::string(kContainersLine), {kListTimeout});
  add_fixed(t, "ssh_docker_images_list", std::string(kImagesLine), {kListTimeout});
  add_fixed(t, "ssh_docker_volumes_list", std::string(kVolumesLine), {kListTimeout});
  add_fixed(t, "ssh_docker_networks", std::string(kNetworksLine), {kListTimeout});
  t.add_spawned("ssh_docker_stats", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto session = args.get<std::string>("sessionId");
    if (!session) return answer_now(fail(session.error()));
    auto container = args.get_opt<std::string>("container");
    if (!container) return answer_now(fail(container.error()));
    return run_line(app, std::move(*session), stats_line(*container), {kStatsTimeout});
  });
  t.add_spawned("ssh_docker_logs", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto session = args.get<std::string>("sessionId");
    if (!session) return answer_now(fail(session.error()));
    auto container = args.get<std::string>("container");
    if (!container) return answer_now(fail(container.error()));
    auto tail = args.get<std::uint32_t>("tail");
    if (!tail) return answer_now(fail(tail.error()));
    return run_line(app, std::move(*session), logs_line(*container, *tail), {kLogsTimeout});
  });
  t.add_spawned("ssh_docker_inspect", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto session = args.get<std::string>("sessionId");
    if (!session) return answer_now(fail(session.error()));
    auto kind = args.get<std::string>("kind");
    if (!kind) return answer_now(fail(kind.error()));
    auto name = args.get<std::string>("name");
    if (!name) return answer_now(fail(name.error()));
    return run_line(app, std::move(*session), inspect_line(*kind, *name), {kInspectTimeout});
  });
}

void register_action_commands(CommandTable& t) {
  t.add_spawned("ssh_docker_container_action", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto session = args.get<std::string>("sessionId");
    if (!session) return answer_now(fail(session.error()));
    auto container = args.get<std::string>("container");
    if (!container) return answer_now(fail(container.error()));
    auto action = args.get<std::string>("action");
    if (!action) return answer_now(fail(action.error()));
    return run_line(app, std::move(*session), container_action_line(*container, *action),
                    {kActionTimeout, Answer::Output});
  });
  add_with_text(t, "ssh_docker_prune", "scope", [](const std::string& scope) { return prune_line(scope); },
                {kPruneTimeout, Answer::Output});
}

void register_compose_commands(CommandTable& t) {
  add_fixed(t, "ssh_docker_compose_list", compose_list_line(),
            {kComposeListTimeout, Answer::Data, SudoForm::ShellLine});
  add_fixed(t, "ssh_docker_compose_per_container", std::string(kComposePerContainerLine),
            {kComposePerContainerTimeout});
  add_with_text(t, "ssh_docker_compose_services", "composeFile",
                [](const std::string& file) { return compose_services_line(file); },
                {kComposeServicesTimeout, Answer::Data, SudoForm::ShellLine});
  t.add_spawned("ssh_docker_compose_view", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto session = args.get<std::string>("sessionId");
    if (!session) return answer_now(fail(session.error()));
    auto file = args.get<std::string>("composeFile");
    if (!file) return answer_now(fail(file.error()));
    return run_view(app, std::move(*session), compose_view_line(*file));
  });
  t.add_spawned("ssh_docker_compose_action", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto session = args.get<std::string>("sessionId");
    if (!session) return answer_now(fail(session.error()));
    auto file = args.get<std::string>("composeFile");
    if (!file) return answer_now(fail(file.error()));
    auto action = args.get<std::string>("action");
    if (!action) return answer_now(fail(action.error()));
    auto service = args.get_opt<std::string>("service");
    if (!service) return answer_now(fail(service.error()));
    return run_line(app, std::move(*session), compose_action_line(*file, *action, *service),
                    {kComposeActionTimeout, Answer::Output, SudoForm::ShellLine});
  });
}

void register_stream_and_terminal_commands(CommandTable& t) {
  t.add_spawned("ssh_docker_logs_start", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto session = args.get<std::string>("sessionId");
    if (!session) return answer_now(fail(session.error()));
    auto stream = args.get<std::string>("streamId");
    if (!stream) return answer_now(fail(stream.error()));
    auto container = args.get<std::string>("container");
    if (!container) return answer_now(fail(container.error()));
    auto tail = args.get<std::uint32_t>("tail");
    if (!tail) return answer_now(fail(tail.error()));
    return start_stream(app, std::move(*session), std::move(*stream), std::move(*container), *tail);
  });
  t.add_spawned("ssh_docker_logs_stop", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto stream = args.get<std::string>("streamId");
    if (!stream) return answer_now(fail(stream.error()));
    return stop_stream(app, std::move(*stream));
  });
  t.add_spawned("open_container_terminal", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto session = args.get<std::string>("sessionId");
    if (!session) return answer_now(fail(session.error()));
    auto terminal = args.get<std::string>("terminalId");
    if (!terminal) return answer_now(fail(terminal.error()));
    auto container = args.get<std::string>("container");
    if (!container) return answer_now(fail(container.error()));
    auto cols = args.get<std::uint32_t>("cols");
    if (!cols) return answer_now(fail(cols.error()));
    auto rows = args.get<std::uint32_t>("rows");
    if (!rows) return answer_now(fail(rows.error()));
    auto use_sudo = args.get<bool>("useSudo");
    if (!use_sudo) return answer_now(fail(use_sudo.error()));
    return open_terminal_in_container(app, ContainerTerminalRequest{std::move(*session), std::move(*terminal),
                                                                    std::move(*container), *cols, *rows, *use_sudo});
  });
}

}  // namespace

void register_commands(CommandTable& t) {
  register_listing_commands(t);
  register_action_commands(t);
  register_compose_commands(t);
  register_stream_and_terminal_commands(t);
}

}  // namespace tessaline::docker
