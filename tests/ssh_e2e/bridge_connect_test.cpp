// Connecting through the bridge exactly as the page does: commands over HTTP, events over the SSE
// stream, a real sshd on loopback, host keys kept in the open profile and its file.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "test_support/bridge_process.hpp"
#include "test_support/ssh_fixtures.hpp"

namespace tessaline::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kProfilePassword = "bridge-profile-pass";
const json kOkNull = json{{"ok", nullptr}};
const json kOkTrue = json{{"ok", true}};
constexpr const char* kChangedWarning =
    "⚠ WARNING: Remote host key has CHANGED since you last connected. This could indicate a man-in-the-middle "
    "attack, or the server's host key was rotated. Verify out-of-band before accepting.";

// Reads the bridge's event stream on a thread of its own and keeps every event.
class EventStream {
 public:
  explicit EventStream(const BridgeProcess& bridge) {
    fd_ = bridge.connect_socket();
    std::string req =
        "GET /__events HTTP/1.1\r\nHost: " + bridge.host() + "\r\nX-Bridge-Token: " + bridge.token() + "\r\n\r\n";
    ::send(fd_, req.data(), req.size(), 0);
    reader_ = std::thread([this] { read_loop(); });
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 10s, [this] { return connected_; });
  }
  ~EventStream() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
    ::close(fd_);
  }
  bool connected() {
    std::lock_guard lock(mutex_);
    return connected_;
  }

  // The payload of the nth event of that name, waiting for it.
  std::optional<json> wait(const std::string& name, std::size_t nth = 0, std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mutex_);
    std::optional<json> found;
    cv_.wait_for(lock, limit, [&] {
      std::size_t seen = 0;
      for (const auto& [n, p] : events_) {
        if (n == name && seen++ == nth) {
          found = json::parse(p);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::size_t count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [&](auto& e) { return e.first == name; }));
  }
  std::vector<std::string> log(const std::string& session_id) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [n, p] : events_) {
      if (n == "session-log-" + session_id) out.push_back(json::parse(p)["msg"].get<std::string>());
    }
    return out;
  }

 private:
  void read_loop() {
    std::string buf;
    char chunk[8192];
    while (!stop_) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n == 0) break;
      if (n < 0) continue;  // the receive time-out of the socket: look at the stop flag again
      buf.append(chunk, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = buf.find("\n\n")) != std::string::npos) {
        std::string frame = buf.substr(0, end);
        buf.erase(0, end + 2);
        std::lock_guard lock(mutex_);
        if (frame.find(": connected") != std::string::npos) connected_ = true;
        auto ev = frame.find("event: ");
        auto data = frame.find("\ndata: ");
        if (ev != std::string::npos && data != std::string::npos)
          events_.emplace_back(frame.substr(ev + 7, data - ev - 7), frame.substr(data + 7));
        cv_.notify_all();
      }
    }
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool connected_ = false;
  std::vector<std::pair<std::string, std::string>> events_;
};

class BridgeConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("bridge-connect");
    bridge_ = std::make_unique<BridgeProcess>(dir_);
    ASSERT_TRUE(bridge_->ready());
    events_ = std::make_unique<EventStream>(*bridge_);
    ASSERT_TRUE(events_->connected());
    ASSERT_EQ((invoke("create_profile", {{"name", "e2e"}, {"password", kProfilePassword}})), kOkNull);
  }
  void TearDown() override {
    events_.reset();
    bridge_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  json invoke(const std::string& cmd, json args) {
    auto r = bridge_->call("POST", "/__ipc", json{{"cmd", cmd}, {"args", std::move(args)}}.dump());
    EXPECT_EQ(r.status, 200) << cmd;
    return json::parse(r.body, nullptr, false);
  }
  json quick_connect(const std::string& sid) {
    json quick{
        {"host", "127.0.0.1"}, {"port", sshd_.port()}, {"username", sshd_.user()}, {"password", sshd_.password()}};
    return invoke("initiate_connection", {{"sessionId", sid}, {"serverId", 0}, {"quickAuth", quick}});
  }
  json answer(const json& prompt, bool accepted) {
    return invoke("verify_fingerprint_response", {{"nonce", prompt["nonce"]}, {"accepted", accepted}});
  }
  bool logged(const std::string& sid, const std::string& line) {
    auto lines = events_->log(sid);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // A connection that must succeed without any question.
  void connect_silently(const std::string& sid) {
    ASSERT_EQ(quick_connect(sid), kOkNull);
    EXPECT_EQ(events_->wait("connection-success-" + sid), json::object()) << sid;
    EXPECT_EQ(events_->count("fingerprint-prompt-" + sid), 0u) << sid;
    EXPECT_TRUE(logged(sid, "Host fingerprint found in known_hosts database. Verified.")) << sid;
  }

  SshdServer sshd_;
  std::filesystem::path dir_;
  std::unique_ptr<BridgeProcess> bridge_;
  std::unique_ptr<EventStream> events_;
};

TEST_F(BridgeConnect, AnApprovedKeyIsStoredAndSurvivesLockingTheProfile) {
  ASSERT_EQ(quick_connect("session-quick-1"), kOkNull);
  auto prompt = events_->wait("fingerprint-prompt-session-quick-1");
  ASSERT_TRUE(prompt);
  EXPECT_EQ((*prompt)["host"], "127.0.0.1");
  EXPECT_EQ((*prompt)["mismatch"], false);
  EXPECT_EQ((*prompt)["priorFingerprints"], json::array());
  EXPECT_EQ((*prompt)["fingerprint"].get<std::string>().size(), 43u);
  EXPECT_EQ((*prompt)["nonce"].get<std::string>().size(), 32u);
  EXPECT_TRUE(logged("session-quick-1", "Host fingerprint is unknown. Waiting for user approval..."));
  ASSERT_EQ(answer(*prompt, true), kOkNull);
  EXPECT_EQ(events_->wait("connection-success-session-quick-1"), json::object());
  EXPECT_TRUE(logged("session-quick-1", "Host key accepted and saved."));
  EXPECT_EQ(events_->count("fingerprint-prompt-dismiss-session-quick-1"), 0u);

  connect_silently("session-quick-2");

  // The page saves after a connection; the key is then in the profile file, not only in memory.
  ASSERT_EQ(invoke("persist_vault", json::object()), kOkNull);
  ASSERT_EQ(invoke("close_profile", json::object()), kOkNull);
  ASSERT_EQ((invoke("select_profile", {{"name", "e2e"}})), kOkTrue);
  ASSERT_EQ((invoke("setup_master_db", {{"password", kProfilePassword}})), kOkNull);
  connect_silently("session-quick-3");
}

TEST_F(BridgeConnect, AChangedKeyAsksAgainWithTheWarning) {
  ASSERT_EQ(quick_connect("session-quick-1"), kOkNull);
  auto first = events_->wait("fingerprint-prompt-session-quick-1");
  ASSERT_TRUE(first);
  ASSERT_EQ(answer(*first, true), kOkNull);
  ASSERT_TRUE(events_->wait("connection-success-session-quick-1"));

  sshd_.swap_host_keys();
  ASSERT_EQ(quick_connect("session-quick-2"), kOkNull);
  auto changed = events_->wait("fingerprint-prompt-session-quick-2");
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["mismatch"], true);
  EXPECT_EQ((*changed)["priorFingerprints"], json::array({(*first)["fingerprint"]}));
  EXPECT_NE((*changed)["fingerprint"], (*first)["fingerprint"]);
  EXPECT_TRUE(logged("session-quick-2", kChangedWarning));
  ASSERT_EQ(answer(*changed, false), kOkNull);
  EXPECT_EQ(events_->wait("connection-failed-session-quick-2"),
            (json{{"is_auth_error", false},
                  {"reason", "Host key was not approved. Reconnect to see the fingerprint prompt again."}}));
  EXPECT_EQ(events_->wait("fingerprint-prompt-dismiss-session-quick-2"), json::object());
  EXPECT_TRUE(logged("session-quick-2", "Host key rejected by user."));
  EXPECT_EQ(events_->count("connection-success-session-quick-2"), 0u);

  // Rejecting stored nothing: the next attempt warns again; approving replaces the old entry.
  ASSERT_EQ(quick_connect("session-quick-3"), kOkNull);
  auto again = events_->wait("fingerprint-prompt-session-quick-3");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["mismatch"], true);
  ASSERT_EQ(answer(*again, true), kOkNull);
  EXPECT_EQ(events_->wait("connection-success-session-quick-3"), json::object());
  EXPECT_TRUE(logged("session-quick-3", "New host key accepted. Old entries replaced."));
  connect_silently("session-quick-4");
}

}  // namespace
}  // namespace tessaline::test
