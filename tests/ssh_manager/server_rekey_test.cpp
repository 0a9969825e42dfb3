// A session through many key exchanges that the server starts while channel data is in flight:
// terminal output, an upload, a download and a local forward each go on through at least ten of
// them, against AsyncSSH and OpenSSH's sshd, each re-keying after a few hundred kilobytes, and the
// session is still connected at the end.
#include <pwd.h>
#include <unistd.h>

#include <random>

#include "test_support/asyncssh_server.hpp"
#include "test_support/loopback_servers.hpp"
#include "test_support/terminal_support.hpp"

namespace tessaline::test {
namespace {

namespace fs = std::filesystem;

// Re-keys each phase of the session must go through.
constexpr std::size_t kRekeysPerPhase = 10;
// What a phase moves: with the limits below, about twice the re-keys asked for.
constexpr std::size_t kPhaseBytes = 6 << 20;
// The AsyncSSH server counts both directions here, as sshd does: an upload, for which a server
// sends little more than replies, re-keys it too.
constexpr std::uint64_t kAsyncsshRekeyBytes = 256 << 10;
// sshd counts both directions.
constexpr const char* kSshdRekeyLimit = "256K";

// Random bytes: the session compresses, and only what goes over the wire counts towards a re-key.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The two peers behind one face: a login and a count of the re-keys the server went through.
class RekeyingServer {
 public:
  virtual ~RekeyingServer() = default;
  virtual std::uint16_t port() const = 0;
  virtual const std::string& user() const = 0;
  virtual const std::string& password() const = 0;
  virtual std::size_t rekeys() const = 0;
  virtual std::string log() const = 0;
};

// Holding channel messages while its exchanges run, as the protocol asks: Debian's build of
// asyncssh sends them inside its own exchanges, and libssh ends the session at the first one
// ("Packet filter: rejected packet (type 94)") whatever the client does.
class AsyncsshPeer final : public RekeyingServer {
 public:
  AsyncsshPeer() : server_({.rekey_bytes = kAsyncsshRekeyBytes, .hold_during_kex = true, .rekey_on_received = true}) {}
  std::uint16_t port() const override { return server_.port(); }
  const std::string& user() const override { return server_.user(); }
  const std::string& password() const override { return server_.password(); }
  std::size_t rekeys() const override { return server_.rekeys(); }
  std::string log() const override { return server_.log() + server_.console(); }

 private:
  AsyncsshServer server_;
};

SshdOptions rekeying_sshd() {
  SshdOptions o;
  o.rekey_limit = kSshdRekeyLimit;
  o.log_level = "DEBUG1";  // logs every key exchange
  return o;
}

class SshdPeer final : public RekeyingServer {
 public:
  SshdPeer() : server_(rekeying_sshd()) {}
  std::uint16_t port() const override { return server_.port(); }
  const std::string& user() const override { return server_.user(); }
  const std::string& password() const override { return server_.password(); }
  // Every key exchange after the login's first, which sshd marks "[preauth]".
  std::size_t rekeys() const override {
    std::size_t n = 0;
    std::istringstream lines(server_.log());
    for (std::string line; std::getline(lines, line);)
      n += line.find("SSH2_MSG_NEWKEYS received") != std::string::npos && line.find("[preauth]") == std::string::npos;
    return n;
  }
  std::string log() const override { return server_.log(); }

 private:
  SshdServer server_;
};

struct PeerCase {
  const char* name;
  std::unique_ptr<RekeyingServer> (*make)();
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

const PeerCase kPeers[] = {
    {"asyncssh", []() -> std::unique_ptr<RekeyingServer> { return std::make_unique<AsyncsshPeer>(); }},
    {"sshd", []() -> std::unique_ptr<RekeyingServer> { return std::make_unique<SshdPeer>(); }},
};

class ServerRekey : public ::testing::TestWithParam<PeerCase> {
 protected:
  void SetUp() override {
    const TestUser& account = TestUser::get();
    server_ = GetParam().make();
    local_ = make_temp_dir("rekey-local");
    // A folder the test user owns: sshd's SFTP runs as that user (AsyncSSH's as this process).
    const passwd* pw = ::getpwnam(account.name.c_str());
    ASSERT_TRUE(pw);
    remote_ = fs::path(pw->pw_dir) / ("rekey-" + random_text(8));
    fs::create_directories(remote_);
    ASSERT_EQ(::chown(remote_.c_str(), pw->pw_uid, pw->pw_gid), 0);
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "server log:\n" << server_->log();
    end_sessions(app_, {kSession});
    std::error_code ec;
    fs::remove_all(remote_, ec);
    fs::remove_all(local_, ec);
  }

  // Runs one phase and checks that the server re-keyed often enough while it ran.
  template <class Phase>
  void through_rekeys(const char* what, Phase phase) {
    const std::size_t before = server_->rekeys();
    phase();
    EXPECT_GE(server_->rekeys() - before, kRekeysPerPhase) << what << ": too few key exchanges to tell";
  }

  bool disconnected() { return count_events(app_.events, std::string("session-disconnected-") + kSession) > 0; }

  static constexpr const char* kSession = "rekey-1";
  static constexpr const char* kTerminal = "rekey-1-term-1";
  TestApp app_;
  std::unique_ptr<RekeyingServer> server_;
  fs::path local_;
  fs::path remote_;
};

TEST_P(ServerRekey, TerminalTransfersAndTunnelsGoOnThroughServerKeyExchanges) {
  ASSERT_TRUE(connect_quick(app_, *server_, kSession));

  through_rekeys("terminal output", [&] {
    ASSERT_EQ(
        app_.call("open_terminal", Json{{"sessionId", kSession}, {"terminalId", kTerminal}, {"cols", 80}, {"rows", 24}})
            .value_or("failed"),
        "null");
    // Base64 of random bytes: output that compression does not shrink away. The end marker is
    // computed by the shell, so the echo of the command line does not hold it.
    const std::string command =
        "head -c " + std::to_string(kPhaseBytes) + " /dev/urandom | base64; echo END-$((6*7))\n";
    ASSERT_TRUE(app_.call("write_terminal_data", write_args(kTerminal, command)));
    ASSERT_TRUE(wait_for_text(app_.events, kTerminal, "END-42", 120s));
    EXPECT_GE(terminal_text(app_.events, kTerminal).size(), kPhaseBytes / 3 * 4);
  });

  const std::string data = random_bytes(kPhaseBytes, 7);
  write_text(local_ / "up.bin", data);
  const std::string remote = (remote_ / "up.bin").string();
  through_rekeys("upload", [&] {
    auto r =
        app_.call("sftp_upload_file",
                  Json{{"sessionId", kSession}, {"localPath", (local_ / "up.bin").string()}, {"remotePath", remote}});
    ASSERT_EQ(r.value_or(r.error()), "null");
    EXPECT_TRUE(read_text(remote) == data);
  });

  through_rekeys("download", [&] {
    auto r =
        app_.call("sftp_download_file",
                  Json{{"sessionId", kSession}, {"remotePath", remote}, {"localPath", (local_ / "down.bin").string()}});
    ASSERT_EQ(r.value_or(r.error()), "null");
    EXPECT_TRUE(read_text(local_ / "down.bin") == data);
  });

  EchoServer echo;
  const std::uint16_t port = free_port();
  through_rekeys("local forward", [&] {
    auto r = app_.call("start_tunnel", Json{{"sessionId", kSession},
                                            {"spec",
                                             {{"type", "L"},
                                              {"local", std::to_string(port)},
                                              {"remote", "127.0.0.1:" + std::to_string(echo.port())}}}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(app_.events.wait_until(
        [&](const RecordingEvents::Events& list) {
          for (const auto& [n, p] : list)
            if (n == std::string("tunnel-update-") + kSession && Json::parse(p)["state"] == "listening") return true;
          return false;
        },
        20s));
    EXPECT_TRUE(exchange_bytes(port, data) == data);
  });

  // Still the same session: the terminal answers and nothing was reported lost.
  ASSERT_TRUE(app_.call("write_terminal_data", write_args(kTerminal, "echo STILL-$((40+2))\n")));
  EXPECT_TRUE(wait_for_text(app_.events, kTerminal, "STILL-42"));
  EXPECT_FALSE(disconnected());
  EXPECT_TRUE(registered_connection(app_, kSession));
}

INSTANTIATE_TEST_SUITE_P(Peers, ServerRekey, ::testing::ValuesIn(kPeers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaline::test
