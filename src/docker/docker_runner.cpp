#include "docker/docker_runner.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "lib/utf8.hpp"
#include "ssh_manager/remote_exec.hpp"
#include "ssh_manager/session_access.hpp"

namespace tessaline::docker {

namespace {

constexpr std::size_t kMaxDockerNameBytes = 512;
constexpr std::string_view kDockerNamePunctuation = "-./:@_";
// Beyond this a time-out no longer bounds anything; it also keeps the deadline from overflowing.
constexpr std::uint64_t kUnboundedTimeoutSecs = 100ULL * 365 * 24 * 3600;
// What one Docker command's output may hold: reading stops before the read that would pass it.
constexpr ssh::ReaderLimits kDockerOutputLimits{8'192, 4'194'304, ssh::OverflowRule::StopAtOnce};

// Docker's and the shell's words for a login the daemon's socket turned away.
constexpr std::array<std::string_view, 4> kSocketRefusals{
    "permission denied",
    "cannot connect to the docker daemon",
    "dial unix /var/run/docker.sock",
    "/var/run/docker.sock: connect: permission",
};

// Lower case as far as the ASCII needles above can tell: the one character outside ASCII whose
// lower case is ASCII is the Kelvin sign, which becomes "k".
std::string lower_for_match(std::string_view s) {
  constexpr std::string_view kKelvin = "\xE2\x84\xAA";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s.substr(i).starts_with(kKelvin)) {
      out += 'k';
      i += kKelvin.size() - 1;
      continue;
    }
    char c = s[i];
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

}  // namespace

std::string shell_single_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'') {
      out += "'\"'\"'";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

bool is_valid_docker_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxDockerNameBytes || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           kDockerNamePunctuation.find(c) != std::string_view::npos;
  });
}

std::string wrap_docker_command(std::string_view command) {
  std::string out(command);
  out += "\necho ";
  out += kDockerExitMarker;
  out += "$?";
  return out;
}

DockerExit parse_docker_exit(std::string_view text) {
  ssh::ExitParse parsed = ssh::split_exit_marker(text, kDockerExitMarker);
  return DockerExit{parsed.code, std::move(parsed.body)};
}

bool is_docker_socket_refusal(std::string_view output) {
  const std::string lower = lower_for_match(output);
  return std::any_of(kSocketRefusals.begin(), kSocketRefusals.end(),
                     [&](std::string_view needle) { return lower.find(needle) != std::string::npos; });
}

std::string sudo_retry_line(std::string_view first_line, SudoForm form) {
  if (form == SudoForm::SimpleCommand) return "sudo -n " + std::string(first_line);
  // The whole line runs in one shell under sudo; sudo's own complaints join the output.
  return "sudo -n sh -c " + shell_single_quote(first_line) + " 2>&1";
}

asio::awaitable<std::expected<DockerExit, std::string>> docker_exec(ssh::SshState& state, std::string session_id,
                                                                    std::string command, std::uint64_t timeout_secs) {
  const std::chrono::steady_clock::duration limit =
      std::chrono::seconds(std::min<std::uint64_t>(timeout_secs, kUnboundedTimeoutSecs));
  auto ran = co_await ssh::run_on_session(state, std::move(session_id), wrap_docker_command(command),
                                          kDockerOutputLimits, limit);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (ran->timed_out) co_return std::unexpected("docker command timed out after " + std::to_string(timeout_secs) + "s");
  co_return parse_docker_exit(
      lossy_utf8_per_subpart(std::string_view(reinterpret_cast<const char*>(ran->out.data()), ran->out.size())));
}

asio::awaitable<std::expected<DockerOutcome, std::string>> docker_exec_sudo_fallback(
    ssh::SshState& state, std::string session_id, std::string command, std::uint64_t timeout_secs, SudoForm form) {
  ssh::MarkedLineRunner run = [&state, session_id = std::move(session_id), timeout_secs](
                                  std::string line) -> asio::awaitable<std::expected<ssh::ExitParse, std::string>> {
    auto ran = co_await docker_exec(state, session_id, std::move(line), timeout_secs);
    if (!ran) co_return std::unexpected(std::move(ran.error()));
    co_return ssh::ExitParse{ran->code, std::move(ran->output)};
  };
  std::string first_line = command + " 2>&1";
  std::string retry_line = sudo_retry_line(first_line, form);
  // On a host without sudo the shell's "not found" would hide Docker's own account of the
  // refusal, so that account is the answer, as if there had been no retry.
  ssh::SudoRetry lines{std::move(first_line), std::move(retry_line), is_docker_socket_refusal, true};
  auto ran = co_await ssh::run_with_sudo_retry(std::move(run), std::move(lines));
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  co_return DockerOutcome{std::move(ran->exit.body), ran->exit.code == 0, ran->used_sudo};
}

}  // namespace tessaline::docker
