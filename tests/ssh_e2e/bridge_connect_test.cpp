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

#include "test_support/bridge_events.hpp"
#include "test_support/bridge_process.hpp"
#include "test_support/ssh_fixtures.hpp"

namespace tessaline::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kProfilePassword = "bridge-profile-pass";
const json kOkTrue = json{{"ok", true}};
constexpr const char* kChangedWarning =
    "⚠ WARNING: Remote host key has CHANGED since you last connected. This could indicate a man-in-the-middle "
    "attack, or the server's host key was rotated. Verify out-of-band before accepting.";

// A command's answer and a connection's outcome arrive by separate routes: the first is the HTTP
// reply, the second an event whose name ends in the session id. Tests therefore use a new id for
// each attempt, which keeps the waits and counts of one attempt apart from another's.
class BridgeConnect : public ::testing::Test {
 protected:
  // The event stream is open before any connection starts, and the profile exists before the first
  // host key has to be stored in it.
  void SetUp() override {
    dir_ = make_temp_dir("bridge-connect");
    bridge_ = std::make_unique<BridgeProcess>(dir_);
    ASSERT_TRUE(bridge_->ready());
    events_ = std::make_unique<EventStream>(*bridge_);
    ASSERT_TRUE(events_->connected());
    ASSERT_EQ((invoke("create_profile", {{"name", "e2e"}, {"password", kProfilePassword}})), kOkNull);
  }
  // The stream was built on the bridge, so it goes first. The folder is removed after the bridge
  // object is gone, and the error code keeps a failed removal from throwing.
  void TearDown() override {
    events_.reset();
    bridge_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A body that is not JSON becomes a discarded value instead of an exception. It equals no
  // expected answer, so the caller's comparison fails in the ordinary way.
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
  // The nonce comes from the prompt event, so the answer is tied to that one question and cannot
  // be sent before the prompt has arrived.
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
    // Success is awaited before prompts are counted: a key question would have come earlier, so a
    // count of zero at this point means that none was asked.
    EXPECT_EQ(events_->wait("connection-success-" + sid), json::object()) << sid;
    EXPECT_EQ(events_->count("fingerprint-prompt-" + sid), 0u) << sid;
    EXPECT_TRUE(logged(sid, "Host fingerprint found in known_hosts database. Verified.")) << sid;
  }

  // Constructed before SetUp runs and still alive when TearDown drops the bridge, so the server is
  // there for the bridge's whole life.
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
  // No key is stored for this host yet, so this is a first meeting and not a mismatch, and there
  // are no earlier fingerprints to show.
  EXPECT_EQ((*prompt)["priorFingerprints"], json::array());
  EXPECT_EQ((*prompt)["fingerprint"].get<std::string>().size(), 43u);
  EXPECT_EQ((*prompt)["nonce"].get<std::string>().size(), 32u);
  EXPECT_TRUE(logged("session-quick-1", "Host fingerprint is unknown. Waiting for user approval..."));
  ASSERT_EQ(answer(*prompt, true), kOkNull);
  EXPECT_EQ(events_->wait("connection-success-session-quick-1"), json::object());
  EXPECT_TRUE(logged("session-quick-1", "Host key accepted and saved."));
  // An approved prompt is not followed by a dismiss event, unlike the rejected one in the next
  // test.
  EXPECT_EQ(events_->count("fingerprint-prompt-dismiss-session-quick-1"), 0u);

  connect_silently("session-quick-2");

  // The page saves after a connection; the key is then in the profile file, not only in memory.
  ASSERT_EQ(invoke("persist_vault", json::object()), kOkNull);
  // Closing and unlocking again forces the key to be read back from what was persisted. If it were
  // lost on the way, the third connection would raise a prompt and fail the silent check.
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

  // Address and port stay the same while the key changes, so the lookup finds the stored entry and
  // reports a mismatch instead of an unknown host.
  sshd_.swap_host_keys();
  ASSERT_EQ(quick_connect("session-quick-2"), kOkNull);
  auto changed = events_->wait("fingerprint-prompt-session-quick-2");
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["mismatch"], true);
  EXPECT_EQ((*changed)["priorFingerprints"], json::array({(*first)["fingerprint"]}));
  EXPECT_NE((*changed)["fingerprint"], (*first)["fingerprint"]);
  EXPECT_TRUE(logged("session-quick-2", kChangedWarning));
  ASSERT_EQ(answer(*changed, false), kOkNull);
  // A refused host key is not a credential failure, hence the false flag. Once this event has
  // arrived the attempt is over, which gives the zero success count below its meaning.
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
  // A silent connection shows that the key approved for the third session is now the stored one.
  connect_silently("session-quick-4");
}

}  // namespace
}  // namespace tessaline::test
