// Starts tests/test_support/asyncssh_server.py (an SSH server on Debian's python3-asyncssh that
// starts its own key exchanges) on a free loopback port, with a login of its own and a folder of
// its own; stopped by its own process id when the object goes.
#pragma once

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/ssh_fixtures.hpp"

namespace tessaline::test {

struct AsyncsshOptions {
  // The server re-keys once it has sent this many bytes since the last exchange.
  std::uint64_t rekey_bytes = 16 << 20;
  // Channel messages wait while a key exchange runs, as the protocol asks and asyncssh's own
  // releases do; otherwise they go out as Debian's build sends them (see the script).
  bool hold_during_kex = false;
  // With `hold_during_kex`: received bytes count towards `rekey_bytes` too.
  bool rekey_on_received = false;
};

class AsyncsshServer {
 public:
  explicit AsyncsshServer(AsyncsshOptions options) {
    dir_ = make_temp_dir("asyncssh");
    port_ = free_port();
    write_text(dir_ / "password", password_, fs::perms(0600));
    const std::string script = std::string(TESSALINE_SOURCE_DIR) + "/tests/test_support/asyncssh_server.py";
    std::vector<std::string> argv{"/usr/bin/python3",
                                  "-W",
                                  "ignore",
                                  script,
                                  "--port",
                                  std::to_string(port_),
                                  "--user",
                                  user_,
                                  "--password-file",
                                  (dir_ / "password").string(),
                                  "--log",
                                  (dir_ / "server.log").string(),
                                  "--rekey-bytes",
                                  std::to_string(options.rekey_bytes)};
    if (options.hold_during_kex) argv.push_back("--hold-during-kex");
    if (options.rekey_on_received) argv.push_back("--rekey-on-received");
    daemon_.start(argv, dir_ / "console.log");
    // Python loads asyncssh and its crypto before it listens: a while on a busy machine.
    for (int i = 0; i < kStartPolls && !port_accepts(port_); ++i) std::this_thread::sleep_for(kStartPoll);
    if (!port_accepts(port_)) throw std::runtime_error("asyncssh server did not start: " + console());
  }
  ~AsyncsshServer() {
    daemon_.stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  AsyncsshServer(const AsyncsshServer&) = delete;
  AsyncsshServer& operator=(const AsyncsshServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const fs::path& dir() const { return dir_; }
  // asyncssh's informational lines, without the re-key marks.
  std::string log() const {
    std::istringstream lines(read_text(dir_ / "server.log"));
    std::string out;
    for (std::string line; std::getline(lines, line);)
      if (line != kRekeyMark) out += line + "\n";
    return out;
  }
  std::string console() const { return read_text(dir_ / "console.log"); }

  // Key exchanges the server began after a connection's first.
  std::size_t rekeys() const {
    std::size_t n = 0;
    std::istringstream lines(read_text(dir_ / "server.log"));
    for (std::string line; std::getline(lines, line);) n += line == kRekeyMark;
    return n;
  }

 private:
  static constexpr const char* kRekeyMark = "REKEY";
  static constexpr int kStartPolls = 1500;
  static constexpr auto kStartPoll = std::chrono::milliseconds(20);

  fs::path dir_;
  std::uint16_t port_ = 0;
  std::string user_ = "rekeyer";
  std::string password_ = random_text(20);
  Daemon daemon_;
};

}  // namespace tessaline::test
