// The runner of the Docker tools: one line of shell text on an exec channel of a connected
// session, its exit status read from a marker line, and one retry through "sudo -n" when the
// Docker daemon's socket refused the login. Also the quoting and the name rule every Docker
// command applies to what the user typed.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "lib/runtime.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::docker {

// The shell prints the command line's exit status behind this marker on a line of its own.
inline constexpr std::string_view kDockerExitMarker = "__DOCK_EXIT:";

struct DockerExit {
  std::int32_t code = 1;
  std::string output;
};

struct DockerOutcome {
  std::string output;
  bool success = false;
  bool used_sudo = false;
};

// How the retry puts a line under "sudo -n": a single command goes behind it as it stands; a line
// of several commands (lists, groups, variables) runs whole in a shell of sudo's, so every part of
// it has sudo's rights.
enum class SudoForm { SimpleCommand, ShellLine };

// "'" + text with each ' written as '"'"' + "'".
std::string shell_single_quote(std::string_view text);

// 1 to 512 bytes of ASCII letters, digits and - . / : @ _; a leading "-" is refused, since the
// Docker tools would read such a word as one of their options (no container, image, volume or
// network name begins with one).
bool is_valid_docker_name(std::string_view name);

// The command followed by a line that echoes the marker and the status.
std::string wrap_docker_command(std::string_view command);

// Splits the last marker off the decoded output: the status after it (1 when missing or not a
// signed 32-bit number) and the text before it without its trailing line feeds.
DockerExit parse_docker_exit(std::string_view text);

// Output of a failed run that means the login may not use the Docker daemon's socket.
bool is_docker_socket_refusal(std::string_view output);

// The line of the retry for a first line (which already merges standard error).
std::string sudo_retry_line(std::string_view first_line, SudoForm form);

// Runs `command` (marker appended) and waits at most `timeout_secs` for its output, counted from
// the exec request. Errors: "Session not connected", the SSH library's text, or
// "docker command timed out after {}s".
asio::awaitable<std::expected<DockerExit, std::string>> docker_exec(ssh::SshState& state, std::string session_id,
                                                                    std::string command, std::uint64_t timeout_secs);

// Runs `command` with standard error merged and, when the socket refused the login, once more
// through "sudo -n". Errors of either run are passed through. A retry that exits with 127 (no
// sudo on the host) answers the first run's output, without sudo.
asio::awaitable<std::expected<DockerOutcome, std::string>> docker_exec_sudo_fallback(
    ssh::SshState& state, std::string session_id, std::string command, std::uint64_t timeout_secs,
    SudoForm form = SudoForm::SimpleCommand);

}  // namespace tessaline::docker
