#include "ssh_manager/private_keys.hpp"
#include "test_support/loopback_servers.hpp"
#include "test_support/ssh_test_support.hpp"

namespace tessaline::test {
namespace {

using ssh::AuthOutcome;

class SshConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new SshdServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static SshdServer* server_;
  TestApp app;
};
SshdServer* SshConnectionTest::server_ = nullptr;

TEST_F(SshConnectionTest, PasswordLoginRunsCommandsWithTheirExitStatus) {
  auto result = app.run([]() -> asio::awaitable<std::vector<ExecResult>> {
    std::vector<ExecResult> out;
    auto conn = co_await connect_direct(server_->port());
    if (!conn) co_return out;
    EXPECT_EQ(conn->host_key().type_name, "ssh-ed25519");
    auto auth = co_await conn->auth_password(server_->user(), server_->password());
    EXPECT_TRUE(auth.has_value() && *auth == AuthOutcome::Accepted);
    out.push_back(co_await exec(*conn, "echo hello; echo oops >&2; exit 3"));
    out.push_back(co_await exec(*conn, "true"));
    co_return out;
  }());
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].out, "hello\n");
  EXPECT_EQ(result[0].err, "oops\n");
  EXPECT_EQ(result[0].status, 3);
  EXPECT_EQ(result[1].status, 0);
}

TEST_F(SshConnectionTest, WrongPasswordIsRejected) {
  auto outcome = app.run([]() -> asio::awaitable<ssh::SshResult<AuthOutcome>> {
    auto conn = co_await connect_direct(server_->port());
    if (!conn) co_return std::unexpected(ssh::SshError{});
    co_return co_await conn->auth_password(server_->user(), "not-the-password");
  }());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  EXPECT_EQ(*outcome, AuthOutcome::Rejected);
}

TEST_F(SshConnectionTest, PublicKeyLoginWithEveryKeyForm) {
  struct Case {
    const char* name;
    std::string key;
    std::optional<std::string> passphrase;
    AuthOutcome expected;
  };
  const auto& k = server_->keys();
  std::vector<Case> cases{
      {"openssh", k.ed25519, std::nullopt, AuthOutcome::Accepted},
      {"openssh encrypted", k.ed25519_encrypted, ClientKeys::kPassphrase, AuthOutcome::Accepted},
      {"rsa pem", k.rsa_pem, std::nullopt, AuthOutcome::Accepted},
      {"rsa pem encrypted", k.rsa_pem_encrypted, ClientKeys::kPassphrase, AuthOutcome::Accepted},
      {"unknown key", k.unlisted, std::nullopt, AuthOutcome::Rejected},
  };
  for (const auto& c : cases) {
    auto key = ssh::parse_private_key(c.key, c.passphrase);
    ASSERT_TRUE(key.has_value()) << c.name << ": " << key.error().text;
    auto outcome = app.run([&]() -> asio::awaitable<ssh::SshResult<AuthOutcome>> {
      auto conn = co_await connect_direct(server_->port());
      if (!conn) co_return std::unexpected(ssh::SshError{});
      co_return co_await conn->auth_publickey(server_->user(), *key);
    }());
    ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error().text;
    EXPECT_EQ(*outcome, c.expected) << c.name;
  }
}

TEST_F(SshConnectionTest, ShellWithPtyEchoesInput) {
  auto output = app.run([]() -> asio::awaitable<std::string> {
    auto conn = co_await connect_direct(server_->port());
    if (!conn) co_return "";
    (void)co_await conn->auth_password(server_->user(), server_->password());
    auto ch = co_await conn->open_session();
    if (!ch) co_return "open failed: " + ch.error().text;
    auto pty = co_await (*ch)->request_pty("xterm-256color", 100, 30);
    EXPECT_TRUE(pty.has_value());
    auto shell = co_await (*ch)->request_shell();
    EXPECT_TRUE(shell.has_value());
    EXPECT_TRUE((co_await (*ch)->change_pty_size(120, 40)).has_value());
    std::string cmd = "stty size; echo marker-$((40+2)); exit\n";
    auto w = co_await (*ch)->write(std::vector<std::uint8_t>(cmd.begin(), cmd.end()));
    EXPECT_TRUE(w.has_value());
    std::string out;
    for (;;) {
      auto chunk = co_await (*ch)->read();
      if (!chunk) break;
      out.append(chunk->data.begin(), chunk->data.end());
    }
    co_return out;
  }());
  EXPECT_NE(output.find("marker-42"), std::string::npos) << output;
  EXPECT_NE(output.find("40 120"), std::string::npos) << output;
}

TEST_F(SshConnectionTest, LargeOutputArrivesCompleteThroughTheBoundedQueue) {
  // 6 MiB is far more than the channel queue holds: the owner has to stop and resume reading.
  auto total = app.run([]() -> asio::awaitable<std::size_t> {
    auto conn = co_await connect_direct(server_->port());
    if (!conn) co_return 0;
    (void)co_await conn->auth_password(server_->user(), server_->password());
    auto ch = co_await conn->open_session();
    if (!ch) co_return 0;
    (void)co_await (*ch)->request_exec("head -c 6291456 /dev/zero");
    std::size_t n = 0;
    for (;;) {
      auto chunk = co_await (*ch)->read();
      if (!chunk) break;
      n += chunk->data.size();
      if (n < 1'000'000) co_await sleep_for(1ms);  // a slow reader at first
    }
    co_return n;
  }());
  EXPECT_EQ(total, 6291456u);
}

TEST_F(SshConnectionTest, UploadThroughStdinIsCountedByTheServer) {
  auto out = app.run([]() -> asio::awaitable<ExecResult> {
    ExecResult r;
    auto conn = co_await connect_direct(server_->port());
    if (!conn) co_return r;
    (void)co_await conn->auth_password(server_->user(), server_->password());
    auto ch = co_await conn->open_session();
    if (!ch) co_return r;
    (void)co_await (*ch)->request_exec("wc -c");
    std::vector<std::uint8_t> block(3 * 1024 * 1024, 'x');
    EXPECT_TRUE((co_await (*ch)->write(block)).has_value());
    EXPECT_TRUE((co_await (*ch)->send_eof()).has_value());
    for (;;) {
      auto chunk = co_await (*ch)->read();
      if (!chunk) break;
      r.out.append(chunk->data.begin(), chunk->data.end());
    }
    r.status = co_await (*ch)->exit_status();
    co_return r;
  }());
  EXPECT_EQ(out.out, "3145728\n");
  EXPECT_EQ(out.status, 0);
}

// The far end of a forward that reads slowly and checks that every byte arrives in order: byte i
// of the stream is pattern_byte(i).
std::uint8_t pattern_byte(std::uint64_t i) { return static_cast<std::uint8_t>((i * 131 + i / 4099) & 0xff); }

class SlowCheckingSink final : public LoopbackServer {
 public:
  SlowCheckingSink() { start(); }
  ~SlowCheckingSink() override = default;
  std::uint64_t received() const { return received_; }
  bool in_order() const { return in_order_; }

 private:
  void serve(int fd) override {
    int small = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::vector<std::uint8_t> buf(64 * 1024);
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n <= 0) break;
      std::uint64_t at = received_;
      for (ssize_t k = 0; k < n; ++k) in_order_ = in_order_ && buf[static_cast<std::size_t>(k)] == pattern_byte(at + k);
      received_ = at + static_cast<std::uint64_t>(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(4));  // a slow reader
    }
    ::shutdown(fd, SHUT_WR);
  }
  std::atomic<std::uint64_t> received_{0};
  std::atomic<bool> in_order_{true};
};

TEST_F(SshConnectionTest, SlowFarSideHoldsQueuedWritesBackAndKeepsTheirOrder) {
  // Writes return while the channel's backlog has room, so a writer is ahead of what the far side
  // has read by the backlog, the remote window and the sockets between: a few MiB, never the
  // whole stream.
  constexpr std::uint64_t kTotal = 40ull << 20;
  constexpr std::uint64_t kBound = 16ull << 20;
  constexpr std::size_t kChunk = 8 * 1024;
  SlowCheckingSink sink;
  auto ahead = app.run([&]() -> asio::awaitable<std::uint64_t> {
    auto conn = co_await connect_direct(server_->port());
    if (!conn) co_return kTotal;
    (void)co_await conn->auth_password(server_->user(), server_->password());
    auto ch = co_await conn->open_direct_tcpip("127.0.0.1", sink.port(), "127.0.0.1", 0);
    if (!ch) co_return kTotal;
    std::uint64_t most = 0;
    for (std::uint64_t sent = 0; sent < kTotal; sent += kChunk) {
      std::vector<std::uint8_t> block(kChunk);
      for (std::size_t k = 0; k < kChunk; ++k) block[k] = pattern_byte(sent + k);
      if (!(co_await (*ch)->write(std::move(block)))) co_return kTotal;
      most = std::max(most, sent + kChunk - sink.received());
    }
    EXPECT_TRUE((co_await (*ch)->send_eof()).has_value());
    while (co_await (*ch)->read()) {
    }
    co_return most;
  }());
  EXPECT_EQ(sink.received(), kTotal);
  EXPECT_TRUE(sink.in_order());
  EXPECT_LT(ahead, kBound);
}

// The far end of a forward that sends the pattern as fast as the channel takes it and counts
// what it sent.
class PatternSource final : public LoopbackServer {
 public:
  explicit PatternSource(std::uint64_t total) : total_(total) { start(); }
  ~PatternSource() override = default;
  std::uint64_t sent() const { return sent_; }

 private:
  void serve(int fd) override {
    int small = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::vector<std::uint8_t> buf(64 * 1024);
    while (sent_ < total_) {
      const std::uint64_t at = sent_;
      const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), total_ - at));
      for (std::size_t k = 0; k < len; ++k) buf[k] = pattern_byte(at + k);
      ssize_t n = ::write(fd, buf.data(), len);
      if (n <= 0) break;
      sent_ = at + static_cast<std::uint64_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
  }
  std::uint64_t total_;
  std::atomic<std::uint64_t> sent_{0};
};

TEST_F(SshConnectionTest, SlowReaderHoldsTheFarSenderBackAndGetsEveryByteInOrder) {
  // A reader that stops until the far side can send no more: what the far side has sent beyond
  // what was read is the channel's queue, the blocks held for it, the 8 MiB receive window and the
  // buffers between: more than half a window, never the whole stream. The window top-up read that
  // follows takes the waiting window in one go through the owner's read buffer (of which only the
  // first block stays resident), and every byte arrives, in order, through the same queue.
  constexpr std::uint64_t kTotal = 64ull << 20;
  constexpr std::uint64_t kHalfWindow = 4ull << 20;
  constexpr std::uint64_t kBound = 24ull << 20;
  PatternSource source(kTotal);
  struct Seen {
    std::uint64_t received = 0;
    std::uint64_t ahead_while_stopped = 0;
    bool in_order = true;
  };
  auto seen = app.run([&]() -> asio::awaitable<Seen> {
    Seen r;
    auto conn = co_await connect_direct(server_->port());
    if (!conn) co_return r;
    (void)co_await conn->auth_password(server_->user(), server_->password());
    auto ch = co_await conn->open_direct_tcpip("127.0.0.1", source.port(), "127.0.0.1", 0);
    if (!ch) co_return r;
    for (;;) {
      auto chunk = co_await (*ch)->read();
      if (!chunk) break;
      for (std::size_t k = 0; k < chunk->data.size(); ++k) {
        r.in_order = r.in_order && chunk->data[k] == pattern_byte(r.received + k);
      }
      r.received += chunk->data.size();
      if (r.received >= (1u << 20) && r.ahead_while_stopped == 0) {
        // The reader stops until the sender has stood still for a while (with a guard).
        const auto guard = std::chrono::steady_clock::now() + 30s;
        for (std::uint64_t last = ~0ull; source.sent() != last && std::chrono::steady_clock::now() < guard;) {
          last = source.sent();
          co_await sleep_for(500ms);
        }
        r.ahead_while_stopped = std::max<std::uint64_t>(1, source.sent() - r.received);
      }
    }
    co_return r;
  }());
  EXPECT_EQ(seen.received, kTotal);
  EXPECT_TRUE(seen.in_order);
  EXPECT_GT(seen.ahead_while_stopped, kHalfWindow);
  EXPECT_LT(seen.ahead_while_stopped, kBound);
}

TEST_F(SshConnectionTest, DirectTcpipChannelReachesTheServerItself) {
  auto banner = app.run([]() -> asio::awaitable<std::string> {
    auto conn = co_await connect_direct(server_->port());
    if (!conn) co_return "";
    (void)co_await conn->auth_password(server_->user(), server_->password());
    auto ch = co_await conn->open_direct_tcpip("127.0.0.1", server_->port(), "127.0.0.1", 0);
    if (!ch) co_return "open failed: " + ch.error().text;
    auto chunk = co_await (*ch)->read();
    if (!chunk) co_return "no data";
    co_return std::string(chunk->data.begin(), chunk->data.end());
  }());
  EXPECT_TRUE(banner.starts_with("SSH-2.0-OpenSSH")) << banner;
}

TEST_F(SshConnectionTest, RemoteForwardDeliversAcceptedChannels) {
  auto port = free_port();
  auto got = app.run([port]() -> asio::awaitable<std::string> {
    auto conn = co_await connect_direct(server_->port());
    if (!conn) co_return "";
    (void)co_await conn->auth_password(server_->user(), server_->password());
    auto bound = co_await conn->listen_forward("127.0.0.1", port);
    if (!bound) co_return "listen failed: " + bound.error().text;
    // Something on the server connects to the forwarded port and sends a line.
    auto sender = co_await conn->open_session();
    if (!sender) co_return "";
    (void)co_await (*sender)->request_exec(
        "/usr/bin/python3 -c \"import socket,time; s=socket.create_connection(('127.0.0.1'," + std::to_string(port) +
        ")); s.sendall(b'ping\\n'); time.sleep(1)\"");
    auto [ec, fwd] = co_await conn->forwarded_channels()->async_receive(use_tuple);
    if (ec) co_return "no forwarded channel";
    EXPECT_EQ(fwd.port, port);
    auto chunk = co_await fwd.channel->read();
    if (!chunk) co_return "no data";
    co_return std::string(chunk->data.begin(), chunk->data.end());
  }());
  EXPECT_EQ(got, "ping\n");
}

// A keep-alive's answer is no answer to a tunnel's request made after it (the library keeps one
// answer for the next global request, whatever it asked): the forward is still requested and
// granted, and keep-alives before and after a cancel are answered as well.
TEST_F(SshConnectionTest, KeepAliveAnswersAreNotTakenForTunnelAnswers) {
  auto port = free_port();
  auto steps = app.run([port]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto conn = co_await connect_direct(server_->port());
    if (!conn) co_return out;
    (void)co_await conn->auth_password(server_->user(), server_->password());
    auto note = [&out](const char* step, const auto& r) {
      out.push_back(step + (r ? std::string() : ": " + r.error().text));
    };
    note("keep-alive", co_await conn->hear_from_server());
    note("listen", co_await conn->listen_forward("127.0.0.1", port));
    note("keep-alive", co_await conn->hear_from_server());
    note("cancel", co_await conn->cancel_forward("127.0.0.1", port));
    note("keep-alive", co_await conn->hear_from_server());
    note("listen again", co_await conn->listen_forward("127.0.0.1", port));
    co_return out;
  }());
  EXPECT_EQ(steps,
            (std::vector<std::string>{"keep-alive", "listen", "keep-alive", "cancel", "keep-alive", "listen again"}));
}

TEST_F(SshConnectionTest, ConnectionEndsWhenDisconnected) {
  auto res = app.run([]() -> asio::awaitable<bool> {
    auto conn = co_await connect_direct(server_->port());
    if (!conn) co_return false;
    (void)co_await conn->auth_password(server_->user(), server_->password());
    EXPECT_TRUE(conn->is_alive());
    conn->disconnect();
    auto ch = co_await conn->open_session();
    co_return !ch.has_value() && !conn->is_alive();
  }());
  EXPECT_TRUE(res);
}

// Every connection closes its socket, whichever way it ends: an orderly disconnect after login, a
// handshake the server refuses (no common cipher), and a connection dropped without disconnect.
TEST_F(SshConnectionTest, EveryConnectionClosesItsSocket) {
  constexpr int kCycles = 50;
  auto cycle = [](int i) -> asio::awaitable<bool> {
    auto fd = co_await ssh::open_direct_route("127.0.0.1", server_->port());
    if (!fd) co_return false;
    if (i % 3 == 1) {
      auto config = ssh::ssh_client_config();
      config.ciphers = {"aes128-cbc"};  // never offered by the server: the key exchange fails
      auto refused = co_await ssh::SshConnection::connect(*fd, config, "127.0.0.1", server_->port(), 15s);
      co_return !refused.has_value();
    }
    auto conn = co_await handshake_fd(*fd, server_->port());
    if (!conn) co_return false;
    auto auth = co_await (*conn)->auth_password(server_->user(), server_->password());
    if (!auth || *auth != AuthOutcome::Accepted) co_return false;
    if (i % 3 == 0) (*conn)->disconnect();
    co_return true;
  };
  ASSERT_TRUE(app.run(cycle(0)));  // the runtime's own descriptors are open from here on
  const std::size_t before = open_descriptors();
  for (int i = 1; i <= kCycles; ++i) ASSERT_TRUE(app.run(cycle(i))) << "cycle " << i;
  EXPECT_LE(open_descriptors(), before + 2) << "descriptors before: " << before;
}

}  // namespace
}  // namespace tessaline::test
