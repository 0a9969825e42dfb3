#include "ssh_manager/remote_exec.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "lib/own_strand.hpp"
#include "lib/unicode_space.hpp"
#include "ssh_manager/session_access.hpp"

namespace tessaline::ssh {

namespace {

// Serves a channel's output blocks through fixed-size reads.
struct ChannelReadState {
  std::shared_ptr<SshChannel> channel;
  std::vector<std::uint8_t> pending;
  std::size_t offset = 0;
  bool ended = false;
};

asio::awaitable<std::size_t> read_channel(std::shared_ptr<ChannelReadState> st, std::span<std::uint8_t> into) {
  while (st->offset == st->pending.size()) {
    if (st->ended) co_return 0;
    auto chunk = co_await st->channel->read();
    if (!chunk) {
      st->ended = true;
      co_return 0;
    }
    // Callers merge standard error into standard output in their shell text.
    if (chunk->is_stderr) continue;
    st->pending = std::move(chunk->data);
    st->offset = 0;
  }
  std::size_t n = std::min(into.size(), st->pending.size() - st->offset);
  std::copy_n(st->pending.begin() + static_cast<std::ptrdiff_t>(st->offset), n, into.begin());
  st->offset += n;
  co_return n;
}

asio::awaitable<void> read_loop(ByteSource& source, std::vector<std::uint8_t>& out, ReaderLimits limits,
                                bool* truncated) {
  std::vector<std::uint8_t> buf(limits.read_size, 0);
  for (;;) {
    std::size_t n = co_await source(std::span<std::uint8_t>(buf));
    if (n == 0) co_return;
    if (limits.overflow != OverflowRule::None && out.size() + n > limits.max_bytes) {
      if (limits.overflow == OverflowRule::StopAtOnce) co_return;
      if (limits.overflow == OverflowRule::StopAndFlag) {
        if (truncated) *truncated = true;
        co_return;
      }
      out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(limits.max_bytes - out.size()));
      if (truncated) *truncated = true;
      // The rest is read and thrown away, so the command can run to its end.
      std::vector<std::uint8_t> discard(limits.read_size);
      while (co_await source(std::span<std::uint8_t>(discard)) > 0) {
      }
      co_return;
    }
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

// The first run of characters that are not Unicode white space.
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

std::optional<std::int32_t> parse_i32(std::string_view word) {
  std::string_view digits = word;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > 2147483648LL) return std::nullopt;
  }
  if (word.front() == '-') value = -value;
  if (value > 2147483647LL || value < -2147483648LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// The shell's exit status for a command it could not find.
constexpr std::int32_t kCommandNotFoundStatus = 127;
// How shells word a missing sudo at the end of their one line: bash ("bash: sudo: command not
// found", "bash: line 1: sudo: command not found"), dash and busybox ("sh: 1: sudo: not found"),
// zsh ("zsh: command not found: sudo").
constexpr std::string_view kSudoMissingEndings[] = {"sudo: command not found", "sudo: not found",
                                                    "command not found: sudo"};

}  // namespace

ByteSource channel_byte_source(std::shared_ptr<SshChannel> channel) {
  auto st = std::make_shared<ChannelReadState>();
  st->channel = std::move(channel);
  return [st](std::span<std::uint8_t> into) { return read_channel(st, into); };
}

asio::awaitable<ReadOutcome> read_bounded(ByteSource source, std::vector<std::uint8_t>& out, ReaderLimits limits,
                                          std::chrono::steady_clock::duration time_limit, bool* truncated) {
  using namespace asio::experimental::awaitable_operators;
  auto r = co_await run_on_own_strand(read_loop(source, out, limits, truncated) || sleep_for(time_limit));
  co_return r.index() == 0 ? ReadOutcome::Finished : ReadOutcome::TimedOut;
}

asio::awaitable<ReadOutcome> read_exec_output(ByteSource source, std::vector<std::uint8_t>& out, bool& truncated,
                                              std::chrono::steady_clock::duration time_limit) {
  return read_bounded(std::move(source), out, kExecOutputLimits, time_limit, &truncated);
}
asio::awaitable<ReadOutcome> read_shell_output(ByteSource source, std::vector<std::uint8_t>& out,
                                               std::chrono::steady_clock::duration time_limit) {
  return read_bounded(std::move(source), out, kShellOutputLimits, time_limit);
}

std::string_view without_trailing_line_feeds(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

ExitParse split_exit_marker(std::string_view text, std::string_view marker) {
  ExitParse r;
  auto p = text.rfind(marker);
  if (p == std::string_view::npos) {
    r.body = without_trailing_line_feeds(text);
    return r;
  }
  r.code = parse_i32(first_word(text.substr(p + marker.size()))).value_or(1);
  r.body = without_trailing_line_feeds(text.substr(0, p));
  return r;
}

bool shows_sudo_missing(const ExitParse& run) {
  if (run.code != kCommandNotFoundStatus || run.body.find('\n') != std::string::npos) return false;
  return std::ranges::any_of(kSudoMissingEndings, [&](std::string_view end) { return run.body.ends_with(end); });
}

asio::awaitable<std::expected<SudoRun, std::string>> run_with_sudo_retry(MarkedLineRunner run, SudoRetry lines) {
  auto first = co_await run(std::move(lines.first));
  if (!first) co_return std::unexpected(std::move(first.error()));
  if (first->code == 0 || !lines.refused(first->body)) co_return SudoRun{std::move(*first), false};
  auto retry = co_await run(std::move(lines.retry));
  if (!retry) co_return std::unexpected(std::move(retry.error()));
  if (lines.first_when_sudo_missing && shows_sudo_missing(*retry)) co_return SudoRun{std::move(*first), false};
  co_return SudoRun{std::move(*retry), true};
}

asio::awaitable<std::expected<RemoteCommandOutput, std::string>> run_remote_command(
    SshConnection& connection, std::string command, std::chrono::steady_clock::duration time_limit) {
  auto channel = co_await start_exec(connection, command + std::string(kExitMarkerSuffix));
  if (!channel) co_return std::unexpected(std::move(channel.error()));
  std::vector<std::uint8_t> out;
  auto outcome = co_await read_shell_output(channel_byte_source(*channel), out, time_limit);
  if (outcome == ReadOutcome::TimedOut) co_return std::unexpected(std::string("timed out"));
  auto parsed = parse_exit_code(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
  co_return RemoteCommandOutput{parsed.code, std::move(parsed.body)};
}

}  // namespace tessaline::ssh
