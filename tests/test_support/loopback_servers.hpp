// Small loopback peers for the tunnel tests: an echo server and an HTTP server that answers every
// request with one fixed body and keeps the request heads it saw. Each runs on its own threads and
// is closed with its object.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaline::test {

class LoopbackServer {
 public:
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  virtual ~LoopbackServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (acceptor_.joinable()) acceptor_.join();
    std::lock_guard lock(mutex_);
    for (int c : clients_) ::shutdown(c, SHUT_RDWR);
    for (auto& t : workers_) t.join();
    for (int c : clients_) ::close(c);
  }
  std::uint16_t port() const { return port_; }

 protected:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 128);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  // Starts accepting; each client is served by `serve` on a thread of its own.
  void start() {
    acceptor_ = std::thread([this] {
      while (!stopping_) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
          if (stopping_) return;
          continue;
        }
        std::lock_guard lock(mutex_);
        clients_.push_back(c);
        workers_.emplace_back([this, c] { serve(c); });
      }
    });
  }
  virtual void serve(int fd) = 0;

  std::mutex mutex_;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::vector<int> clients_;
};

// Writes all of `buf`; false when the peer has gone.
inline bool write_all(int fd, const char* buf, std::size_t n) {
  for (std::size_t off = 0; off < n;) {
    ssize_t w = ::write(fd, buf + off, n - off);
    if (w <= 0) return false;
    off += static_cast<std::size_t>(w);
  }
  return true;
}

// Sends back every byte; closes its sending side when the client has closed its own.
class EchoServer final : public LoopbackServer {
 public:
  EchoServer() { start(); }
  ~EchoServer() override = default;

 private:
  void serve(int fd) override {
    char buf[16384];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      if (!write_all(fd, buf, static_cast<std::size_t>(n))) return;
    }
    ::shutdown(fd, SHUT_WR);
  }
};

class HttpServer final : public LoopbackServer {
 public:
  explicit HttpServer(std::string body) : body_(std::move(body)) { start(); }
  ~HttpServer() override = default;
  std::vector<std::string> heads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void serve(int fd) override {
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && ::read(fd, &c, 1) == 1) head.push_back(c);
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(head);
    }
    std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body_.size()) +
        "\r\nConnection: close\r\n\r\n" + body_;
    (void)!::write(fd, reply.data(), reply.size());
    ::shutdown(fd, SHUT_WR);
  }

  std::string body_;
  std::vector<std::string> heads_;
};

// Connects to 127.0.0.1:port, sends `data`, closes its sending side and reads to the end.
inline std::string exchange_bytes(std::uint16_t port, const std::string& data) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  timeval limit{30, 0};  // a broken build fails instead of hanging
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return "<refused>";
  }
  std::thread writer([&] {
    for (std::size_t off = 0; off < data.size();) {
      ssize_t w = ::write(s, data.data() + off, data.size() - off);
      if (w <= 0) break;
      off += static_cast<std::size_t>(w);
    }
    ::shutdown(s, SHUT_WR);
  });
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(s, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  writer.join();
  ::close(s);
  return out;
}

}  // namespace tessaline::test
