// The monitor against the loopback sshd: samples with parsed figures, an outage when the daemon
// goes away and the recovery when it is back, host keys accepted only when already stored, the
// connection's routes and login rules, the probe's limits, and the live stop when a server is
// deleted or the profile closes.
#include <gtest/gtest.h>

#include "monitor/monitor_connection.hpp"
#include "monitor/monitor_poll.hpp"
#include "monitor/monitor_registry.hpp"
#include "test_support/ssh_test_support.hpp"
#include "vault/vault.hpp"

namespace tessaline::test {
namespace {

using monitor::MonitorEntry;
using monitor::MonitorMap;

constexpr auto kWait = std::chrono::seconds(60);

// Index of the first event of that name at or after `from`, recorded so far.
std::optional<std::size_t> index_of(const RecordingEvents::Events& list, const std::string& name,
                                    std::size_t from = 0) {
  for (std::size_t i = from; i < list.size(); ++i) {
    if (list[i].first == name) return i;
  }
  return std::nullopt;
}

// Runs the whole application against a real daemon, with the server under id 1 in a fresh profile.
// Settings are made in SetUp, but polling waits for monitor_server, so a test can first change the
// row or store the host key.
class MonitorSshd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(app.call("create_profile", Json{{"name", "monitor"}, {"password", "monitor-profile-pass"}}).value(),
              "null");
    sql_with(
        "INSERT INTO servers (id, name, host, port, auth_type, username, password) "
        "VALUES (1, 'sshd', '127.0.0.1', ?1, 'custom_pass', ?2, ?3)",
        static_cast<std::int64_t>(sshd.port()), sshd.user(), sshd.password());
    // Quick cycles: one second between polls, an outage after two failures.
    auto r = app.call("monitor_set_settings", Json{{"newSettings",
                                                    {{"interval_secs", 1},
                                                     {"connect_timeout_secs", 2},
                                                     {"poll_timeout_secs", 10},
                                                     {"outage_threshold", 2},
                                                     {"notify_on_outage", true},
                                                     {"beep_on_outage", true}}}});
    ASSERT_TRUE(r.has_value()) << r.error();
  }

  template <class... Ts>
  void sql_with(const std::string& text, const Ts&... values) {
    auto db = app.app.state<vault::DbState>();
    auto g = db->conn->lock();
    auto r = (**g)->execute(text, values...);
    // A failed ASSERT returns from this helper and not from the calling test, which goes on with
    // its next step. The lock is held until the helper returns, so it must not be called while the
    // caller holds the same lock.
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error();
  }

  // Stores the daemon's key as an interactive connection that the user accepted would.
  void trust_host_key() {
    auto port = sshd.port();
    // The coroutine uses the captures of a temporary lambda. That works because the lambda lives
    // to the end of the full expression and run returns the finished result within it.
    std::string fp = app.run([port]() -> asio::awaitable<std::string> {
      auto conn = co_await connect_direct(port);
      co_return conn ? ssh::host_key_fingerprint(conn->host_key()) : std::string();
    }());
    ASSERT_FALSE(fp.empty());
    // The key type is a mere filler: host, port and fingerprint are enough for the monitor to
    // accept the key.
    sql_with("INSERT INTO known_hosts (host, port, fingerprint, key_type) VALUES ('127.0.0.1', ?1, ?2, 'x')",
             static_cast<std::int64_t>(port), fp);
  }

  // Resume comes last, once metrics and custom commands are stored. Tests look for custom values
  // in the very first sample, and polling that began earlier could send one without them. value_or
  // turns a failed call into a text that differs from null.
  void monitor_server(const Json& metrics, const Json& customs = Json::array()) {
    ASSERT_EQ(app.call("monitor_add", Json{{"nodeId", 1}}).value_or("err"), "null");
    ASSERT_EQ(app.call("monitor_set_metrics", Json{{"nodeId", 1}, {"metrics", metrics}}).value_or("err"), "null");
    ASSERT_EQ(app.call("monitor_set_custom_metrics", Json{{"nodeId", 1}, {"customs", customs}}).value_or("err"),
              "null");
    ASSERT_EQ(app.call("monitor_resume", Json{{"nodeId", 1}}).value_or("err"), "null");
  }

  // A weak pointer lets a test watch the entry without keeping it alive; a shared one held here
  // would make task_ends wait in vain. With no entry in the map the pointer is empty and counts as
  // expired, so "not there" and "already gone" look the same to the caller.
  std::weak_ptr<MonitorEntry> live_entry() {
    auto map = app.app.state<MonitorMap>();
    return app.run([map]() -> asio::awaitable<std::weak_ptr<MonitorEntry>> {
      auto entries = co_await map->entries.lock();
      auto it = entries->find(1);
      co_return it == entries->end() ? std::weak_ptr<MonitorEntry>() : it->second;
    }());
  }

  // The poll task holds its entry for its whole life: the entry goes when the task has ended.
  bool task_ends(const std::weak_ptr<MonitorEntry>& entry) {
    // 600 rounds of 100 milliseconds give the task up to a minute to finish.
    for (int i = 0; i < 600 && !entry.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return entry.expired();
  }

  // The daemon is declared before the application and therefore destroyed after it, so it is still
  // there while the application shuts down.
  SshdServer sshd;
  TestApp app;
};

TEST_F(MonitorSshd, SamplesOutageAndRecovery) {
  trust_host_key();
  Json customs = Json::array(
      {{{"id", "n1"},
        {"name", "N"},
        {"command", "echo 41 # the answer, nearly"},
        {"parse", "number"},
        {"display", "value"}},
       {{"id", "r1"},
        {"name", "R"},
        {"command", "echo 'load average: 0.25'"},
        {"parse", "regex"},
        {"regex", R"(load average:\s*([0-9.]+))"},
        {"display", "value"}},
       {{"id", "t1"}, {"name", "T"}, {"command", "echo '  up  '"}, {"parse", "text"}, {"display", "text"}}});
  monitor_server({"cpu", "mem", "swap", "disk", "load", "net"}, customs);
  auto status = wait_for_event(app.events, "monitor-status-1", kWait);
  ASSERT_TRUE(status);
  EXPECT_TRUE((*status)["connected"].get<bool>());
  EXPECT_TRUE((*status)["last_error"].is_null());
  // The last argument is the number of matching events to pass over, so this waits for the second
  // sample. CPU and network figures are differences between two readings and cannot be in the
  // first one.
  auto second = wait_for_event(app.events, "monitor-sample-1", kWait, 1);
  ASSERT_TRUE(second);
  auto first = wait_for_event(app.events, "monitor-sample-1", kWait, 0);
  EXPECT_FALSE((*first)["values"].contains("cpu"));
  EXPECT_FALSE((*first)["values"].contains("net_in"));
  const Json& v = (*second)["values"];
  EXPECT_EQ((*second)["node_id"], 1);
  for (const char* key : {"cpu", "mem", "swap", "disk", "load", "net_in", "net_out"}) {
    ASSERT_TRUE(v.contains(key)) << key << " in " << second->dump();
  }
  EXPECT_GT(v["mem"].get<double>(), 0.0);
  EXPECT_LE(v["mem"].get<double>(), 100.0);
  EXPECT_GT(v["disk"].get<double>(), 0.0);
  EXPECT_GE(v["cpu"].get<double>(), 0.0);
  EXPECT_GE(v["net_in"].get<double>(), 0.0);
  EXPECT_EQ(v["n1"].get<double>(), 41.0);
  EXPECT_EQ(v["r1"].get<double>(), 0.25);
  EXPECT_EQ((*second)["texts"]["t1"], "up");
  EXPECT_TRUE((*second)["errors"].empty()) << second->dump();

  // The outage: the daemon and its sessions go, the kept connection with them.
  sshd.stop_listening();
  auto outage = wait_for_event(app.events, "monitor-outage-1", kWait);
  ASSERT_TRUE(outage);
  // The nine characters are the opening of an object whose first key is beep with the value true,
  // as the settings ask.
  EXPECT_EQ(outage->dump().substr(0, 9), R"({"beep":t)");
  EXPECT_EQ((*outage)["consecutive_failures"], 2);
  EXPECT_EQ((*outage)["node_name"], "sshd");
  EXPECT_TRUE((*outage)["notify"].get<bool>());
  EXPECT_FALSE((*outage)["last_error"].get<std::string>().empty());
  EXPECT_GT((*outage)["since_ms"].get<std::uint64_t>(), 0u);
  // Used below as the number of samples to pass over, so that the wait after the restart cannot be
  // satisfied by one sent before the outage.
  std::size_t samples_before = count_events(app.events, "monitor-sample-1");

  sshd.listen_again();
  auto recovered = wait_for_event(app.events, "monitor-recovered-1", kWait);
  ASSERT_TRUE(recovered);
  EXPECT_EQ((*recovered)["since_ms"], (*outage)["since_ms"]);
  EXPECT_EQ((*recovered)["node_name"], "sshd");
  EXPECT_GE((*recovered)["duration_ms"].get<std::uint64_t>(), 0u);
  ASSERT_TRUE(wait_for_event(app.events, "monitor-sample-1", kWait, samples_before));
  // After the recovery notice: the connected status, then the next sample.
  auto list = app.events.snapshot();
  // The snapshot is taken after a new sample has arrived, so the events sought are already in it.
  // Each search starts at the event found before, which checks their order: recovered, then
  // connected, then sample.
  auto at = index_of(list, "monitor-recovered-1");
  ASSERT_TRUE(at);
  auto connected = index_of(list, "monitor-status-1", *at);
  ASSERT_TRUE(connected);
  EXPECT_TRUE(Json::parse(list[*connected].second)["connected"].get<bool>());
  EXPECT_EQ(Json::parse(list[*connected].second)["consecutive_failures"], 0);
  EXPECT_TRUE(index_of(list, "monitor-sample-1", *connected));
  // Failures went on until the daemon was back, yet they make one outage and not one for every
  // failed poll past the threshold.
  EXPECT_EQ(count_events(app.events, "monitor-outage-1"), 1u);
}

// A server saved without a proxy but with the form's port 0 is monitored, and custom commands
// whose output has no final line feed, or that are not valid shell, each keep to their own value.
TEST_F(MonitorSshd, NoProxyPortCheckAndCustomCommandsKeepToTheirBlocks) {
  // Port 0 is no usable proxy port. The sample below shows that the columns for host and port do
  // not matter while the type is none.
  sql_with("UPDATE servers SET proxy_type='none', proxy_host='', proxy_port=?1 WHERE id=1", std::int64_t{0});
  trust_host_key();
  Json customs = Json::array({
      {{"id", "p1"}, {"name", "P"}, {"command", "printf 42"}, {"parse", "number"}, {"display", "value"}},
      {{"id", "b1"}, {"name", "B"}, {"command", "echo \"it's broken"}, {"parse", "text"}, {"display", "text"}},
      {{"id", "h1"}, {"name", "H"}, {"command", "cat <<EOF\nheld"}, {"parse", "text"}, {"display", "text"}},
      {{"id", "s1"}, {"name", "S"}, {"command", "echo ) 7"}, {"parse", "number"}, {"display", "value"}},
      {{"id", "n1"}, {"name", "N"}, {"command", "printf '%s' \"it's 7\""}, {"parse", "number"}, {"display", "value"}},
  });
  // The broken commands stand between good ones, so one that spoiled its successor would show. An
  // unparsable command leaves an empty output here: as text that is a valid empty value, as a
  // number it is an error for that metric alone, and mem still has its value.
  monitor_server({"mem"}, customs);
  auto sample = wait_for_event(app.events, "monitor-sample-1", kWait);
  ASSERT_TRUE(sample);
  EXPECT_EQ((*sample)["values"]["p1"], 42.0) << sample->dump();
  EXPECT_EQ((*sample)["values"]["n1"], 7.0) << sample->dump();
  EXPECT_EQ((*sample)["texts"]["h1"], "held") << sample->dump();
  EXPECT_EQ((*sample)["texts"]["b1"], "") << sample->dump();
  EXPECT_EQ((*sample)["errors"]["s1"], "no numeric token in output") << sample->dump();
  EXPECT_TRUE((*sample)["values"].contains("mem")) << sample->dump();
}

TEST_F(MonitorSshd, UnknownHostKeyIsRefusedUntilStored) {
  monitor_server({"mem"});
  auto status = wait_for_event(app.events, "monitor-status-1", kWait);
  ASSERT_TRUE(status);
  EXPECT_FALSE((*status)["connected"].get<bool>());
  EXPECT_EQ((*status)["last_error"], "SSH connect: Server host key is not among the stored known hosts");
  // Nobody is asked, and nothing is stored.
  for (const auto& [name, payload] : app.events.snapshot()) EXPECT_FALSE(name.starts_with("fingerprint-prompt"));
  auto db = app.app.state<vault::DbState>();
  {
    // The inner block releases the lock before trust_host_key runs, which takes the same lock for
    // its insert and would otherwise wait for this very thread.
    auto g = db->conn->lock();
    auto st = (**g)->prepare("SELECT COUNT(*) FROM known_hosts");
    ASSERT_TRUE(st && st->step().value_or(false));
    EXPECT_EQ(st->column_int64(0).value_or(-1), 0);
  }
  // Once the key is accepted elsewhere, the next attempt gets in without a restart.
  trust_host_key();
  auto sample = wait_for_event(app.events, "monitor-sample-1", kWait);
  ASSERT_TRUE(sample);
  EXPECT_GT((*sample)["values"]["mem"].get<double>(), 0.0);
}

TEST_F(MonitorSshd, DeletingTheServerEndsItsPollTask) {
  trust_host_key();
  monitor_server({"load"});
  ASSERT_TRUE(wait_for_event(app.events, "monitor-sample-1", kWait));
  auto entry = live_entry();
  // Without this check an entry that had not existed in the first place would also count as
  // expired, and the wait for the task's end would prove nothing.
  ASSERT_FALSE(entry.expired());
  ASSERT_EQ(app.call("delete_server", Json{{"id", 1}}).value_or("err"), "null");
  // The entry has left the map when delete_server returns, but the task may still be finishing
  // with its own reference. That is why its end is waited for separately.
  EXPECT_TRUE(live_entry().expired());
  ASSERT_TRUE(task_ends(entry));
  // The task's last word: not connected, no error.
  auto list = app.events.snapshot();
  std::optional<Json> last;
  // The loop keeps overwriting the value, so what remains is the last status sent. The task has
  // ended by now and can send no later one.
  for (const auto& [name, payload] : list) {
    if (name == "monitor-status-1") last = Json::parse(payload);
  }
  ASSERT_TRUE(last);
  EXPECT_FALSE((*last)["connected"].get<bool>());
  EXPECT_TRUE((*last)["last_error"].is_null());
  EXPECT_EQ(Json::parse(app.call("monitor_list", Json::object()).value()).size(), 0u);
}

TEST_F(MonitorSshd, ClosingTheProfileEndsEveryPollTask) {
  trust_host_key();
  monitor_server({"load"});
  ASSERT_TRUE(wait_for_event(app.events, "monitor-sample-1", kWait));
  auto entry = live_entry();
  ASSERT_EQ(app.call("close_profile", Json::object()).value_or("err"), "null");
  ASSERT_TRUE(task_ends(entry));
  EXPECT_TRUE(live_entry().expired());
}

// connect_monitor_session on its own, with a server row's details.
class MonitorConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(app.call("create_profile", Json{{"name", "conn"}, {"password", "monitor-profile-pass"}}).value(), "null");
    auto port = sshd.port();
    std::string fp = app.run([port]() -> asio::awaitable<std::string> {
      auto conn = co_await connect_direct(port);
      co_return conn ? ssh::host_key_fingerprint(conn->host_key()) : std::string();
    }());
    auto db = app.app.state<vault::DbState>();
    auto g = db->conn->lock();
    ASSERT_TRUE((**g)->execute("INSERT INTO known_hosts (host, port, fingerprint) VALUES ('127.0.0.1', ?1, ?2)",
                               static_cast<std::int64_t>(port), fp));
  }

  ssh::ConnectTarget params() {
    ssh::ConnectTarget p;
    p.host = "127.0.0.1";
    p.port = sshd.port();
    p.login.user = sshd.user();
    p.login.password = sshd.password();
    return p;
  }

  // A server row's proxy columns as the profile's reader turns them into a route.
  static ssh::Route proxy(const char* type, std::optional<std::string> host, std::optional<std::int64_t> port) {
    return ssh::parse_route(type, host, port, std::nullopt);
  }

  // Turns the outcome into one string, so that success and each kind of failure can be compared in
  // a table. The target is captured by value because the coroutine uses it across suspension
  // points.
  std::string attempt(const ssh::ConnectTarget& p) {
    auto conn = app.app.state<vault::DbState>()->conn;
    return app.run([p, conn]() -> asio::awaitable<std::string> {
      auto r = co_await monitor::connect_monitor_session(p, 5, conn);
      if (!r) co_return r.error();
      co_return (*r)->is_alive() ? "connected" : "dead";
    }());
  }

  // Opens a connection of its own for each probe, so a probe that was cut off cannot disturb the
  // next. A failed login comes back as its error text. The flag is printed as a number, which
  // makes a good result end in 1.
  std::string probe(const std::vector<monitor::CustomMetric>& customs, std::uint64_t timeout_secs) {
    auto conn = app.app.state<vault::DbState>()->conn;
    auto p = params();
    return app.run([p, conn, customs, timeout_secs]() -> asio::awaitable<std::string> {
      auto c = co_await monitor::connect_monitor_session(p, 5, conn);
      if (!c) co_return c.error();
      auto r = co_await monitor::run_monitor_probe(**c, customs, timeout_secs);
      if (!r) co_return r.error();
      co_return "mem_total>0:" + std::to_string(r->mem_total > 0);
    }());
  }

  SshdServer sshd;
  TestApp app;
};

TEST_F(MonitorConnection, RoutesAndLogins) {
  MicrosocksProxy socks;
  TinyProxy http;
  struct Case {
    const char* what;
    std::function<void(ssh::ConnectTarget&)> change;
    std::string want;
  } cases[] = {
      {"direct password", [](auto&) {}, "connected"},
      {"socks5", [&](auto& p) { p.route = proxy("socks5", "127.0.0.1", socks.port()); }, "connected"},
      {"http", [&](auto& p) { p.route = proxy("http", "127.0.0.1", http.port()); }, "connected"},
      {"letter case means direct", [](auto& p) { p.route = proxy("SOCKS5", "127.0.0.1", 1); }, "connected"},
      {"socks5 without host", [](auto& p) { p.route = proxy("socks5", std::nullopt, std::nullopt); },
       "SOCKS5 proxy host is empty"},
      {"http without host", [](auto& p) { p.route = proxy("http", std::nullopt, std::nullopt); },
       "HTTP proxy host is empty"},
      {"key", [&](auto& p) { p.login.private_key = sshd.keys().ed25519, p.login.password.reset(); }, "connected"},
      {"refused key: the password is not tried", [&](auto& p) { p.login.private_key = sshd.keys().unlisted; },
       "publickey auth rejected by " + sshd.user() + "@127.0.0.1"},
      {"wrong passphrase",
       [&](auto& p) { p.login.private_key = sshd.keys().ed25519_encrypted, p.login.passphrase = "nope"; },
       "Could not decode private key (wrong passphrase or unsupported format): "},
      {"wrong password", [](auto& p) { p.login.password = "wrong-password"; },
       "password auth rejected by " + sshd.user() + "@127.0.0.1"},
      {"no credential", [](auto& p) { p.login.password = ""; },
       "No credential available \xE2\x80\x94 vault entry has neither a key nor a password"},
      {"unknown port in known hosts", [&](auto& p) { p.host = "localhost"; },
       "SSH connect: Server host key is not among the stored known hosts"},
  };
  for (const auto& c : cases) {
    auto p = params();
    c.change(p);
    std::string got = attempt(p);
    // The beginning alone is compared, as some messages go on with a reason from the library, for
    // example after the wrong passphrase.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.what << ": " << got;
  }
  auto refused = params();
  // Nothing listens on a free port, so the failure comes from the TCP connect, before any SSH
  // exchange.
  refused.port = free_port();
  EXPECT_TRUE(attempt(refused).starts_with("TCP: ")) << attempt(refused);
}

// The monitor offers the library's own algorithms, not the sessions' lists. A server that speaks
// only AES-128-GCM, which the library offers, is reached by a session too: a server that is live
// in the monitor can also be opened.
TEST(MonitorConnectionSettings, OffersTheLibrarysOwnAlgorithms) {
  SshdServer sshd(SshdOptions{.ciphers = "aes128-gcm@openssh.com"});
  TestApp app;
  ASSERT_EQ(app.call("create_profile", Json{{"name", "algos"}, {"password", "monitor-profile-pass"}}).value(), "null");
  const auto port = sshd.port();
  // The configuration is taken by value so that the coroutine owns it while suspended. Every
  // failure returns a text that says whether the route or the handshake failed, and success
  // returns the host key's fingerprint.
  auto handshake = [port](ssh::ClientConfig config) -> asio::awaitable<std::string> {
    auto fd = co_await ssh::open_direct_route("127.0.0.1", port);
    if (!fd) co_return "route: " + fd.error();
    auto conn = co_await ssh::SshConnection::connect(*fd, config, "127.0.0.1", port, std::chrono::milliseconds(15000));
    if (!conn) co_return "handshake: " + conn.error().text;
    co_return ssh::host_key_fingerprint((*conn)->host_key());
  };
  const std::string fp = app.run(handshake(ssh::library_client_config()));
  // A fingerprint has 43 characters; the length check stops the test here if an error text came
  // back in its place, before that text could be stored as a known host.
  ASSERT_EQ(fp.size(), 43u) << fp;
  // The same fingerprint proves that the handshake with the sessions' own settings succeeded too,
  // against a daemon with this one cipher.
  EXPECT_EQ(app.run(handshake(ssh::ssh_client_config())), fp);
  auto conn = app.app.state<vault::DbState>()->conn;
  {
    // The lock is released at the end of the block, before the monitor is handed the same database
    // connection for its known hosts.
    auto g = conn->lock();
    ASSERT_TRUE((**g)->execute("INSERT INTO known_hosts (host, port, fingerprint) VALUES ('127.0.0.1', ?1, ?2)",
                               static_cast<std::int64_t>(port), fp));
  }
  ssh::ConnectTarget p;
  p.host = "127.0.0.1";
  p.port = port;
  p.login.user = sshd.user();
  p.login.password = sshd.password();
  std::string got = app.run([p, conn]() -> asio::awaitable<std::string> {
    auto r = co_await monitor::connect_monitor_session(p, 5, conn);
    co_return r ? std::string("connected") : r.error();
  }());
  EXPECT_EQ(got, "connected");
}

TEST_F(MonitorConnection, ProbeLimits) {
  using monitor::CustomMetric;
  EXPECT_EQ(probe({}, 10), "mem_total>0:1");
  // yes prints without end, so the probe has to stop at 4194304 bytes, that is 4 MiB. The limit of
  // 60 seconds leaves room for the size to be reached first.
  EXPECT_EQ(probe({CustomMetric{"y", "Y", "yes", "text", std::nullopt, "text", std::nullopt}}, 60),
            "probe output exceeded 4194304 bytes");
  // The command prints nothing and outlasts the 2 seconds allowed, so here it is the time limit
  // that ends the probe and not the size.
  EXPECT_EQ(probe({CustomMetric{"s", "S", "sleep 30", "text", std::nullopt, "text", std::nullopt}}, 2),
            "probe script timed out");
}

}  // namespace
}  // namespace tessaline::test
