// Starts tests/test_support/delay_relay.py (a TCP relay on loopback that delays each direction and
// can hold one after a byte budget) in front of a local port, and talks to it over its standard
// input and output. The commands are described at the top of the script.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaline::test {

class DelayRelay {
 public:
  DelayRelay(std::uint16_t target_port, int delay_ms) {
    int in[2], out[2];
    if (::pipe(in) != 0) return;
    if (::pipe(out) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      std::string script = std::string(TESSALINE_SOURCE_DIR) + "/tests/test_support/delay_relay.py";
      std::string target = std::to_string(target_port), delay = std::to_string(delay_ms);
      ::execl("/usr/bin/python3", "python3", script.c_str(), "--target", target.c_str(), "--delay-ms", delay.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    commands_ = in[1];
    replies_ = out[0];
    // The script prints its port only once it listens.
    auto line = next_line(kStartGuard);
    if (line.starts_with("RELAY ")) port_ = static_cast<std::uint16_t>(std::stoi(line.substr(6)));
  }
  ~DelayRelay() {
    if (commands_ >= 0) ::close(commands_);
    if (replies_ >= 0) ::close(replies_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;

  bool ready() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }

  // "up" is towards the target, "down" back from it.
  void hold(std::string_view direction, std::uint64_t bytes) {
    send("hold " + std::string(direction) + " " + std::to_string(bytes) + "\n");
  }
  void release(std::string_view direction) { send("release " + std::string(direction) + "\n"); }
  // True once every command sent before it is in force (lines the relay printed meanwhile are
  // skipped).
  bool sync() {
    send("sync\n");
    for (;;) {
      auto line = next_line(kStartGuard);
      if (line.empty()) return false;
      if (line == "SYNCED") return true;
    }
  }
  // True once the relay says the direction has bytes it holds back.
  bool wait_held(std::string_view direction) {
    const std::string want = "HELD " + std::string(direction);
    for (;;) {
      auto line = next_line(kHoldGuard);
      if (line.empty()) return false;
      if (line == want) return true;
    }
  }

 private:
  // Guards against a relay that never starts or never fills its budget; not measurements.
  static constexpr std::chrono::milliseconds kStartGuard{10'000};
  static constexpr std::chrono::milliseconds kHoldGuard{60'000};

  void send(const std::string& line) {
    if (commands_ < 0) return;
    auto n = ::write(commands_, line.data(), line.size());
    (void)n;
  }
  // One line of the relay's output without its line end; empty at the end or after the guard.
  std::string next_line(std::chrono::milliseconds guard) {
    const auto until = std::chrono::steady_clock::now() + guard;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (replies_ < 0 || left.count() <= 0) return "";
      pollfd p{replies_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[256];
      auto n = ::read(replies_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int commands_ = -1;
  int replies_ = -1;
  std::uint16_t port_ = 0;
  std::string buffer_;
};

}  // namespace tessaline::test
