#include "ssh_manager/remote_exec.hpp"

#include "monitor/monitor_probe_output.hpp"
#include "test_support/ssh_test_support.hpp"

namespace tessaline::test {
namespace {

using ssh::parse_exit_code;

TEST(ExitMarker, SplitsTheLastMarkerOff) {
  struct Case {
    std::string text;
    int code;
    std::string body;
  };
  const Case cases[] = {
      {"active\n__TSL_EXITCODE:0\n", 0, "active"},
      {"out\n__TSL_EXITCODE:", 1, "out"},
      {"__TSL_EXITCODE: 3 and more words", 3, ""},
      {"__TSL_EXITCODE:-1", -1, ""},
      {"__TSL_EXITCODE:+7\n", 7, ""},
      {"__TSL_EXITCODE:2147483647", 2147483647, ""},
      {"__TSL_EXITCODE:-2147483648", -2147483648, ""},
      {"__TSL_EXITCODE:2147483648", 1, ""},
      {"__TSL_EXITCODE:12a", 1, ""},
      {"__TSL_EXITCODE:\xC2\xA0"
       "5",
       5, ""},  // a no-break space separates words too
      {"x __TSL_EXITCODE:9 inside\nlast\n__TSL_EXITCODE:4\n", 4, "x __TSL_EXITCODE:9 inside\nlast"},
      {"line\r\n__TSL_EXITCODE:0", 0, "line\r"},
      {"\n\n\n__TSL_EXITCODE:0", 0, ""},
      {"no marker at all\n\n", 1, "no marker at all"},
      {"", 1, ""},
  };
  for (const auto& c : cases) {
    auto r = parse_exit_code(c.text);
    EXPECT_EQ(r.code, c.code) << c.text;
    EXPECT_EQ(r.body, c.body) << c.text;
  }
}

TEST(SudoRetry, OnlyTheShellsOwnLineMeansNoSudo) {
  const std::tuple<int, std::string, bool> cases[] = {
      {127, "bash: sudo: command not found", true},
      {127, "bash: line 1: sudo: command not found", true},
      {127, "sh: 1: sudo: not found", true},
      {127, "zsh: command not found: sudo", true},
      // sudo ran: its own word about the command, or the command's.
      {1, "sudo: docker: command not found", false},
      {127, "sh: 1: docker-compose: not found", false},
      {127, "", false},
      {127, "warning: something\nsh: 1: sudo: not found", false},
      {1, "sh: 1: sudo: not found", false},
  };
  for (const auto& [code, body, missing] : cases)
    EXPECT_EQ(ssh::shows_sudo_missing(ssh::ExitParse{code, body}), missing) << code << " " << body;
}

// Delivers the given pieces, one per read (each cut to the read size), then the end.
ssh::ByteSource pieces_source(std::vector<std::string> pieces) {
  auto st = std::make_shared<std::pair<std::vector<std::string>, std::size_t>>(std::move(pieces), 0);
  return [st](std::span<std::uint8_t> into) -> asio::awaitable<std::size_t> {
    auto& [list, next] = *st;
    if (next == list.size()) co_return 0;
    std::string& p = list[next];
    std::size_t n = std::min(p.size(), into.size());
    std::copy_n(p.begin(), n, into.begin());
    p.erase(0, n);
    if (p.empty()) ++next;
    co_return n;
  };
}

TEST(RemoteOutputReaders, KeepTheirBounds) {
  TestApp app;
  struct Case {
    const char* name;
    ssh::ReaderLimits limits;
    std::vector<std::string> pieces;
    std::size_t kept;
    bool truncated;
  };
  auto repeat = [](std::size_t piece, std::size_t total) {
    std::vector<std::string> out;
    for (std::size_t done = 0; done < total; done += piece) out.emplace_back(std::min(piece, total - done), 'z');
    return out;
  };
  const Case cases[] = {
      {"shell: exactly 64 KiB is kept", ssh::kShellOutputLimits, repeat(4096, 65536), 65536, false},
      {"shell: the read that passes the cap is dropped", ssh::kShellOutputLimits, repeat(4000, 70000), 64000, false},
      {"exec: 3 MiB is cut at 1 MiB and drained", ssh::kExecOutputLimits, repeat(8192, 3u << 20), 1u << 20, true},
      {"exec: nothing at all", ssh::kExecOutputLimits, {}, 0, false},
      {"marker split across reads", ssh::kShellOutputLimits, {"ok\n__TSL_EX", "ITCODE:", "42\n"}, 21, false},
      {"monitor: 5 MiB stops at the 4 MiB cap and says so", monitor::kMonitorProbeLimits, repeat(2048, 5u << 20),
       4u << 20, true},
      {"monitor: exactly 4 MiB is kept", monitor::kMonitorProbeLimits, repeat(2048, 4u << 20), 4u << 20, false},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out;
    bool truncated = false;
    auto outcome = app.run(ssh::read_bounded(pieces_source(c.pieces), out, c.limits, 30s, &truncated));
    EXPECT_EQ(outcome, ssh::ReadOutcome::Finished) << c.name;
    EXPECT_EQ(out.size(), c.kept) << c.name;
    EXPECT_EQ(truncated, c.truncated) << c.name;
  }
  std::vector<std::uint8_t> out;
  auto joined =
      app.run(ssh::read_bounded(pieces_source({"ok\n__TSL_EX", "ITCODE:", "42\n"}), out, ssh::kShellOutputLimits, 30s));
  EXPECT_EQ(joined, ssh::ReadOutcome::Finished);
  auto parsed = parse_exit_code(std::string(out.begin(), out.end()));
  EXPECT_EQ(parsed.code, 42);
  EXPECT_EQ(parsed.body, "ok");
}

TEST(RemoteOutputReaders, StopAtTheTimeLimitKeepingWhatArrived) {
  TestApp app;
  auto first = std::make_shared<bool>(true);
  ssh::ByteSource slow = [first](std::span<std::uint8_t> into) -> asio::awaitable<std::size_t> {
    if (*first) {
      *first = false;
      into[0] = 'a';
      co_return 1;
    }
    co_await sleep_for(1h);
    co_return 0;
  };
  std::vector<std::uint8_t> out;
  auto outcome = app.run(ssh::read_bounded(slow, out, ssh::kShellOutputLimits, 50ms));
  EXPECT_EQ(outcome, ssh::ReadOutcome::TimedOut);
  EXPECT_EQ(out, std::vector<std::uint8_t>{'a'});
}

TEST(RemoteCommand, ReportsTheRemoteExitStatus) {
  SshdServer server;
  TestApp app;
  auto conn = app.run([&server]() -> asio::awaitable<std::shared_ptr<ssh::SshConnection>> {
    auto c = co_await connect_direct(server.port());
    if (c) (void)co_await c->auth_password(server.user(), server.password());
    co_return c;
  }());
  ASSERT_TRUE(conn);
  for (auto [cmd, code, body] : {std::tuple{"sh -c 'echo hi; exit 3'", 3, "hi"},
                                 std::tuple{"sh -c 'echo oops >&2'", 0, "oops"}, std::tuple{"true", 0, ""}}) {
    auto r = app.run(ssh::run_remote_command(*conn, cmd, 20s));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->code, code) << cmd;
    EXPECT_EQ(r->body, body) << cmd;
  }
}

}  // namespace
}  // namespace tessaline::test
