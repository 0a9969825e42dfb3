/*
 * Exercises keyboard-interactive login against a running server, with the test thread playing the
 * user. The login coroutine runs on the app's runtime, emits a prompt event and waits; the answer
 * arrives through a command that finds the waiting attempt by its nonce. After each attempt the
 * tests look at the result kind, the log, the dismissal events and whether the nonce is gone from
 * the prompt map. Further tests cover the guard that clears leftover prompts, the argument checks
 * of the answering commands, and the session log's console and event output.
 */
#include "ssh_manager/kbi_auth.hpp"

#include "ssh_manager/session_log.hpp"
#include "test_support/ssh_test_support.hpp"

namespace tessaline::test {
namespace {

using ssh::KbiResult;

constexpr const char* kKbiSession = "session-kbi";
constexpr const char* kKbiNonce = "fedcba9876543210fedcba9876543210";

// The server is shared by the suite, and the app with its prompt maps and events is new for each
// test.
class KbiAuth : public ::testing::Test {
 public:
  static void SetUpTestSuite() { server_ = new SshdServer(); }
  static void TearDownTestSuite() { delete server_; }

  // Runs keyboard-interactive against `port` while `answer` plays the user.
  KbiResult run_kbi(std::uint16_t port, std::function<void()> answer, std::chrono::milliseconds limit = 20s) {
    auto state = app.app.state<ssh::SshState>();
    auto fut = asio::co_spawn(
        app.runtime.io(),
        [this, port, state, limit]() -> asio::awaitable<KbiResult> {
          auto conn = co_await connect_direct(port);
          // A failed connection becomes an Error result, which no test here expects, so it cannot
          // pass for a rejection.
          if (!conn) co_return KbiResult{KbiResult::Kind::Error, {}};
          co_return co_await ssh::keyboard_interactive_auth(*conn, server_->user(), kKbiSession, kKbiNonce, app.app,
                                                            state->kbi_prompts, limit);
        },
        asio::use_future);  // the spawn keeps the lambda, and so its captures, alive
    // The answer runs on the test thread while the login waits on the runtime. An empty function
    // means that nobody answers, and the attempt then ends by its limit or by itself.
    if (answer) answer();
    return fut.get();
  }
  // Looks only at the keyboard-interactive map; a nonce left there after an attempt would be an
  // entry nobody waits on.
  bool nonce_pending() {
    auto state = app.app.state<ssh::SshState>();
    return app.run([state]() -> asio::awaitable<bool> {
      auto map = co_await state->kbi_prompts->lock();
      co_return map->contains(kKbiNonce);
    }());
  }
  void answer_with(Json responses) {
    // The wait has to come first: an answer to a nonce that is not registered is dropped and still
    // reports success, so the login would then sit until its limit.
    ASSERT_TRUE(wait_for_event(app.events, std::string("kbi-prompt-") + kKbiSession));
    ASSERT_TRUE(app.call("submit_kbi_response", Json{{"nonce", kKbiNonce}, {"responses", responses}}).has_value());
  }

  static SshdServer* server_;
  TestApp app;
};
SshdServer* KbiAuth::server_ = nullptr;

TEST_F(KbiAuth, PamPromptIsShownAndTheAnswerLogsIn) {
  auto r = run_kbi(server_->port(), [&] { answer_with(Json::array({server_->password()})); });
  EXPECT_EQ(r.kind, KbiResult::Kind::Accepted);
  // The login is over by now, so this reads back the prompt recorded while it ran.
  auto prompt = wait_for_event(app.events, std::string("kbi-prompt-") + kKbiSession);
  ASSERT_TRUE(prompt);
  EXPECT_EQ((*prompt)["nonce"], kKbiNonce);
  EXPECT_EQ((*prompt)["prompts"].size(), 1u);
  EXPECT_EQ((*prompt)["prompts"][0]["echo"], false);
  // Leaving out the first letter accepts both "Password" and "password".
  EXPECT_TRUE((*prompt)["prompts"][0]["prompt"].get<std::string>().find("assword") != std::string::npos);
  EXPECT_TRUE(prompt->contains("instructions") && prompt->contains("name"));
  EXPECT_EQ(count_events(app.events, std::string("kbi-prompt-dismiss-") + kKbiSession), 1u);
  EXPECT_EQ(log_lines(app.events, kKbiSession).front(),
            "Attempting Keyboard-Interactive (verification code) authentication...");
  EXPECT_FALSE(nonce_pending());
}

// A wrong code, a null answer and silence all give Rejected. The log tells only the wrong code
// apart; cancelling and timing out share one line.
TEST_F(KbiAuth, WrongAnswerCancelAndTimeOutAreRejections) {
  struct Case {
    const char* name;
    std::function<void(KbiAuth&)> answer;
    std::chrono::milliseconds limit;
    std::string line;
  };
  const std::vector<Case> cases{
      {"wrong code", [](KbiAuth& t) { t.answer_with(Json::array({"wrong"})); }, 20s,
       "Verification code rejected by server."},
      {"cancelled", [](KbiAuth& t) { t.answer_with(nullptr); }, 20s, "Verification prompt cancelled or timed out."},
      {"timed out", nullptr, 300ms, "Verification prompt cancelled or timed out."},
  };
  for (const auto& c : cases) {
    app.events.events.clear();
    // An empty answer must stay empty. Wrapped in the lambda it would look callable to run_kbi,
    // and calling it would throw.
    auto r = run_kbi(server_->port(), c.answer ? std::function<void()>([&] { c.answer(*this); }) : nullptr, c.limit);
    EXPECT_EQ(r.kind, KbiResult::Kind::Rejected) << c.name;
    EXPECT_EQ(log_lines(app.events, kKbiSession).back(), c.line) << c.name;
    EXPECT_GE(count_events(app.events, std::string("kbi-prompt-dismiss-") + kKbiSession), 1u) << c.name;
    EXPECT_FALSE(nonce_pending()) << c.name;
  }
}

// A server that does not offer the method gives NoResult, not Rejected, and the user sees no
// prompt.
TEST_F(KbiAuth, ServerWithoutTheMethodGivesNoResult) {
  SshdOptions o;
  o.kbd_interactive = false;
  SshdServer no_kbi(o);
  auto r = run_kbi(no_kbi.port(), nullptr);
  EXPECT_EQ(r.kind, KbiResult::Kind::NoResult);
  EXPECT_EQ(count_events(app.events, std::string("kbi-prompt-") + kKbiSession), 0u);
}

TEST_F(KbiAuth, PromptGuardClearsBothMapsWhenTheAttemptEnds) {
  auto state = app.app.state<ssh::SshState>();
  auto [ftx, frx] = make_oneshot<bool>(app.runtime.executor());
  auto [ktx, krx] = make_oneshot<ssh::KbiAnswer>(app.runtime.executor());
  // Both maps get a sender under the same nonce, and the maps then hold the only references to
  // them, so removing the entries is what destroys the senders.
  app.run([&, state]() -> asio::awaitable<void> {
    (*co_await state->fingerprint_prompts->lock())[kKbiNonce] = std::make_shared<OneShotSender<bool>>(std::move(ftx));
    (*co_await state->kbi_prompts->lock())[kKbiNonce] = std::make_shared<OneShotSender<ssh::KbiAnswer>>(std::move(ktx));
  }());
  { ssh::PromptGuard guard(app.runtime.executor(), kKbiNonce, state->fingerprint_prompts, state->kbi_prompts); }
  // The waiters learn that no answer will come.
  EXPECT_EQ(app.run(frx.receive()), std::nullopt);
  // An empty result means the sender went away without a value; if the guard had left the entry in
  // place, this receive would not finish.
  EXPECT_EQ(app.run(krx.receive()), std::nullopt);
  EXPECT_FALSE(nonce_pending());
  // A late answer finds nothing and still answers null.
  EXPECT_EQ(app.call("verify_fingerprint_response", Json{{"nonce", kKbiNonce}, {"accepted", true}}).value(), "null");
  EXPECT_EQ(app.call("submit_kbi_response", Json{{"nonce", kKbiNonce}, {"responses", nullptr}}).value(), "null");
}

TEST(PromptCommands, AnswersReachTheirWaitersOnceAndArgumentsAreChecked) {
  TestApp app;
  auto state = app.app.state<ssh::SshState>();
  auto [tx, rx] = make_oneshot<ssh::KbiAnswer>(app.runtime.executor());
  app.run([&, state]() -> asio::awaitable<void> {
    (*co_await state->kbi_prompts->lock())["n1"] = std::make_shared<OneShotSender<ssh::KbiAnswer>>(std::move(tx));
  }());
  EXPECT_EQ(app.call("submit_kbi_response", Json{{"nonce", "n1"}, {"responses", Json::array()}}).value(), "null");
  auto got = app.run(rx.receive());
  // There are two layers: the outer is empty when the sender was dropped, the inner when the user
  // cancelled. Both must be present before the list itself is read.
  ASSERT_TRUE(got && *got);
  EXPECT_TRUE((*got)->empty());  // an empty list is a list, not a cancellation
  // An unknown nonce is not an error, and the responses may be left out.
  EXPECT_EQ(app.call("submit_kbi_response", Json{{"nonce", "never"}}).value(), "null");
  // The accepted flag is required. This call and the next fail on their arguments, although n1 was
  // already answered and would otherwise just find nothing.
  EXPECT_FALSE(app.call("verify_fingerprint_response", Json{{"nonce", "n1"}}).has_value());
  EXPECT_FALSE(app.call("submit_kbi_response", Json{{"nonce", "n1"}, {"responses", Json::array({1})}}).has_value());
}

// The jump variant marks its line with "[jump]" on the console only, and its event equals the
// plain one. An empty message and an unfamiliar type pass through unchanged.
TEST(SessionLog, ConsoleLineAndEventCarryTheSameMessage) {
  TestApp app;
  ::testing::internal::CaptureStdout();
  ssh::emit_session_log(app.app, "session-7", "Jump host authenticated.", "success");
  ssh::emit_jump_log(app.app, "session-7", "Jump host authenticated.", "success");
  ssh::emit_session_log(app.app, "session-7::sftp", "", "odd-type");
  auto out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "[LOG-session-7] Jump host authenticated.\n"
            "[LOG-session-7] [jump] Jump host authenticated.\n"
            "[LOG-session-7::sftp] \n");
  auto events = app.events.snapshot();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, "session-log-session-7");
  EXPECT_EQ(events[0].second, R"({"msg":"Jump host authenticated.","type":"success"})");
  EXPECT_EQ(events[1], events[0]);
  EXPECT_EQ(events[2].first, "session-log-session-7::sftp");
  EXPECT_EQ(events[2].second, R"({"msg":"","type":"odd-type"})");
}

}  // namespace
}  // namespace tessaline::test
