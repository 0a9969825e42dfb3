#include "ssh_manager/connection_worker.hpp"

#include "ssh_manager/text_format.hpp"
#include "test_support/loopback_servers.hpp"
#include "test_support/ssh_fixtures.hpp"
#include "test_support/ssh_test_support.hpp"
#include "test_support/waits.hpp"

namespace tessaline::test {
namespace {

using ssh::ConnectTarget;

// Plays the profile: server rows by id and a known-hosts table.
class FakeStore final : public ssh::ConnectionStore {
 public:
  std::expected<ConnectTarget, std::string> read_target(std::int32_t id) override {
    auto it = targets.find(id);
    if (it == targets.end()) return std::unexpected(std::string("Server not found"));
    return it->second;
  }
  std::expected<std::optional<ConnectTarget>, std::string> resolve_login(std::int32_t id) override {
    auto it = logins.find(id);
    if (it == logins.end()) return std::optional<ConnectTarget>{};
    return std::optional<ConnectTarget>(it->second);
  }
  std::shared_ptr<ssh::KnownHostsStore> known_hosts() override { return hosts; }

  std::map<std::int32_t, ConnectTarget> targets;
  std::map<std::int32_t, ConnectTarget> logins;
  std::shared_ptr<ssh::InMemoryKnownHosts> hosts = std::make_shared<ssh::InMemoryKnownHosts>();
};

class ConnectionWorker : public ::testing::Test {
 public:
  static void SetUpTestSuite() { server_ = new SshdServer(); }
  static void TearDownTestSuite() { delete server_; }
  void TearDown() override { ssh::set_connection_store_factory(app.app, nullptr); }

  Json quick(std::int32_t port, std::optional<std::string> password, std::optional<std::string> key = std::nullopt) {
    Json q{{"host", "127.0.0.1"}, {"port", port}, {"username", server_->user()}};
    if (password) q["password"] = *password;
    if (key) q["private_key"] = *key;
    return q;
  }
  static Json with_host(Json quick_auth, const std::string& host) {
    quick_auth["host"] = host;
    return quick_auth;
  }
  CommandResult connect(const std::string& id, Json quick_auth, std::optional<std::string> role = std::nullopt) {
    Json args{{"sessionId", id}, {"serverId", 0}, {"quickAuth", quick_auth}};
    if (role) args["sessionRole"] = *role;
    return app.call("initiate_connection", args);
  }
  // Answers the nth host-key prompt of the session.
  void answer_host_key(const std::string& id, bool accepted, std::size_t nth = 0) {
    auto prompt = wait_for_event(app.events, "fingerprint-prompt-" + id, 20s, nth);
    ASSERT_TRUE(prompt) << "no host-key prompt for " << id;
    ASSERT_TRUE(app.call("verify_fingerprint_response", Json{{"nonce", (*prompt)["nonce"]}, {"accepted", accepted}}));
  }
  bool registered(const std::string& id) {
    auto state = app.app.state<ssh::SshState>();
    return app.run([state, id]() -> asio::awaitable<bool> {
      auto m = co_await state->sessions->lock();
      co_return m->contains(id);
    }());
  }
  std::shared_ptr<ssh::SshConnection> session(const std::string& id) { return registered_connection(app, id); }
  Json failure(const std::string& id) {
    auto f = wait_for_event(app.events, "connection-failed-" + id);
    return f ? *f : Json();
  }

  static SshdServer* server_;
  TestApp app;
};
SshdServer* ConnectionWorker::server_ = nullptr;

TEST_F(ConnectionWorker, QuickConnectionAsksForTheHostKeyAndRegistersTheSession) {
  ASSERT_EQ(connect("session-quick-1", quick(server_->port(), server_->password())).value(), "null");
  answer_host_key("session-quick-1", true);
  auto ok = wait_for_event(app.events, "connection-success-session-quick-1");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, Json::object());
  auto conn = session("session-quick-1");
  ASSERT_TRUE(conn);
  auto r = app.run(exec(*conn, "echo registered"));
  EXPECT_EQ(r.out, "registered\n");
  auto lines = log_lines(app.events, "session-quick-1");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Attempting Password Authentication..."), lines.end());
  EXPECT_EQ(lines.back(), "Authentication successful. Session ready.");
  // The attempt's prompt entries are gone once it ends; it ends shortly after the success event.
  auto state = app.app.state<ssh::SshState>();
  EXPECT_TRUE(wait_until(
      [&] {
        return app.run([state]() -> asio::awaitable<bool> {
          auto m = co_await state->fingerprint_prompts->lock();
          co_return m->empty();
        }());
      },
      20s));
}

TEST_F(ConnectionWorker, WrongPasswordFallsBackToKeyboardInteractiveOnAPrimarySession) {
  ASSERT_TRUE(connect("session-kbi", quick(server_->port(), "wrong-password")).has_value());
  answer_host_key("session-kbi", true);
  auto prompt = wait_for_event(app.events, "kbi-prompt-session-kbi");
  ASSERT_TRUE(prompt);
  ASSERT_TRUE(app.call("submit_kbi_response",
                       Json{{"nonce", (*prompt)["nonce"]}, {"responses", Json::array({server_->password()})}}));
  EXPECT_TRUE(wait_for_event(app.events, "connection-success-session-kbi"));
}

TEST_F(ConnectionWorker, FailuresEndWithTheirReasons) {
  SilentListener silent;
  struct Case {
    std::string id;
    Json quick_auth;
    std::optional<std::string> role;
    std::optional<bool> host_key_answer;
    Json expected;
  };
  auto refused = refused_port();
  const std::vector<Case> cases{
      {"c-auth::sftp", quick(server_->port(), "wrong-password"), "sftp", true,
       Json{{"is_auth_error", true},
            {"reason", "Authentication rejected by server (wrong password, missing key, or account locked)."}}},
      {"c-hostkey", quick(server_->port(), server_->password()), std::nullopt, false,
       Json{{"is_auth_error", false},
            {"reason", "Host key was not approved. Reconnect to see the fingerprint prompt again."}}},
      {"c-port", quick(65558, server_->password()), std::nullopt, std::nullopt,
       Json{{"reason", "Connection: Port 65558 is out of range (1-65535)"}}},
      {"c-port-0", quick(0, server_->password()), std::nullopt, std::nullopt,
       Json{{"reason", "Connection: Port 0 is out of range (1-65535)"}}},
      {"c-host", with_host(quick(server_->port(), server_->password()), "evil.example:22 HTTP/1.1\r\nX-Injected: 1"),
       std::nullopt, std::nullopt,
       Json{{"reason", R"(Connection: Invalid host name: "evil.example:22 HTTP/1.1\r\nX-Injected: 1")"}}},
      {"c-refused", quick(refused, server_->password()), std::nullopt, std::nullopt,
       Json{{"reason", "Connection: 127.0.0.1:" + std::to_string(refused) +
                           " refused the connection (is the SSH server running on this port?)"}}},
      {"c-nocreds::fwd", quick(server_->port(), std::nullopt), "forward", true,
       Json{{"is_auth_error", true},
            {"reason", "Authentication rejected by server (wrong password, missing key, or account locked)."}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(connect(c.id, c.quick_auth, c.role).has_value()) << c.id;
    if (c.host_key_answer) answer_host_key(c.id, *c.host_key_answer);
    EXPECT_EQ(failure(c.id), c.expected) << c.id;
    EXPECT_FALSE(registered(c.id)) << c.id;
    EXPECT_EQ(count_events(app.events, "kbi-prompt-" + c.id), 0u) << c.id;
  }
}

// A server that sends `opening` and then `repeated` over and over instead of a version line, until
// the client goes (or a bound is reached).
class BannerFlood final : public LoopbackServer {
 public:
  BannerFlood(std::string opening, std::string repeated)
      : opening_(std::move(opening)), repeated_(std::move(repeated)) {
    start();
  }

 private:
  static constexpr std::size_t kMaxBytes = 64 << 20;

  void serve(int fd) override {
    std::string block = opening_;
    while (block.size() < 64 * 1024) block += repeated_;
    for (std::size_t sent = 0; sent < kMaxBytes; sent += block.size()) {
      if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) <= 0) return;
      block = repeated_;
      while (block.size() < 64 * 1024) block += repeated_;
    }
  }

  std::string opening_;
  std::string repeated_;
};

TEST_F(ConnectionWorker, AServerThatBreaksOffTheVersionExchangeDroppedMidHandshake) {
  struct Case {
    std::string id;
    std::string opening;
    std::string repeated;
  };
  const std::vector<Case> cases{
      {"v-long-lines", "", std::string(300, 'x') + "\r\n"},
      {"v-endless", "SSH-2.0-", std::string(1024, 'x')},
      {"v-other-protocol", "SSH-1.5-old\r\n", "\r\n"},
  };
  for (const auto& c : cases) {
    BannerFlood server(c.opening, c.repeated);
    ASSERT_TRUE(connect(c.id, quick(server.port(), server_->password())).has_value()) << c.id;
    EXPECT_EQ(
        failure(c.id),
        (Json{{"is_auth_error", false},
              {"reason", "Connection to 127.0.0.1:" + std::to_string(server.port()) + " dropped mid-handshake."}}))
        << c.id;
  }
}

TEST(LimitText, StatesTheDefaultLimitsInSecondsAndShortenedOnesInMilliseconds) {
  const ssh::ConnectLimits defaults;
  const std::vector<std::pair<std::chrono::steady_clock::duration, std::string>> cases{
      {defaults.tcp, "10 seconds"},
      {defaults.handshake, "15 seconds"},
      {defaults.host_key_prompt, "90 seconds"},
      {defaults.answer_silence, "120 seconds"},
      {1s, "1 second"},
      {300ms, "300 milliseconds"},
      {1ms, "1 millisecond"},
      {1500ms, "1500 milliseconds"},
  };
  for (const auto& [limit, text] : cases) EXPECT_EQ(ssh::limit_text(limit), text) << text;
}

TEST_F(ConnectionWorker, ShortenedLimitsGiveTheHandshakeAndPromptTexts) {
  SilentListener silent;
  struct Case {
    std::string id;
    std::uint16_t port;
    ssh::ConnectLimits limits;
    std::string reason;
  };
  ssh::ConnectLimits short_handshake;
  short_handshake.handshake = 300ms;
  ssh::ConnectLimits short_prompt;
  short_prompt.host_key_prompt = 200ms;
  const std::vector<Case> cases{
      {"t-silent", silent.port(), short_handshake,
       "127.0.0.1:" + std::to_string(silent.port()) +
           " did not finish SSH handshake within 300 milliseconds — host may be filtering SSH or running a non-SSH "
           "service on this port."},
      {"t-prompt", server_->port(), short_prompt,
       "Host key prompt timed out — Reconnect and approve the fingerprint within 200 milliseconds."},
  };
  for (const auto& c : cases) {
    ssh::ConnectRequest req;
    req.session_id = c.id;
    req.quick_auth =
        ssh::QuickAuth{"127.0.0.1", c.port, server_->user(), server_->password(), std::nullopt, std::nullopt};
    EXPECT_TRUE(app.run(ssh::connect_session(app.app, req, c.limits)).has_value()) << c.id;
    EXPECT_EQ(failure(c.id), (Json{{"is_auth_error", false}, {"reason", c.reason}})) << c.id;
  }
}

TEST_F(ConnectionWorker, ANewerAttemptSupersedesTheOlderOne) {
  ASSERT_TRUE(connect("session-dup", quick(server_->port(), server_->password())).has_value());
  auto first = wait_for_event(app.events, "fingerprint-prompt-session-dup", 20s, 0);
  ASSERT_TRUE(first);
  ASSERT_TRUE(connect("session-dup", quick(server_->port(), server_->password())).has_value());
  auto second = wait_for_event(app.events, "fingerprint-prompt-session-dup", 20s, 1);
  ASSERT_TRUE(second);
  EXPECT_NE((*first)["nonce"], (*second)["nonce"]);
  (void)app.call("verify_fingerprint_response", Json{{"nonce", (*first)["nonce"]}, {"accepted", true}});
  auto superseded = [](const RecordingEvents::Events& events) {
    auto lines = log_lines(events, "session-dup");
    return std::find(lines.begin(), lines.end(), "Connection superseded before it was ready — dropping it.") !=
           lines.end();
  };
  EXPECT_TRUE(app.events.wait_until(superseded, 20s));
  EXPECT_FALSE(registered("session-dup"));
  (void)app.call("verify_fingerprint_response", Json{{"nonce", (*second)["nonce"]}, {"accepted", true}});
  EXPECT_TRUE(wait_for_event(app.events, "connection-success-session-dup"));
  EXPECT_EQ(count_events(app.events, "connection-success-session-dup"), 1u);
  EXPECT_EQ(count_events(app.events, "connection-failed-session-dup"), 0u);
}

TEST_F(ConnectionWorker, KeyHeaderIsLoggedOnlyForAnArmouredKey) {
  ASSERT_TRUE(connect("k-armour", quick(server_->port(), std::nullopt, server_->keys().ed25519)).has_value());
  answer_host_key("k-armour", true);
  ASSERT_TRUE(wait_for_event(app.events, "connection-success-k-armour"));
  auto lines = log_lines(app.events, "k-armour");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[DEBUG] SSH Key Header: -----BEGIN OPENSSH PRIVATE KEY-----"),
            lines.end());

  ASSERT_TRUE(connect("k-bare::sftp", quick(server_->port(), std::nullopt, "c2VjcmV0LWtleS1tYXRlcmlhbA=="), "sftp")
                  .has_value());
  answer_host_key("k-bare::sftp", true);
  EXPECT_TRUE(failure("k-bare::sftp")["is_auth_error"].get<bool>());
  for (const auto& l : log_lines(app.events, "k-bare::sftp")) {
    EXPECT_EQ(l.find("c2VjcmV0"), std::string::npos) << l;
    EXPECT_FALSE(l.starts_with("[DEBUG] SSH Key Header")) << l;
  }
}

TEST_F(ConnectionWorker, AKeyPastedWithSpacesLogsOnlyItsArmourMarker) {
  const std::string& key = server_->keys().ed25519;
  // Line breaks pasted as spaces, as a form field of one line does: one "line" from the marker on.
  std::string spaced = key.substr(0, key.find_last_not_of('\n') + 1);
  std::replace(spaced.begin(), spaced.end(), '\n', ' ');
  ::testing::internal::CaptureStdout();
  const bool started = connect("k-spaced::sftp", quick(server_->port(), std::nullopt, spaced), "sftp").has_value();
  if (started) answer_host_key("k-spaced::sftp", true);
  // The attempt has ended, whether the key was taken or not, before the console is read.
  auto attempt_ended = [&] {
    return count_events(app.events, "connection-success-k-spaced::sftp") +
               count_events(app.events, "connection-failed-k-spaced::sftp") >
           0;
  };
  const bool ended = started && wait_until(attempt_ended, 20s);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ended);
  EXPECT_NE(out.find("[LOG-k-spaced::sftp] [DEBUG] SSH Key Header: -----BEGIN OPENSSH PRIVATE KEY-----\n"),
            std::string::npos);
  // No piece of the base64 body, from any of its lines, is on the console.
  std::size_t body_lines = 0;
  std::istringstream lines(key);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.starts_with("-----")) continue;
    ++body_lines;
    for (std::size_t at = 0; at + 8 <= line.size(); at += 8)
      EXPECT_EQ(out.find(line.substr(at, 8)), std::string::npos) << line.substr(at, 8);
  }
  EXPECT_GT(body_lines, 0u);
  EXPECT_EQ(out.find("END OPENSSH PRIVATE KEY"), std::string::npos);
}

TEST_F(ConnectionWorker, SavedServersThroughProxiesAndAJumpHost) {
  SshdServer target;
  MicrosocksProxy socks;
  TinyProxy http;
  auto store = std::make_shared<FakeStore>();
  auto base = [&](std::uint16_t port, ssh::Route route = ssh::DirectRoute{}) {
    ConnectTarget t;
    t.host = "127.0.0.1";
    t.port = port;
    t.login = ssh::parse_login("  " + target.user() + " ", target.keys().rsa_pem_encrypted,
                               std::string(ClientKeys::kPassphrase), std::nullopt);
    t.source.auth_type = "custom_key";
    t.route = std::move(route);
    return t;
  };
  // A server row's proxy and jump host columns as the profile's reader turns them into a route.
  auto route = [](const char* type, std::optional<std::string> host, std::optional<std::int64_t> port,
                  std::optional<std::int32_t> jump = std::nullopt) { return ssh::parse_route(type, host, port, jump); };
  store->targets[1] = base(target.port());
  store->targets[2] = base(target.port(), route("socks5", "127.0.0.1", socks.port()));
  store->targets[3] = base(target.port(), route("http", "127.0.0.1", http.port()));
  // The jump host wins; the proxy is not used.
  store->targets[4] = base(target.port(), route("http", "", std::nullopt, 9));
  store->targets[5] = base(target.port(), route("none", std::nullopt, std::nullopt, 77));
  store->targets[6] = base(target.port(), route("socks5", std::nullopt, std::nullopt));
  ConnectTarget jump_host;
  jump_host.host = "127.0.0.1";
  jump_host.port = server_->port();
  jump_host.login = ssh::parse_login(server_->user(), std::nullopt, std::nullopt, server_->password());
  store->logins[9] = jump_host;
  // Both hosts are known already: no prompts on this road.
  for (auto* s : {&target, server_}) {
    auto key = app.run([s]() -> asio::awaitable<ssh::HostKey> {
      auto c = co_await connect_direct(s->port());
      co_return c ? c->host_key() : ssh::HostKey{};
    }());
    store->hosts->add({"127.0.0.1", s->port(), ssh::host_key_fingerprint(key), key.type_name});
  }
  ssh::set_connection_store_factory(app.app, [store](App&) { return store; });

  for (int id : {1, 2, 3, 4}) {
    std::string sid = "session-" + std::to_string(id);
    ASSERT_EQ(app.call("initiate_connection", Json{{"sessionId", sid}, {"serverId", id}}).value(), "null") << sid;
    EXPECT_TRUE(wait_for_event(app.events, "connection-success-" + sid)) << sid;
    auto conn = session(sid);
    ASSERT_TRUE(conn) << sid;
    EXPECT_EQ(app.run(exec(*conn, "echo ok")).out, "ok\n") << sid;
  }
  auto lines = log_lines(app.events, "session-4");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Jump host authenticated."), lines.end());
  auto state = app.app.state<ssh::SshState>();
  EXPECT_TRUE(app.run([state]() -> asio::awaitable<bool> {
    auto m = co_await state->jump_handles->lock();
    co_return m->contains("session-4");
  }()));

  ASSERT_TRUE(app.call("initiate_connection", Json{{"sessionId", "session-5"}, {"serverId", 5}}).has_value());
  EXPECT_EQ(failure("session-5"), (Json{{"reason", "ProxyJump: jump host not found"}}));
  ASSERT_TRUE(app.call("initiate_connection", Json{{"sessionId", "session-6"}, {"serverId", 6}}).has_value());
  EXPECT_EQ(failure("session-6"), (Json{{"reason", "SOCKS5 Proxy Host is empty"}}));
  EXPECT_EQ(app.call("initiate_connection", Json{{"sessionId", "session-8"}, {"serverId", 8}}).error(),
            "Server not found");
  end_sessions(app, {"session-1", "session-2", "session-3", "session-4"});
}

TEST_F(ConnectionWorker, ADisconnectWhileTheJumpHostsKeyIsAskedForLeavesNoPromptBehind) {
  auto store = std::make_shared<FakeStore>();
  ConnectTarget target;
  target.host = "127.0.0.1";
  target.port = server_->port();
  target.login = ssh::parse_login(server_->user(), std::nullopt, std::nullopt, server_->password());
  target.source.auth_type = "custom_pass";
  target.route = ssh::parse_route("none", std::nullopt, std::nullopt, 9);
  store->targets[1] = target;
  ConnectTarget jump_host = target;
  jump_host.route = ssh::DirectRoute{};
  store->logins[9] = jump_host;
  ssh::set_connection_store_factory(app.app, [store](App&) { return store; });

  const std::string id = "jump-prompt";
  ASSERT_EQ(app.call("initiate_connection", Json{{"sessionId", id}, {"serverId", 1}}).value(), "null");
  ASSERT_TRUE(wait_for_event(app.events, "fingerprint-prompt-" + id));
  ASSERT_EQ(app.call("disconnect_session", Json{{"sessionId", id}}).value(), "null");
  auto state = app.app.state<ssh::SshState>();
  EXPECT_TRUE(wait_until(
      [&] {
        return app.run([state]() -> asio::awaitable<bool> {
          const bool host_keys = (co_await state->fingerprint_prompts->lock())->empty();
          const bool codes = (co_await state->kbi_prompts->lock())->empty();
          co_return host_keys&& codes;
        }());
      },
      10s));
  auto lines = log_lines(app.events, id);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Connection superseded before it was ready — dropping it."),
            lines.end());
  EXPECT_EQ(count_events(app.events, "connection-failed-" + id), 0u);
}

TEST_F(ConnectionWorker, WithoutAProfileOnlyQuickConnectionsWork) {
  EXPECT_EQ(app.call("initiate_connection", Json{{"sessionId", "session-1"}, {"serverId", 1}}).error(),
            "[STATE] DATABASE_NOT_INITIALIZED");
  EXPECT_FALSE(app.call("initiate_connection", Json{{"sessionId", "session-1"}}).has_value());
}

}  // namespace
}  // namespace tessaline::test
