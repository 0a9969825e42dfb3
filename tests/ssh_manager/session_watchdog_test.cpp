// The session watchdog against servers that allow one session channel per connection (OpenSSH
// with MaxSessions 1, TinySSH): their sessions stay connected, with a terminal open or none, since
// liveness is proven without a new channel; a peer that stops answering is still declared lost.
#include "test_support/delay_relay.hpp"
#include "test_support/terminal_support.hpp"
#include "test_support/tinysshd_server.hpp"

namespace tessaline::test {
namespace {

using namespace std::chrono_literals;

SshdOptions one_session_channel() {
  SshdOptions o;
  o.extra_config = "MaxSessions 1\n";
  return o;
}

// Connects with the given quick login, accepts the host key and waits for the success event.
::testing::AssertionResult connect_with(TestApp& app, const std::string& id, const Json& login) {
  auto r = app.call("initiate_connection", Json{{"sessionId", id}, {"serverId", 0}, {"quickAuth", login}});
  if (!r) return ::testing::AssertionFailure() << r.error();
  auto prompt = wait_for_event(app.events, "fingerprint-prompt-" + id, 20s);
  if (prompt) app.call("verify_fingerprint_response", Json{{"nonce", (*prompt)["nonce"]}, {"accepted", true}});
  if (!wait_for_event(app.events, "connection-success-" + id, 20s))
    return ::testing::AssertionFailure() << "no connection-success for " << id;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult open_terminal(TestApp& app, const std::string& id) {
  auto r = app.call("open_terminal", Json{{"sessionId", id}, {"terminalId", id + "-term"}, {"cols", 80}, {"rows", 24}});
  if (!r) return ::testing::AssertionFailure() << r.error();
  // The shell is up once it has run a command.
  app.call("write_terminal_data", write_args(id + "-term", "echo ready-$((6*7))\n"));
  if (!wait_for_text(app.events, id + "-term", "ready-42"))
    return ::testing::AssertionFailure() << "the terminal of " << id << " did not answer";
  return ::testing::AssertionSuccess();
}

// The sessions' own watchdogs (a probe every 30 s, a second one after a failure) run for three
// probe intervals: every session is still connected, and each terminal still runs commands.
TEST(SessionWatchdog, OneChannelServersStayConnectedWithATerminalOpenOrNone) {
  SshdServer sshd(one_session_channel());
  TinysshdServer tinysshd;
  TestApp app;
  struct Case {
    std::string id;
    Json login;
    bool terminal;
  };
  const Json tiny_login{{"host", "127.0.0.1"},
                        {"port", tinysshd.port()},
                        {"username", tinysshd.user()},
                        {"private_key", tinysshd.keys().ed25519}};
  const std::vector<Case> cases{
      {"max-sessions-1", quick_auth(sshd), true},
      {"tinysshd-terminal", tiny_login, true},
      {"tinysshd-idle", tiny_login, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(connect_with(app, c.id, c.login)) << sshd.log() << tinysshd.log();
    if (c.terminal) {
      ASSERT_TRUE(open_terminal(app, c.id));
    }
  }
  constexpr auto kThreeProbeIntervals = 90s;
  auto lost = app.events.wait_until(
      [](const RecordingEvents::Events& list) {
        return std::any_of(list.begin(), list.end(),
                           [](const auto& e) { return e.first.starts_with("session-disconnected-"); });
      },
      kThreeProbeIntervals);
  EXPECT_FALSE(lost) << "a session was declared lost";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(count_events(app.events, "session-disconnected-" + c.id), 0u);
    EXPECT_TRUE(registered_connection(app, c.id));
    if (!c.terminal) continue;
    ASSERT_TRUE(app.call("write_terminal_data", write_args(c.id + "-term", "echo still-$((6*7))\n")));
    EXPECT_TRUE(wait_for_text(app.events, c.id + "-term", "still-42"));
  }
}

// With a terminal holding the only session channel, probes in quick succession pass while the
// server answers; once the relay in front of it stops forwarding, two unanswered probes make the
// loss.
TEST(SessionWatchdog, AStalledOneChannelServerIsDeclaredLost) {
  SshdServer sshd(one_session_channel());
  DelayRelay relay(sshd.port(), 0);
  ASSERT_TRUE(relay.ready());
  TestApp app;
  const std::string id = "stalled-one-channel";
  ASSERT_TRUE(connect_with(app, id, quick_auth(sshd, relay.port())));
  ASSERT_TRUE(open_terminal(app, id));
  spawn_fast_watchdog(app, id);
  // Dozens of probes of the fast watchdog (one every 150 ms), each answered.
  EXPECT_FALSE(wait_for_event(app.events, "session-disconnected-" + id, 5s)) << "lost while the server answered";
  relay.hold("up", 0);
  relay.hold("down", 0);
  auto lost = wait_for_event(app.events, "session-disconnected-" + id, 30s);
  ASSERT_TRUE(lost);
  EXPECT_EQ(*lost, Json::parse(R"({"reason":"Connection lost"})"));
  EXPECT_FALSE(registered_connection(app, id));
}

}  // namespace
}  // namespace tessaline::test
