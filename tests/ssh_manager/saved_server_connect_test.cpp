// Saved servers of an open profile, connected through the real profile store: logins read from the
// servers, credentials and ssh_keys rows, host keys kept in known_hosts.
#include "ssh_manager/connection_worker.hpp"
#include "test_support/ssh_test_support.hpp"
#include "vault/vault.hpp"

namespace tessaline::test {
namespace {

constexpr const char* kProfilePassword = "loopback-profile-pass";

class SavedServers : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    jump_ = new SshdServer();
    target_ = new SshdServer();
  }
  static void TearDownTestSuite() {
    delete jump_;
    delete target_;
  }

  void SetUp() override {
    ASSERT_EQ(app.call("create_profile", Json{{"name", "saved"}, {"password", kProfilePassword}}).value(), "null");
  }

  template <class... Ts>
  void sql(const std::string& statement, const Ts&... values) {
    auto db = app.app.state<vault::DbState>();
    auto g = db->conn->lock();
    ASSERT_TRUE(g && **g);
    auto r = (**g)->execute(statement, values...);
    ASSERT_TRUE(r.has_value()) << statement << ": " << r.error();
  }
  using HostRow = std::tuple<std::string, std::int64_t, std::string, std::string>;
  std::vector<HostRow> known_hosts() {
    std::vector<HostRow> out;
    auto db = app.app.state<vault::DbState>();
    auto g = db->conn->lock();
    auto st = (**g)->prepare("SELECT host, port, fingerprint, key_type FROM known_hosts ORDER BY id");
    while (*st->step())
      out.emplace_back(*st->column_text(0), *st->column_int64(1), *st->column_text(2), *st->column_text(3));
    return out;
  }

  // Connects a saved server, answering host-key prompts with `accept`; true on success.
  bool connect(const std::string& sid, int server_id, std::size_t expected_prompts) {
    auto r = app.call("initiate_connection", Json{{"sessionId", sid}, {"serverId", server_id}});
    EXPECT_EQ(r.value_or(r.error()), "null") << sid;
    for (std::size_t i = 0; i < expected_prompts; ++i) {
      auto prompt = wait_for_event(app.events, "fingerprint-prompt-" + sid, 20s, i);
      EXPECT_TRUE(prompt) << sid << " prompt " << i;
      if (!prompt) return false;
      EXPECT_FALSE((*prompt)["mismatch"].get<bool>());
      EXPECT_TRUE(app.call("verify_fingerprint_response", Json{{"nonce", (*prompt)["nonce"]}, {"accepted", true}}));
    }
    bool ok = wait_for_event(app.events, "connection-success-" + sid).has_value();
    EXPECT_EQ(count_events(app.events, "fingerprint-prompt-" + sid), expected_prompts) << sid;
    return ok;
  }
  std::string run_remote(const std::string& sid, const std::string& command) {
    auto state = app.app.state<ssh::SshState>();
    auto conn = app.run([state, sid]() -> asio::awaitable<std::shared_ptr<ssh::SshConnection>> {
      auto m = co_await state->sessions->lock();
      auto it = m->find(sid);
      co_return it == m->end() ? nullptr : it->second;
    }());
    if (!conn) return "<no session>";
    return app.run(exec(*conn, command)).out;
  }

  static SshdServer* jump_;
  static SshdServer* target_;
  TestApp app;
};
SshdServer* SavedServers::jump_ = nullptr;
SshdServer* SavedServers::target_ = nullptr;

TEST_F(SavedServers, EachLoginKindConnectsAndAnApprovedKeyIsAskedOnce) {
  const auto& keys = jump_->keys();
  sql("INSERT INTO ssh_keys (id, name, private_key, passphrase) VALUES (1, 'ed', ?1, ?2)", keys.ed25519_encrypted,
      std::string(ClientKeys::kPassphrase));
  sql("INSERT INTO ssh_keys (id, name, private_key) VALUES (2, 'rsa', ?1)", keys.rsa_pem);
  sql("INSERT INTO credentials (id, name, auth_type, username, key_id) VALUES (1, 'cred', 'key', ?1, 2)",
      jump_->user());
  const std::int64_t port = jump_->port();
  sql("INSERT INTO servers (id, name, host, port, auth_type, username, password) "
      "VALUES (1, 'pw', '127.0.0.1', ?1, 'custom_pass', ?2, ?3)",
      port, " " + jump_->user() + " ", jump_->password());
  sql("INSERT INTO servers (id, name, host, port, auth_type, username, key_id) "
      "VALUES (2, 'key', '127.0.0.1', ?1, 'custom_key', ?2, 1)",
      port, jump_->user());
  sql("INSERT INTO servers (id, name, host, port, auth_type, credential_id) "
      "VALUES (3, 'vault', '127.0.0.1', ?1, 'vault', 1)",
      port);

  ASSERT_TRUE(connect("session-1", 1, 1));
  auto stored = known_hosts();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(std::get<0>(stored[0]), "127.0.0.1");
  EXPECT_EQ(std::get<1>(stored[0]), port);
  EXPECT_EQ(std::get<2>(stored[0]).size(), 43u);

  // The same host and port: the stored key is found, nobody is asked.
  ASSERT_TRUE(connect("session-2", 2, 0));
  ASSERT_TRUE(connect("session-3", 3, 0));
  for (auto sid : {"session-1", "session-2", "session-3"}) EXPECT_EQ(run_remote(sid, "whoami"), jump_->user() + "\n");
  auto lines = log_lines(app.events, "session-2");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Host fingerprint found in known_hosts database. Verified."),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[DEBUG] effective_key_id determined: Some(1)"), lines.end());
  lines = log_lines(app.events, "session-3");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[DEBUG] Vault Identity Auth Type: Some(\"key\")"), lines.end());
  EXPECT_EQ(known_hosts().size(), 1u);
}

TEST_F(SavedServers, AJumpHostIsReadFromItsOwnRow) {
  sql("INSERT INTO servers (id, name, host, port, auth_type, username, password) "
      "VALUES (1, 'jump', '127.0.0.1', ?1, 'custom_pass', ?2, ?3)",
      static_cast<std::int64_t>(jump_->port()), jump_->user(), jump_->password());
  sql("INSERT INTO servers (id, name, host, port, auth_type, username, password, jump_host_id) "
      "VALUES (2, 'behind', '127.0.0.1', ?1, 'custom_pass', ?2, ?3, 1)",
      static_cast<std::int64_t>(target_->port()), target_->user(), target_->password());
  sql("INSERT INTO servers (id, name, host, port, jump_host_id) VALUES (3, 'lost', '127.0.0.1', 22, 404)");

  // Two unknown keys: the jump host's, then the target's.
  ASSERT_TRUE(connect("session-2", 2, 2));
  EXPECT_EQ(run_remote("session-2", "echo through"), "through\n");
  auto stored = known_hosts();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(std::get<1>(stored[0]), jump_->port());
  EXPECT_EQ(std::get<1>(stored[1]), target_->port());

  ASSERT_TRUE(app.call("initiate_connection", Json{{"sessionId", "session-3"}, {"serverId", 3}}).has_value());
  EXPECT_EQ(wait_for_event(app.events, "connection-failed-session-3"),
            (Json{{"reason", "ProxyJump: jump host not found"}}));
  EXPECT_EQ(app.call("initiate_connection", Json{{"sessionId", "session-9"}, {"serverId", 9}}).error(),
            "Server not found");
  end_sessions(app, {"session-2"});
}

}  // namespace
}  // namespace tessaline::test
