// Tunnels of a real session on the loopback sshd: local, remote and dynamic forwards carrying
// bytes, curl through every proxy protocol of the dynamic port, a server's saved tunnels across a
// reconnect, and the server's own refusal of a forward.
#include <fstream>
#include <random>

#include "test_support/loopback_servers.hpp"
#include "test_support/member_merge.hpp"
#include "test_support/ssh_test_support.hpp"
#include "tunnel/tunnel_registry.hpp"
#include "vault/vault.hpp"

namespace tessaline::test {
namespace {

class TunnelSession {
 public:
  explicit TunnelSession(SshdServer& sshd, const std::string& saved_tunnels = "[]") : sshd_(sshd) {
    EXPECT_EQ(app.call("create_profile", Json{{"name", "tunnels"}, {"password", "loopback-profile-pass"}}).value(),
              "null");
    auto db = app.app.state<vault::DbState>();
    auto g = db->conn->lock();
    auto r = (**g)->execute(
        "INSERT INTO servers (id, name, host, port, auth_type, username, password, tunnels) "
        "VALUES (1, 'sshd', '127.0.0.1', ?1, 'custom_pass', ?2, ?3, ?4)",
        static_cast<std::int64_t>(sshd.port()), sshd.user(), sshd.password(), saved_tunnels);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  }
  ~TunnelSession() { end_sessions(app, {sid}); }

  // Connects (again); the host key is approved the first time.
  bool connect() {
    auto r = app.call("initiate_connection", Json{{"sessionId", sid}, {"serverId", 1}});
    EXPECT_EQ(r.value_or(r.error()), "null");
    if (connects_ == 0) {
      auto prompt = wait_for_event(app.events, "fingerprint-prompt-" + sid);
      if (!prompt) return false;
      EXPECT_TRUE(app.call("verify_fingerprint_response", Json{{"nonce", (*prompt)["nonce"]}, {"accepted", true}}));
    }
    return wait_for_event(app.events, "connection-success-" + sid, 20s, connects_++).has_value();
  }

  // Starts a tunnel and waits for it to leave "starting"; answers its id and the state it reached.
  std::pair<std::string, Json> start(const std::string& type, const std::string& local, const std::string& remote) {
    auto r = app.call("start_tunnel",
                      Json{{"sessionId", sid}, {"spec", {{"type", type}, {"local", local}, {"remote", remote}}}});
    if (!r) return {"ERR:" + r.error(), Json()};
    std::string id = Json::parse(*r).get<std::string>();
    return {id, settled(id)};
  }

  // The tunnel's first update after "starting".
  Json settled(const std::string& id) {
    std::optional<Json> found;
    app.events.wait_until(
        [&](const RecordingEvents::Events& list) {
          for (const auto& [n, p] : list) {
            if (n != "tunnel-update-" + sid) continue;
            auto j = Json::parse(p);
            if (j["id"] == id && j["state"] != "starting") {
              found = j;
              return true;
            }
          }
          return false;
        },
        20s);
    return found.value_or(Json());
  }

  Json list() { return Json::parse(app.call("list_tunnels", Json{{"sessionId", sid}}).value()); }

  // The session's remote-forward table: server port to target text.
  std::map<std::uint32_t, std::string> forward_table() {
    auto state = app.app.state<ssh::SshState>();
    std::string id = sid;
    return app.run([state, id]() -> asio::awaitable<std::map<std::uint32_t, std::string>> {
      std::shared_ptr<ssh::ForwardTargets> table;
      {
        auto m = co_await state->forwarded_targets->lock();
        if (auto it = m->find(id); it != m->end()) table = it->second;
      }
      std::map<std::uint32_t, std::string> out;
      if (!table) co_return out;
      auto t = co_await table->targets.lock();
      for (const auto& [port, target] : *t) out[port] = target->target;
      co_return out;
    }());
  }

  const std::string sid = "session-1";
  TestApp app;

 private:
  SshdServer& sshd_;
  std::size_t connects_ = 0;
};

class Tunnels : public ::testing::Test {
 public:
  static void SetUpTestSuite() { sshd_ = new SshdServer(); }
  static void TearDownTestSuite() { delete sshd_; }
  static SshdServer* sshd_;
};
SshdServer* Tunnels::sshd_ = nullptr;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

TEST_F(Tunnels, SavedLocalForwardCarriesBytesAndRestartsAfterAReconnect) {
  EchoServer echo;
  const std::uint16_t port = free_port();
  const std::string saved = R"([{"type":"L","local":")" + std::to_string(port) + R"(","remote":"127.0.0.1:)" +
                            std::to_string(echo.port()) + R"("}])";
  TunnelSession s(*sshd_, saved);
  ASSERT_TRUE(s.connect());
  auto started = [&](std::size_t n) {
    return s.app.events.wait_until(
        [&](const RecordingEvents::Events& list) {
          std::size_t seen = 0;
          for (const auto& line : log_lines(list, s.sid))
            seen += line.starts_with("Tunnel started [tun-") && line.ends_with("]: L " + std::to_string(port));
          return seen >= n;
        },
        20s);
  };
  ASSERT_TRUE(started(1));
  const std::string data = pattern(3 * 1024 * 1024 + 17);
  EXPECT_EQ(exchange_bytes(port, data), data);
  auto listed = s.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["kind"], "local");
  EXPECT_EQ(listed[0]["listen_addr"], "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(listed[0]["state"], "listening");
  EXPECT_GE(listed[0]["conns_total"].get<int>(), 1);

  // A reconnect stops the tunnel and starts the working list again on the new connection.
  ASSERT_TRUE(s.connect());
  ASSERT_TRUE(started(2));
  EXPECT_EQ(exchange_bytes(port, "after reconnect"), "after reconnect");
  listed = s.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["state"], "listening");

  // Stopping takes the tunnel out of the working list; persisting stores what is left.
  EXPECT_EQ(s.app.call("stop_tunnel", Json{{"tunnelId", listed[0]["id"]}}).value(), "null");
  EXPECT_EQ(s.list().size(), 0u);
  EXPECT_EQ(exchange_bytes(port, "x"), "<refused>");
  EXPECT_EQ(s.app.call("persist_session_tunnels", Json{{"sessionId", s.sid}, {"serverId", 1}}).value(), "null");
  auto db = s.app.app.state<vault::DbState>();
  {
    auto g = db->conn->lock();
    auto st = (**g)->prepare("SELECT tunnels FROM servers WHERE id=1");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->column_text(0), "[]");
  }
  // The stored list is empty now, and so is the working list: nothing to restart.
  EXPECT_EQ(s.app.call("restart_session_tunnels", Json{{"sessionId", s.sid}, {"serverId", 1}}).value(), "null");
  EXPECT_EQ(s.list().size(), 0u);
}

// Without a working list, a restart reads the server's stored tunnels; a spec that already runs
// is skipped, one that cannot start stays listed for the next try.
TEST_F(Tunnels, RestartReadsTheServersListAndSkipsRunningTunnels) {
  EchoServer echo;
  const std::uint16_t port = free_port();
  const std::string spec = R"({"type":"L","local":")" + std::to_string(port) + R"(","remote":"127.0.0.1:)" +
                           std::to_string(echo.port()) + R"("})";
  const std::string broken = R"({"type":"L","local":"abc","remote":"h:1"})";
  TunnelSession s(*sshd_, "[" + spec + "," + broken + "]");
  ASSERT_TRUE(s.connect());
  auto lists = s.app.app.state<tunnel::RunningTunnels>()->working_lists.lists;
  std::string sid = s.sid;
  auto drop_list = [&] {
    s.app.run([lists, sid]() -> asio::awaitable<void> {
      auto m = co_await lists->lock();
      m->erase(sid);
    }());
  };
  auto lines = [&](const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& l : log_lines(s.app.events, s.sid)) n += l.starts_with(prefix);
    return n;
  };
  ASSERT_TRUE(s.app.events.wait_until(
      [&](const RecordingEvents::Events& list) {
        for (const auto& l : log_lines(list, s.sid))
          if (l.starts_with("Tunnel start failed (L abc): Invalid port abc: invalid socket address syntax — will retry "
                            "on next reconnect"))
            return true;
        return false;
      },
      20s));
  drop_list();
  EXPECT_EQ(s.app.call("restart_session_tunnels", Json{{"sessionId", s.sid}, {"serverId", 1}}).value(), "null");
  // The running local forward is skipped; the broken one is tried again and listed once.
  EXPECT_EQ(lines("Tunnel started ["), 1u);
  EXPECT_EQ(lines("Tunnel start failed (L abc)"), 2u);
  EXPECT_EQ(s.list().size(), 1u);
  EXPECT_EQ(exchange_bytes(port, "restarted"), "restarted");
  auto working = s.app.run([lists, sid]() -> asio::awaitable<std::vector<ssh::TunnelSpec>> {
    auto m = co_await lists->lock();
    co_return (*m)[sid];
  }());
  ASSERT_EQ(working.size(), 2u);
  EXPECT_EQ(working[1].local, "abc");
  // Not connected: the list is read and stored all the same, then the restart is refused.
  drop_list();
  EXPECT_EQ(s.app.call("restart_session_tunnels", Json{{"sessionId", "session-9"}, {"serverId", 1}}).error(),
            "Session not connected");
}

// Echoes every byte, but reads slowly at first, so the upload backs up behind it.
class SlowEchoServer final : public LoopbackServer {
 public:
  SlowEchoServer() { start(); }
  ~SlowEchoServer() override = default;

 private:
  void serve(int fd) override {
    char buf[4096];
    for (std::size_t total = 0;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
      if (!write_all(fd, buf, static_cast<std::size_t>(n))) return;
      if (total < kSlowStart) std::this_thread::sleep_for(1ms);
    }
    ::shutdown(fd, SHUT_WR);
  }
  static constexpr std::size_t kSlowStart = 4 << 20;
};

// Bytes with no short period, so a lost, repeated or swapped piece shows.
std::string scrambled(std::size_t n) {
  std::mt19937_64 random(51);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(random());
  return s;
}

TEST_F(Tunnels, LocalForwardCarriesLargeStreamsBothWaysToSlowReaders) {
  constexpr std::size_t kBytes = 64 << 20;
  constexpr std::size_t kSlowStart = 4 << 20;
  SlowEchoServer target;
  TunnelSession s(*sshd_);
  ASSERT_TRUE(s.connect());
  const std::uint16_t port = free_port();
  auto [id, state] = s.start("L", std::to_string(port), "127.0.0.1:" + std::to_string(target.port()));
  ASSERT_EQ(state["state"], "listening") << state.dump();
  const std::string data = scrambled(kBytes);

  int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  timeval limit{60, 0};  // a broken relay fails instead of hanging
  ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::thread writer([&] {
    for (std::size_t off = 0; off < data.size();) {
      ssize_t w = ::write(c, data.data() + off, std::min<std::size_t>(256 * 1024, data.size() - off));
      if (w <= 0) break;
      off += static_cast<std::size_t>(w);
    }
    ::shutdown(c, SHUT_WR);
  });
  std::string back;
  back.reserve(kBytes);
  char buf[4096];
  for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) {
    back.append(buf, static_cast<std::size_t>(n));
    if (back.size() < kSlowStart) std::this_thread::sleep_for(1ms);  // the client reads slowly too
  }
  writer.join();
  ::close(c);
  ASSERT_EQ(back.size(), data.size());
  EXPECT_TRUE(back == data) << "first difference at byte "
                            << std::distance(data.begin(), std::mismatch(data.begin(), data.end(), back.begin()).first);
  EXPECT_EQ(s.app.call("stop_tunnel", Json{{"tunnelId", id}}).value(), "null");
}

TEST_F(Tunnels, RemoteForwardsReachTheLocalTarget) {
  EchoServer echo, other;
  TunnelSession s(*sshd_);
  ASSERT_TRUE(s.connect());
  const std::uint16_t port = free_port();
  const std::string target = "127.0.0.1:" + std::to_string(echo.port());
  auto [id, state] = s.start("R", "127.0.0.1:" + std::to_string(port), target);
  ASSERT_EQ(state["state"], "listening") << state.dump();
  EXPECT_EQ(state["listen_addr"], "127.0.0.1:" + std::to_string(port));
  const std::string data = pattern(256 * 1024);
  EXPECT_EQ(exchange_bytes(port, data), data);

  // A second forward of the same port is refused by the server; the first keeps its way in.
  auto [second, second_state] =
      s.start("R", "127.0.0.1:" + std::to_string(port), "127.0.0.1:" + std::to_string(other.port()));
  EXPECT_EQ(second_state["state"], "error");
  EXPECT_EQ(exchange_bytes(port, "still mine"), "still mine");
  EXPECT_EQ(s.forward_table().at(port), target);

  // Port 0: the server chooses, and the table holds the tunnel under the port it reported.
  auto [any, any_state] = s.start("R", "127.0.0.1:0", target);
  ASSERT_EQ(any_state["state"], "listening");
  EXPECT_EQ(any_state["listen_addr"], "127.0.0.1:0");
  auto table = s.forward_table();
  EXPECT_FALSE(table.contains(0));
  ASSERT_EQ(table.size(), 2u);
  std::uint32_t chosen = 0;
  for (const auto& [p, t] : table)
    if (p != port) chosen = p;
  EXPECT_EQ(exchange_bytes(static_cast<std::uint16_t>(chosen), "chosen"), "chosen");

  // A server port beyond 16 bits is refused before anything is asked of the server.
  auto big = s.app.call("start_tunnel",
                        Json{{"sessionId", s.sid}, {"spec", {{"type", "R"}, {"local", "70000"}, {"remote", target}}}});
  EXPECT_EQ(big.error(), "Invalid server port: number too large to fit in target type");

  EXPECT_EQ(s.app.call("stop_tunnel", Json{{"tunnelId", id}}).value(), "null");
  EXPECT_EQ(s.app.call("stop_tunnel", Json{{"tunnelId", any}}).value(), "null");
  EXPECT_TRUE(s.forward_table().empty());
  EXPECT_EQ(s.app.call("stop_tunnel", Json{{"tunnelId", id}}).error(), "No active tunnel with id " + id);
}

TEST_F(Tunnels, CurlFetchesThroughEveryProtocolOfTheDynamicPort) {
  const std::string body = "hello through the proxy\n";
  HttpServer web(body);
  TunnelSession s(*sshd_);
  ASSERT_TRUE(s.connect());
  const std::uint16_t port = free_port();
  auto [id, state] = s.start("D", std::to_string(port), "ignored");
  ASSERT_EQ(state["state"], "listening");
  EXPECT_EQ(state["target"], "SOCKS5");
  const std::string proxy = "127.0.0.1:" + std::to_string(port);
  const std::string by_ip = "http://127.0.0.1:" + std::to_string(web.port()) + "/x";
  const std::string by_name = "http://localhost:" + std::to_string(web.port()) + "/x";
  auto dir = make_temp_dir("curl");
  struct Case {
    std::vector<std::string> options;
    std::string url;
  };
  const Case cases[] = {
      {{"--socks4", proxy}, by_ip},       {{"--socks4a", proxy}, by_name},
      {{"--socks5", proxy}, by_ip},       {{"--socks5-hostname", proxy}, by_name},
      {{"-x", "http://" + proxy}, by_ip}, {{"-x", "http://" + proxy, "-p"}, by_ip},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{"/usr/bin/curl", "-sS", "--max-time", "30", "-o", (dir / "out").string()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(c.url);
    std::filesystem::remove(dir / "out");
    EXPECT_EQ(run_program(argv, "", dir / "curl.log"), 0) << c.options[0] << ": " << read_text(dir / "curl.log");
    EXPECT_EQ(read_text(dir / "out"), body) << c.options[0];
  }
  // The plain HTTP request went on in origin form with "Connection: close".
  bool origin_form = false;
  for (const auto& head : web.heads())
    origin_form = origin_form ||
                  (head.starts_with("GET /x HTTP/1.1\r\n") && head.find("Connection: close\r\n") != std::string::npos &&
                   head.find("Proxy-Connection") == std::string::npos);
  EXPECT_TRUE(origin_form);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(s.app.call("stop_tunnel", Json{{"tunnelId", id}}).value(), "null");
}

// In a shared profile, a server's saved tunnels that listen beyond this computer start on their
// own only when this profile saved that list itself: a list merged from another member waits for
// the user whatever editor label it carries, until the user starts each from the Ports panel and
// saves, or saves the server. Loopback tunnels and personal profiles start everything.
TEST_F(Tunnels, WideTunnelsNotSavedHereWaitForTheUser) {
  EchoServer echo;
  const std::uint16_t narrow = free_port(), wide = free_port(), socks = free_port();
  const std::string target = "127.0.0.1:" + std::to_string(echo.port());
  const Json narrow_spec = {{"type", "L"}, {"local", "127.0.0.1:" + std::to_string(narrow)}, {"remote", target}};
  const Json wide_spec = {{"type", "L"}, {"local", "0.0.0.0:" + std::to_string(wide)}, {"remote", target}};
  const Json socks_spec = {{"type", "D"}, {"local", "0.0.0.0:" + std::to_string(socks)}, {"remote", ""}};
  const Json all = Json::array({narrow_spec, wide_spec, socks_spec});
  TunnelSession s(*sshd_);
  auto sql = [&](const std::string& statement) {
    auto db = s.app.app.state<vault::DbState>();
    auto g = db->conn->lock();
    auto r = (**g)->exec(statement);
    EXPECT_TRUE(r.has_value()) << statement << ": " << (r ? "" : r.error());
  };
  sql("INSERT OR REPLACE INTO sync_meta(key, value) VALUES('share_id', 'share-1')");
  sql("INSERT OR REPLACE INTO sync_meta(key, value) VALUES('editor_label', 'bob')");
  auto save_in_editor = [&](const Json& tunnels) {
    auto r = s.app.call("edit_server", Json{{"id", 1},
                                            {"name", "sshd"},
                                            {"host", "127.0.0.1"},
                                            {"port", sshd_->port()},
                                            {"username", sshd_->user()},
                                            {"password", sshd_->password()},
                                            {"proxyType", "none"},
                                            {"proxyHost", ""},
                                            {"proxyPort", 1080},
                                            {"tunnels", tunnels},
                                            {"authType", "custom_pass"}});
    EXPECT_EQ(r.value_or(r.error()), "null");
  };
  auto from_member = [&](const nlohmann::ordered_json& changes, const std::string& label) {
    merge_server_from_member(*s.app.app.state<vault::DbState>(), 1, changes, label);
  };
  auto count = [&](const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& l : log_lines(s.app.events, s.sid)) n += l.starts_with(prefix);
    return n;
  };
  auto wait_lines = [&](const std::string& prefix, std::size_t n) {
    return s.app.events.wait_until(
        [&](const RecordingEvents::Events& list) {
          std::size_t seen = 0;
          for (const auto& l : log_lines(list, s.sid)) seen += l.starts_with(prefix);
          return seen >= n;
        },
        20s);
  };
  const std::string started = "Tunnel started [", held = "Tunnel not started automatically (";
  // A fresh connection, as a later connect of the server reads its saved tunnels again; waits
  // until `starts` more tunnels started and `holds` more were held back.
  auto reconnect = [&](std::size_t starts, std::size_t holds) {
    end_sessions(s.app, {s.sid});
    const std::size_t started_before = count(started), held_before = count(held);
    if (!s.connect()) return false;
    return wait_lines(started, started_before + starts) && wait_lines(held, held_before + holds);
  };
  auto persist = [&] {
    EXPECT_EQ(s.app.call("persist_session_tunnels", Json{{"sessionId", s.sid}, {"serverId", 1}}).value(), "null");
  };

  // The owner's own list starts whole.
  save_in_editor(all);
  ASSERT_TRUE(reconnect(3, 0));
  EXPECT_EQ(s.list().size(), 3u);
  EXPECT_EQ(exchange_bytes(wide, "wide"), "wide");

  // Another member reorders it, signed with the owner's own label: the loopback tunnel starts, the
  // two that listen on every interface wait.
  from_member({{"tunnels", Json::array({socks_spec, wide_spec, narrow_spec}).dump()}}, "bob");
  ASSERT_TRUE(reconnect(1, 2));
  EXPECT_EQ(count(held + "L 0.0.0.0:" + std::to_string(wide) + "): saved elsewhere in this shared profile"), 1u);
  EXPECT_EQ(count(held + "D 0.0.0.0:" + std::to_string(socks) + "): saved elsewhere in this shared profile"), 1u);
  EXPECT_EQ(s.list().size(), 1u);
  EXPECT_EQ(exchange_bytes(narrow, "narrow"), "narrow");
  EXPECT_FALSE(port_accepts(wide));
  EXPECT_FALSE(port_accepts(socks));
  // A restart passes over them again.
  EXPECT_EQ(s.app.call("restart_session_tunnels", Json{{"sessionId", s.sid}, {"serverId", 1}}).value(), "null");
  EXPECT_EQ(count(held), 4u);
  EXPECT_EQ(s.list().size(), 1u);

  // The user starts one from the Ports panel, and the panel saves the list: the other still waits,
  // so the list stays counted as another member's.
  auto [socks_id, socks_state] = s.start("D", "0.0.0.0:" + std::to_string(socks), "");
  EXPECT_EQ(socks_state["state"], "listening") << socks_id;
  persist();
  ASSERT_TRUE(reconnect(1, 2));
  // Both started by hand and saved: the list is the user's now.
  for (const Json& spec : {wide_spec, socks_spec}) {
    auto [id, state] =
        s.start(spec["type"].get<std::string>(), spec["local"].get<std::string>(), spec["remote"].get<std::string>());
    EXPECT_EQ(state["state"], "listening") << id;
  }
  persist();
  ASSERT_TRUE(reconnect(3, 0));

  // A member's change elsewhere in the record leaves the owner's list as it was written.
  from_member({{"name", "renamed"}}, "alice");
  ASSERT_TRUE(reconnect(3, 0));

  // A personal profile has no other member.
  from_member({{"tunnels", all.dump()}}, "alice");
  sql("DELETE FROM sync_meta WHERE key='share_id'");
  const std::size_t held_before = count(held);
  ASSERT_TRUE(reconnect(3, 0));
  EXPECT_EQ(count(held), held_before);
  EXPECT_EQ(exchange_bytes(wide, "wide"), "wide");
}

TEST(TunnelRefusals, AServerWithoutForwardingRefusesWithItsOwnText) {
  SshdOptions options;
  options.allow_tcp_forwarding = false;
  SshdServer sshd(options);
  TunnelSession s(sshd);
  ASSERT_TRUE(s.connect());
  const std::uint16_t port = free_port();
  auto [id, state] = s.start("R", "127.0.0.1:" + std::to_string(port), "127.0.0.1:9");
  EXPECT_EQ(state["state"], "error");
  EXPECT_EQ(state["error"], "Server refused tcpip-forward on 127.0.0.1:" + std::to_string(port) +
                                " — check sshd_config's `AllowTcpForwarding` / `GatewayPorts`");
  auto table = s.forward_table();
  EXPECT_TRUE(table.empty()) << table.begin()->first << " " << table.begin()->second;
}

}  // namespace
}  // namespace tessaline::test
