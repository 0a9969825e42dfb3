// Remote commands: the bounded reader of an exec channel's output with the limits of the generic
// exec and shell reads, the exit-status marker, the one sudo retry, and a runner that puts them
// together for the subsystems that work on a remote host. A subsystem whose output has limits of
// its own (Docker's commands, the monitor's probe) keeps them in its folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/runtime.hpp"
#include "ssh_manager/ssh_connection.hpp"

namespace tessaline::ssh {

// The shell prints the command's exit status behind this marker on the last line.
inline constexpr std::string_view kExitMarker = "__TSL_EXITCODE:";
// Appended to a command whose exit status matters; standard error joins standard output.
inline constexpr std::string_view kExitMarkerSuffix = " 2>&1; echo __TSL_EXITCODE:$?";

// A byte stream: fills the front of the span and returns how many bytes it wrote; 0 at the end.
// A read error counts as the end.
using ByteSource = std::function<asio::awaitable<std::size_t>(std::span<std::uint8_t>)>;

// Reads an SSH channel's standard output.
ByteSource channel_byte_source(std::shared_ptr<SshChannel> channel);

enum class ReadOutcome { Finished, TimedOut };

// What a reader does once the next read would pass its limit: StopAndFlag drops that read,
// stops and sets the caller's flag.
enum class OverflowRule { None, StopAtOnce, StopAndFlag, TruncateAndDrain };

struct ReaderLimits {
  std::size_t read_size = 0;
  std::size_t max_bytes = 0;  // ignored with OverflowRule::None
  OverflowRule overflow = OverflowRule::None;
};

inline constexpr ReaderLimits kExecOutputLimits{8'192, 1'048'576, OverflowRule::TruncateAndDrain};
inline constexpr ReaderLimits kShellOutputLimits{4'096, 65'536, OverflowRule::StopAtOnce};

// Appends the stream to `out` under the limits, for at most `time_limit`. What was read before
// the time limit stays in `out`.
asio::awaitable<ReadOutcome> read_bounded(ByteSource source, std::vector<std::uint8_t>& out, ReaderLimits limits,
                                          std::chrono::steady_clock::duration time_limit, bool* truncated = nullptr);

asio::awaitable<ReadOutcome> read_exec_output(ByteSource source, std::vector<std::uint8_t>& out, bool& truncated,
                                              std::chrono::steady_clock::duration time_limit);
asio::awaitable<ReadOutcome> read_shell_output(ByteSource source, std::vector<std::uint8_t>& out,
                                               std::chrono::steady_clock::duration time_limit);

struct ExitParse {
  std::int32_t code = 1;
  std::string body;
};

// `text` without the line feeds at its end (a carriage return before them stays).
std::string_view without_trailing_line_feeds(std::string_view text);

// Splits the last `marker` off collected output: the status is the first word after it, read as a
// signed 32-bit decimal number (1 when missing or unreadable, and when there is no marker), the
// body the text before it without its trailing line feeds.
ExitParse split_exit_marker(std::string_view text, std::string_view marker);

// The same with this program's marker.
inline ExitParse parse_exit_code(std::string_view text) { return split_exit_marker(text, kExitMarker); }

// A command line that may fail for lack of privilege, and its one retry through "sudo -n".
struct SudoRetry {
  std::string first;                  // the line as the session's login runs it
  std::string retry;                  // the same line under "sudo -n"
  bool (*refused)(std::string_view);  // reads a failed first run's output as a refusal of privilege
  // A retry that shows the shell found no sudo (see `shows_sudo_missing`) answers the first run,
  // as if never made.
  bool first_when_sudo_missing = false;
};

// Whether a run's status and output (marker removed) are the shell's own word that it has no
// sudo: the status 127 and one line ending in "sudo: command not found" (bash) or "sudo: not
// found" (dash, busybox), or zsh's "command not found: sudo". A sudo that ran a command which
// itself exited 127 says something else, and that is the answer.
bool shows_sudo_missing(const ExitParse& run);

struct SudoRun {
  ExitParse exit;
  bool used_sudo = false;  // the answer is the retry's
};

// Runs one line and splits its status off.
using MarkedLineRunner = std::function<asio::awaitable<std::expected<ExitParse, std::string>>(std::string)>;

// Runs the first line; a run that exits 0, or whose output `refused` does not read as a refusal,
// is the answer. Otherwise the retry runs once and is the answer. An error of either run is
// passed through.
asio::awaitable<std::expected<SudoRun, std::string>> run_with_sudo_retry(MarkedLineRunner run, SudoRetry lines);

struct RemoteCommandOutput {
  std::int32_t code = 1;
  std::string body;
};

// Runs `command` on an exec channel of the connection with the exit marker appended, reads at
// most 64 KiB of output within `time_limit` and splits off the status. Fails with the SSH
// library's text when the channel cannot be opened, or with "timed out" when the limit passed.
asio::awaitable<std::expected<RemoteCommandOutput, std::string>> run_remote_command(
    SshConnection& connection, std::string command, std::chrono::steady_clock::duration time_limit);

}  // namespace tessaline::ssh
