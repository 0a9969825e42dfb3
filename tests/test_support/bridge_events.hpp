// The bridge's event stream read on a thread of its own, every event kept for the tests.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support/bridge_process.hpp"

namespace tessaline::test {

using namespace std::chrono_literals;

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
  std::optional<nlohmann::json> wait(const std::string& name, std::size_t nth = 0, std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mutex_);
    std::optional<nlohmann::json> found;
    cv_.wait_for(lock, limit, [&] {
      std::size_t seen = 0;
      for (const auto& [n, p] : events_) {
        if (n == name && seen++ == nth) {
          found = nlohmann::json::parse(p);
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
  // Every payload of that name so far, in order.
  std::vector<nlohmann::json> all(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& [n, p] : events_) {
      if (n == name) out.push_back(nlohmann::json::parse(p));
    }
    return out;
  }
  std::vector<std::string> log(const std::string& session_id) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [n, p] : events_) {
      if (n == "session-log-" + session_id) out.push_back(nlohmann::json::parse(p)["msg"].get<std::string>());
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

}  // namespace tessaline::test
