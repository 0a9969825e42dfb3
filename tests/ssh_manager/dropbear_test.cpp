// The client against a second SSH server implementation: Dropbear on loopback, through the same
// commands the interface uses (connect with the host-key prompt, a terminal, a remote command).
#include "ssh_manager/remote_exec.hpp"
#include "test_support/terminal_support.hpp"

namespace tessaline::test {
namespace {

class Dropbear : public ::testing::Test {
 public:
  static void SetUpTestSuite() { server_ = new DropbearServer(); }
  static void TearDownTestSuite() { delete server_; }

  static DropbearServer* server_;
  TestApp app;
};
DropbearServer* Dropbear::server_ = nullptr;

TEST_F(Dropbear, PasswordAndKeyLoginsAskForTheHostKeyAndRunCommands) {
  struct Case {
    const char* id;
    std::optional<std::string> password;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases{
      {"dropbear-password", server_->password(), std::nullopt},
      {"dropbear-ed25519", std::nullopt, server_->keys().ed25519},
      {"dropbear-rsa", std::nullopt, server_->keys().rsa_pem},
  };
  std::set<std::string> fingerprints;
  for (const auto& c : cases) {
    Json q{{"host", "127.0.0.1"}, {"port", server_->port()}, {"username", server_->user()}};
    if (c.password) q["password"] = *c.password;
    if (c.key) q["private_key"] = *c.key;
    auto r = app.call("initiate_connection", Json{{"sessionId", c.id}, {"serverId", 0}, {"quickAuth", q}});
    ASSERT_TRUE(r) << r.error();
    auto prompt = wait_for_event(app.events, std::string("fingerprint-prompt-") + c.id);
    ASSERT_TRUE(prompt) << c.id;
    EXPECT_EQ((*prompt)["keyType"], "ssh-ed25519") << c.id;
    EXPECT_EQ((*prompt)["mismatch"], false) << c.id;
    fingerprints.insert((*prompt)["fingerprint"].get<std::string>());
    ASSERT_TRUE(app.call("verify_fingerprint_response", Json{{"nonce", (*prompt)["nonce"]}, {"accepted", true}}));
    ASSERT_TRUE(wait_for_event(app.events, std::string("connection-success-") + c.id)) << c.id << "\n"
                                                                                       << server_->log();
    auto conn = registered_connection(app, c.id);
    ASSERT_TRUE(conn) << c.id;
    auto out = app.run(exec(*conn, "echo $((6*7)); echo err >&2; exit 5"));
    EXPECT_EQ(out.out, "42\n") << c.id;
    EXPECT_EQ(out.err, "err\n") << c.id;
    EXPECT_EQ(out.status, 5) << c.id;
    conn.reset();
    end_sessions(app, {c.id});
  }
  EXPECT_EQ(fingerprints.size(), 1u);  // one server key, the same on every connection
}

TEST_F(Dropbear, TerminalRunsAShellUntilItExits) {
  ASSERT_TRUE(connect_quick(app, *server_, "dropbear-term"));
  auto r =
      app.call("open_terminal",
               Json{{"sessionId", "dropbear-term"}, {"terminalId", "dropbear-term-1"}, {"cols", 90}, {"rows", 33}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(app.call("write_terminal_data", write_args("dropbear-term-1", "stty size; echo he''llo; exit\n")));
  ASSERT_TRUE(wait_for_event(app.events, "terminal-closed-dropbear-term-1"));
  std::string text = terminal_text(app.events, "dropbear-term-1");
  EXPECT_NE(text.find("hello"), std::string::npos) << text;
  EXPECT_NE(text.find("33 90"), std::string::npos) << text;
  end_sessions(app, {"dropbear-term"});
}

TEST_F(Dropbear, RemoteCommandReportsItsOutputAndExitStatus) {
  ASSERT_TRUE(connect_quick(app, *server_, "dropbear-exec"));
  auto conn = registered_connection(app, "dropbear-exec");
  ASSERT_TRUE(conn);
  for (auto [cmd, code, body] : {std::tuple{"sh -c 'echo hi; exit 3'", 3, "hi"}, std::tuple{"true", 0, ""}}) {
    auto out = app.run(ssh::run_remote_command(*conn, cmd, 20s));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->code, code) << cmd;
    EXPECT_EQ(out->body, body) << cmd;
  }
  conn.reset();
  end_sessions(app, {"dropbear-exec"});
}

}  // namespace
}  // namespace tessaline::test
