// Debian's real sftp-server run over a pair of pipes, as the SFTP client's byte stream: the
// protocol without SSH. Options such as -R (read only) and -P (refused requests) force refusals.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "file_manager/sftp/sftp_client.hpp"
#include "file_manager/sftp/sftp_transport.hpp"

namespace tessaline::test {

inline constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

class PipeTransport final : public sftp::SftpTransport, public std::enable_shared_from_this<PipeTransport> {
 public:
  // Starts `argv` with its standard input and output on our pipes.
  PipeTransport(asio::any_io_executor ex, const std::vector<std::string>& argv)
      : strand_(asio::make_strand(ex)), to_(strand_), from_(strand_) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      int devnull = ::open("/dev/null", O_WRONLY);
      if (devnull >= 0) ::dup2(devnull, 2);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_.assign(in[1]);
    from_.assign(out[0]);
  }
  ~PipeTransport() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  // Reads, writes and the close start on one strand: a close on one thread while another starts a
  // read on the same descriptor would race inside the reactor.
  asio::awaitable<std::expected<void, std::string>> write(std::vector<std::uint8_t> bytes) override {
    co_await asio::dispatch(strand_, asio::use_awaitable);
    auto [ec, n] = co_await asio::async_write(to_, asio::buffer(bytes), use_tuple);
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>{};
  }
  asio::awaitable<std::optional<std::vector<std::uint8_t>>> read() override {
    std::vector<std::uint8_t> buf(64 * 1024);
    co_await asio::dispatch(strand_, asio::use_awaitable);
    auto [ec, n] = co_await from_.async_read_some(asio::buffer(buf), use_tuple);
    if (ec) co_return std::nullopt;
    buf.resize(n);
    co_return buf;
  }
  // The client may ask more than once, from different threads: only the first close runs.
  void close() override {
    if (closing_.exchange(true)) return;
    asio::post(strand_, [self = shared_from_this()] {
      std::error_code ec;
      self->to_.close(ec);
      self->from_.close(ec);
    });
  }

 private:
  asio::strand<asio::any_io_executor> strand_;
  asio::posix::stream_descriptor to_;
  asio::posix::stream_descriptor from_;
  pid_t pid_ = -1;
  std::atomic<bool> closing_{false};
};

inline std::shared_ptr<PipeTransport> sftp_server_pipe(asio::any_io_executor ex,
                                                       std::vector<std::string> options = {}) {
  std::vector<std::string> argv{kSftpServer};
  argv.insert(argv.end(), options.begin(), options.end());
  return std::make_shared<PipeTransport>(ex, argv);
}

}  // namespace tessaline::test
