#include "docker/docker_runner.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "docker/docker_text.hpp"
#include "lib/unicode_space.hpp"
#include "ssh_manager/remote_exec.hpp"
#include "ssh_manager/ssh_connection.hpp"

namespace tessaline::docker {

namespace {

constexpr std::size_t kMaxDockerNameBytes = 512;
constexpr std::string_view kDockerNamePunctuation = "-./:@_";
// The shell's exit status for a command it could not find.
constexpr std::int32_t kCommandNotFoundStatus = 127;
// Beyond this a time-out no longer bounds anything; it also keeps the deadline from overflowing.
constexpr std::uint64_t kUnboundedTimeoutSecs = 100ULL * 365 * 24 * 3600;

// Docker's and the shell's words for a login the daemon's socket turned away.
constexpr std::array<std::string_view, 4> kSocketRefusals{
    "permission denied",
    "cannot connect to the docker daemon",
    "dial unix /var/run/docker.sock",
    "/var/run/docker.sock: connect: permission",
};

std::optional<std::int32_t> parse_status_word(std::string_view word) {
  std::string_view digits = word;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 2'147'483'648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2'147'483'647LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::string_view first_word(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t w = unicode_space_len(s.substr(i));
    if (w == 0) break;
    i += w;
  }
  std::size_t j = i;
  while (j < s.size() && unicode_space_len(s.substr(j)) == 0) ++j;
  return s.substr(i, j - i);
}

std::string without_trailing_line_feeds(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return std::string(s);
}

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
  DockerExit r;
  const auto p = text.rfind(kDockerExitMarker);
  if (p == std::string_view::npos) {
    r.output = without_trailing_line_feeds(text);
    return r;
  }
  r.code = parse_status_word(first_word(text.substr(p + kDockerExitMarker.size()))).value_or(1);
  r.output = without_trailing_line_feeds(text.substr(0, p));
  return r;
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
  auto conn = co_await ssh::map_get(state.sessions, session_id);
  if (!conn || !*conn) co_return std::unexpected(std::string("Session not connected"));
  auto channel = co_await (*conn)->open_session();
  if (!channel) co_return std::unexpected(channel.error().text);
  auto started = co_await (*channel)->request_exec(wrap_docker_command(command));
  if (!started) co_return std::unexpected(started.error().text);

  std::vector<std::uint8_t> out;
  out.reserve(kDockerInitialBuffer);
  const std::chrono::steady_clock::duration limit =
      std::chrono::seconds(std::min<std::uint64_t>(timeout_secs, kUnboundedTimeoutSecs));
  auto outcome = co_await ssh::read_docker_output(ssh::channel_byte_source(*channel), out, limit);
  if (outcome == ssh::ReadOutcome::TimedOut)
    co_return std::unexpected("docker command timed out after " + std::to_string(timeout_secs) + "s");
  const std::string text = decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
  co_return parse_docker_exit(text);
}

asio::awaitable<std::expected<DockerOutcome, std::string>> docker_exec_sudo_fallback(
    ssh::SshState& state, std::string session_id, std::string command, std::uint64_t timeout_secs, SudoForm form) {
  const std::string first_line = command + " 2>&1";
  auto first = co_await docker_exec(state, session_id, first_line, timeout_secs);
  if (!first) co_return std::unexpected(std::move(first.error()));
  if (first->code == 0) co_return DockerOutcome{std::move(first->output), true, false};
  if (!is_docker_socket_refusal(first->output)) co_return DockerOutcome{std::move(first->output), false, false};
  auto retry = co_await docker_exec(state, session_id, sudo_retry_line(first_line, form), timeout_secs);
  if (!retry) co_return std::unexpected(std::move(retry.error()));
  // A host without sudo: the shell's "not found" would hide Docker's own account of the refusal,
  // so that account is the answer, as if there had been no retry.
  if (retry->code == kCommandNotFoundStatus) co_return DockerOutcome{std::move(first->output), false, false};
  co_return DockerOutcome{std::move(retry->output), retry->code == 0, true};
}

}  // namespace tessaline::docker
