// The shell runner against the loopback sshd: the session's PATH, the output limit, standard
// error, bytes that are not UTF-8, the time limit and a session that is not there.
#include "test_support/admin_host.hpp"

namespace tessaline::test {
namespace {

TEST(SessionCommandRunner, SessionEnvironmentPutsTheStandInsFirst) {
  AdminHost host;
  ASSERT_TRUE(host.connected());
  // For a program, command -v prints the path the shell would start, so each line shows which
  // folder of the PATH won.
  auto out = host.run("command -v systemctl; command -v sudo; command -v iptables; command -v nft");
  ASSERT_TRUE(out) << out.error();
  auto dir = host.tools().string();
  EXPECT_EQ(*out, dir + "/systemctl\n" + dir + "/sudo\n" + dir + "/iptables\n" + dir + "/nft\n");
}

TEST(SessionCommandRunner, OutputCases) {
  AdminHost host;
  ASSERT_TRUE(host.connected());
  struct Case {
    const char* name;
    std::string command;
    std::string want;
  };
  // The limit is inclusive: 65536 bytes come back whole. Each invalid byte turns into its own
  // U+FFFD, so the two bytes \377\376 become six, while a valid two-byte character passes
  // unchanged.
  const Case cases[] = {
      {"exactly the limit", "head -c 65536 /dev/zero | tr '\\0' a", std::string(65536, 'a')},
      {"standard error alone", "echo oops >&2", ""},
      {"nothing printed", "true", ""},
      {"a failing command is no error", "exit 7", ""},
      {"bytes that are not UTF-8", "printf 'ok\\377\\376\\n'", "ok\xEF\xBF\xBD\xEF\xBF\xBD\n"},
      {"a multi-byte character", "printf '\\303\\251t\\303\\251'", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    auto out = host.run(c.command);
    ASSERT_TRUE(out) << c.name << ": " << out.error();
    EXPECT_EQ(*out, c.want) << c.name;
  }
}

TEST(SessionCommandRunner, OutputPastTheLimitKeepsOnlyWholeReadsWithinIt) {
  AdminHost host;
  ASSERT_TRUE(host.connected());
  auto out = host.run("head -c 200000 /dev/zero | tr '\\0' b");
  ASSERT_TRUE(out) << out.error();
  // How much is kept depends on how the 200000 bytes were split into reads, so the test sets
  // bounds, 1 to 65536, and checks the content instead of an exact size.
  EXPECT_GT(out->size(), 0u);
  EXPECT_LE(out->size(), 65536u);
  EXPECT_EQ(*out, std::string(out->size(), 'b'));
}

TEST(SessionCommandRunner, ReadingPastTheTimeLimitFails) {
  AdminHost host;
  ASSERT_TRUE(host.connected());
  // The word "started" is printed well before the limit of one second, yet the result is an error
  // and not the partial output.
  auto out = host.run("echo started; exec sleep 60", 1);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "exec timed out after 1s");
}

TEST(SessionCommandRunner, UnknownSessionFailsWithoutTheNetwork) {
  TestApp app;
  auto state = app.app.state<ssh::SshState>();
  // No host is started in this test, so the error has to come from looking up the session id.
  auto out = app.run(admin::run_session_command(*state, "no-such-session", "true", 15));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Session not connected");
}

}  // namespace
}  // namespace tessaline::test
