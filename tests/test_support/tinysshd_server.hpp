// TinySSH on 127.0.0.1 at a free port: a server that allows one session channel per connection,
// logs in only with public keys (the test user's ed25519 key, from the user's own
// ~/.ssh/authorized_keys) and answers a keep-alive request with "unimplemented". tinysshd serves
// one connection on its standard input and output, so the fixture listens itself and starts one
// tinysshd per accepted connection, each stopped by its own process id at the end.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>

#include "test_support/ssh_fixtures.hpp"

namespace tessaline::test {

class TinysshdServer {
 public:
  TinysshdServer() {
    user_ = &TestUser::get();
    dir_ = make_temp_dir("tinysshd");
    keys_ = make_client_keys(dir_);
    if (run_program({"/usr/sbin/tinysshd-makekey", (dir_ / "keys").string()}) != 0)
      throw std::runtime_error("tinysshd-makekey failed");
    edit_user_authorized_keys(*user_, keys_, true);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0)
      throw std::runtime_error("tinysshd fixture: cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~TinysshdServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    for (pid_t pid : connections()) {
      ::kill(pid, SIGCONT);
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    edit_user_authorized_keys(*user_, keys_, false);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  TinysshdServer(const TinysshdServer&) = delete;
  TinysshdServer& operator=(const TinysshdServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& user() const { return user_->name; }
  const ClientKeys& keys() const { return keys_; }
  std::string log() const { return read_text(dir_ / "tinysshd.log"); }
  // The tinysshd of each connection accepted so far.
  std::vector<pid_t> connections() {
    std::lock_guard lock(mutex_);
    return pids_;
  }

 private:
  void accept_loop() {
    // Built before any fork: the child of a threaded process only duplicates descriptors and execs.
    const std::string program = "/usr/sbin/tinysshd";
    const std::string key_dir = (dir_ / "keys").string();
    const std::string log_path = (dir_ / "tinysshd.log").string();
    const std::string verbose = "-v";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(verbose.c_str()),
                    const_cast<char*>(key_dir.c_str()), nullptr};
    while (!stopping_) {
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      pid_t pid = ::fork();
      if (pid == 0) {
        ::dup2(c, 0);
        ::dup2(c, 1);
        if (log_fd >= 0) ::dup2(log_fd, 2);
        ::execv(argv[0], argv);
        ::_exit(127);
      }
      ::close(c);
      if (log_fd >= 0) ::close(log_fd);
      if (pid > 0) {
        std::lock_guard lock(mutex_);
        pids_.push_back(pid);
      }
    }
  }

  TestUser* user_ = nullptr;
  fs::path dir_;
  ClientKeys keys_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<pid_t> pids_;
};

}  // namespace tessaline::test
