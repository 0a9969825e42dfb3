// Remote commands: bounded readers of an exec channel's output, the exit-status marker, and a
// runner that puts them together for the subsystems that work on a remote host.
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
inline constexpr ReaderLimits kDockerOutputLimits{8'192, 4'194'304, OverflowRule::StopAtOnce};
// A probe that prints without end is a failed probe, not a memory the server may fill.
inline constexpr ReaderLimits kMonitorProbeLimits{2'048, 4'194'304, OverflowRule::StopAndFlag};

// Appends the stream to `out` under the limits, for at most `time_limit`. What was read before
// the time limit stays in `out`.
asio::awaitable<ReadOutcome> read_bounded(ByteSource source, std::vector<std::uint8_t>& out, ReaderLimits limits,
                                          std::chrono::steady_clock::duration time_limit, bool* truncated = nullptr);

asio::awaitable<ReadOutcome> read_exec_output(ByteSource source, std::vector<std::uint8_t>& out, bool& truncated,
                                              std::chrono::steady_clock::duration time_limit);
asio::awaitable<ReadOutcome> read_shell_output(ByteSource source, std::vector<std::uint8_t>& out,
                                               std::chrono::steady_clock::duration time_limit);
asio::awaitable<ReadOutcome> read_docker_output(ByteSource source, std::vector<std::uint8_t>& out,
                                                std::chrono::steady_clock::duration time_limit);
// `overflowed` is set when the output would have passed the limit; reading then stopped.
asio::awaitable<ReadOutcome> read_monitor_probe_output(ByteSource source, std::vector<std::uint8_t>& out,
                                                       std::chrono::steady_clock::duration time_limit,
                                                       bool& overflowed);

struct ExitParse {
  std::int32_t code = 1;
  std::string body;
};

// Splits the last exit marker off collected output. A missing marker or an unreadable status
// gives 1; the body loses its trailing line feeds.
ExitParse parse_exit_code(std::string_view text);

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
