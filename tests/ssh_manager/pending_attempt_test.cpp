// A connection attempt whose server falls silent once the user has approved its host key (a relay
// in front of sshd stops forwarding either way): a disconnect or a newer connect of the id ends it
// at once, and left alone it is given up after the login's silence limit. Either way the attempt's
// owner thread and socket go with it.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "ssh_manager/connection_worker.hpp"
#include "test_support/delay_relay.hpp"
#include "test_support/process_counts.hpp"
#include "test_support/terminal_support.hpp"
#include "test_support/waits.hpp"

namespace tessaline::test {
namespace {

// The inodes of the loopback TCP sockets whose far end is `port`.
std::set<std::string> socket_inodes_to(std::uint16_t port) {
  std::set<std::string> inodes;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  char remote_port[8];
  std::snprintf(remote_port, sizeof remote_port, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (remote.ends_with(remote_port)) inodes.insert(inode);
  }
  return inodes;
}

// How many of this process's descriptors are sockets connected to `port`.
std::size_t own_sockets_to(std::uint16_t port) {
  const auto inodes = socket_inodes_to(port);
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (ec || !target.starts_with("socket:[")) continue;
    if (inodes.contains(target.substr(8, target.size() - 9))) ++n;
  }
  return n;
}

struct Counts {
  std::size_t threads = 0;
  std::size_t descriptors = 0;
};
Counts counts_now() { return {own_threads(), open_descriptors()}; }

class PendingAttempt : public ::testing::Test {
 public:
  static void SetUpTestSuite() { server_ = new SshdServer(); }
  static void TearDownTestSuite() { delete server_; }

  void SetUp() override {
    ASSERT_TRUE(relay_.ready());
    // A session through the relay that comes and goes first, so that whatever the first connection
    // opens for good (the runtime's threads, the library's own files) is in the counts.
    ASSERT_TRUE(connect_quick(app_, *server_, "warm-up", relay_.port()));
    ASSERT_EQ(app_.call("disconnect_session", Json{{"sessionId", "warm-up"}}).value(), "null");
    ASSERT_TRUE(wait_until([&] { return own_sockets_to(relay_.port()) == 0; }, 10s));
    before_ = counts_now();
  }

  // Starts an attempt through the relay and approves the host key; from then on nothing passes in
  // either direction, so the server hears nothing of the login and says nothing, while both
  // sockets stay open.
  void start_silent_attempt(const std::string& id, ssh::ConnectLimits limits = {}) {
    ssh::ConnectRequest req;
    req.session_id = id;
    req.quick_auth =
        ssh::QuickAuth{"127.0.0.1", relay_.port(), server_->user(), server_->password(), std::nullopt, std::nullopt};
    ASSERT_TRUE(app_.run(ssh::connect_session(app_.app, req, limits)).has_value());
    auto prompt = wait_for_event(app_.events, "fingerprint-prompt-" + id, 20s);
    ASSERT_TRUE(prompt);
    relay_.hold("up", 0);
    relay_.hold("down", 0);
    ASSERT_TRUE(relay_.sync());
    ASSERT_TRUE(app_.call("verify_fingerprint_response", Json{{"nonce", (*prompt)["nonce"]}, {"accepted", true}}));
    // The login's first packet waits in the relay.
    ASSERT_TRUE(relay_.wait_held("up"));
    ASSERT_EQ(own_sockets_to(relay_.port()), 1u);
  }

  static SshdServer* server_;
  TestApp app_;
  DelayRelay relay_{server_->port(), 0};
  Counts before_;
};
SshdServer* PendingAttempt::server_ = nullptr;

// Guards against an attempt that never ends; the ending itself is not timed.
constexpr auto kEndGuard = 10s;

TEST_F(PendingAttempt, ADisconnectOrANewerConnectEndsItAtOnce) {
  enum class Ending { disconnect, newer_connect };
  for (auto [name, ending] : {std::pair{"disconnect", Ending::disconnect}, {"newer connect", Ending::newer_connect}}) {
    SCOPED_TRACE(name);
    const std::string id = std::string("silent-") + (ending == Ending::disconnect ? "disconnect" : "reconnect");
    start_silent_attempt(id);
    if (HasFatalFailure()) return;
    std::size_t threads_after = before_.threads;
    if (ending == Ending::disconnect) {
      ASSERT_EQ(app_.call("disconnect_session", Json{{"sessionId", id}}).value(), "null");
    } else {
      // Straight to sshd: the newer connection is the id's one connection (and owner thread).
      ASSERT_TRUE(connect_quick(app_, *server_, id));
      threads_after += 1;
    }
    EXPECT_TRUE(
        wait_until([&] { return own_sockets_to(relay_.port()) == 0 && own_threads() <= threads_after; }, kEndGuard))
        << "sockets to the relay " << own_sockets_to(relay_.port()) << ", threads " << own_threads() << " (expected "
        << threads_after << ")";
    if (ending == Ending::disconnect) {
      EXPECT_TRUE(wait_until([&] { return open_descriptors() <= before_.descriptors; }, kEndGuard))
          << "descriptors " << open_descriptors() << " (before " << before_.descriptors << ")";
    }
    // The ended attempt reports nothing: the disconnect or the newer attempt speaks for the id.
    auto lines = log_lines(app_.events, id);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Connection superseded before it was ready — dropping it."),
              lines.end());
    EXPECT_EQ(count_events(app_.events, "connection-failed-" + id), 0u);
    EXPECT_EQ(count_events(app_.events, "connection-success-" + id), ending == Ending::newer_connect ? 1u : 0u);
    end_sessions(app_, {id});
    relay_.release("up");
    relay_.release("down");
  }
}

TEST_F(PendingAttempt, AServerSilentForTheLimitIsGivenUp) {
  ssh::ConnectLimits limits;
  limits.answer_silence = 2s;
  const std::string id = "silent-server";
  start_silent_attempt(id, limits);
  if (HasFatalFailure()) return;
  auto failed = wait_for_event(app_.events, "connection-failed-" + id, 30s);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, (Json{{"is_auth_error", false},
                           {"reason", "127.0.0.1:" + std::to_string(relay_.port()) + " did not respond in time."}}));
  // A server that went silent is not asked for verification codes as well.
  auto lines = log_lines(app_.events, id);
  EXPECT_EQ(
      std::find(lines.begin(), lines.end(), "Attempting Keyboard-Interactive (verification code) authentication..."),
      lines.end());
  EXPECT_TRUE(wait_until(
      [&] {
        return own_sockets_to(relay_.port()) == 0 && own_threads() <= before_.threads &&
               open_descriptors() <= before_.descriptors;
      },
      kEndGuard))
      << "sockets to the relay " << own_sockets_to(relay_.port()) << ", threads " << own_threads() << " (before "
      << before_.threads << "), descriptors " << open_descriptors() << " (before " << before_.descriptors << ")";
}

}  // namespace
}  // namespace tessaline::test
