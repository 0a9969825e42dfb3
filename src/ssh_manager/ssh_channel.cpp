#include <libssh/libssh.h>

#include "ssh_manager/connection_core.hpp"
#include "ssh_manager/ssh_connection.hpp"

namespace tessaline::ssh {

// ---- channels -------------------------------------------------------------------------------

SshChannel::SshChannel(std::shared_ptr<ConnectionCore> core, std::shared_ptr<ChannelState> state)
    : core_(std::move(core)), state_(std::move(state)) {}

SshChannel::~SshChannel() { close(); }

void SshChannel::close() {
  if (!state_) return;
  auto core = core_.get();
  core->submit([core, st = state_]() {
    core->free_channel(st);
    return true;
  });
}

namespace {

template <class F>
auto channel_request(ConnectionCore* core, std::shared_ptr<ChannelState> st, F f) {
  auto step = [core, st, f = std::move(f)]() -> std::optional<SshResult<void>> {
    if (st->freed || !st->ch) return std::unexpected(SshError{SshErrorKind::ChannelNotOpen, "Channel is not opened"});
    int rc = f(st->ch);
    if (rc == SSH_AGAIN) return std::nullopt;
    if (rc != SSH_OK) return std::unexpected(error_of(core->session()));
    return SshResult<void>{};
  };
  return core->run<void>(std::move(step));
}

}  // namespace

asio::awaitable<SshResult<void>> SshChannel::request_exec(std::string command) {
  return channel_request(core_.get(), state_, [command = std::move(command)](ssh_channel ch) {
    return ssh_channel_request_exec(ch, command.c_str());
  });
}

asio::awaitable<SshResult<void>> SshChannel::request_pty(std::string term, std::uint32_t cols, std::uint32_t rows) {
  return channel_request(core_.get(), state_, [term = std::move(term), cols, rows](ssh_channel ch) {
    return ssh_channel_request_pty_size(ch, term.c_str(), static_cast<int>(cols), static_cast<int>(rows));
  });
}

asio::awaitable<SshResult<void>> SshChannel::request_shell() {
  return channel_request(core_.get(), state_, [](ssh_channel ch) { return ssh_channel_request_shell(ch); });
}

asio::awaitable<SshResult<void>> SshChannel::request_subsystem(std::string name) {
  return channel_request(core_.get(), state_, [name = std::move(name)](ssh_channel ch) {
    return ssh_channel_request_subsystem(ch, name.c_str());
  });
}

asio::awaitable<SshResult<void>> SshChannel::change_pty_size(std::uint32_t cols, std::uint32_t rows) {
  return channel_request(core_.get(), state_, [cols, rows](ssh_channel ch) {
    return ssh_channel_change_pty_size(ch, static_cast<int>(cols), static_cast<int>(rows));
  });
}

asio::awaitable<std::optional<ChannelChunk>> SshChannel::read() {
  auto [ec, chunk] = co_await state_->out->async_receive(use_tuple);
  // Room in the queue again: the owner may go on reading this channel.
  core_->wake();
  if (ec || chunk.eof) co_return std::nullopt;
  co_return std::optional<ChannelChunk>(std::move(chunk));
}

asio::awaitable<SshResult<void>> SshChannel::write(std::vector<std::uint8_t> data) {
  auto ex = co_await asio::this_coro::executor;
  auto [tx, rx] = make_oneshot<SshResult<void>>(ex);
  auto sender = std::make_shared<OneShotSender<SshResult<void>>>(std::move(tx));
  auto core = core_.get();
  core->submit([core, st = state_, sender, data = std::move(data)]() mutable {
    if (st->freed) {
      sender->send(std::unexpected(SshError{SshErrorKind::ChannelNotOpen, "Channel is not opened"}));
      return true;
    }
    st->writes.push_back(WriteRequest{std::move(data), 0, false, sender});
    (void)core;
    return true;
  });
  auto v = co_await rx.receive();
  if (!v) co_return std::unexpected(SshError{SshErrorKind::ChannelNotOpen, "Channel closed"});
  co_return std::move(*v);
}

asio::awaitable<SshResult<void>> SshChannel::send_eof() {
  auto ex = co_await asio::this_coro::executor;
  auto [tx, rx] = make_oneshot<SshResult<void>>(ex);
  auto sender = std::make_shared<OneShotSender<SshResult<void>>>(std::move(tx));
  core_->submit([st = state_, sender]() {
    if (st->freed) {
      sender->send(std::unexpected(SshError{SshErrorKind::ChannelNotOpen, "Channel is not opened"}));
      return true;
    }
    st->writes.push_back(WriteRequest{{}, 0, true, sender});
    return true;
  });
  auto v = co_await rx.receive();
  if (!v) co_return std::unexpected(SshError{SshErrorKind::ChannelNotOpen, "Channel closed"});
  co_return std::move(*v);
}

asio::awaitable<std::optional<int>> SshChannel::exit_status() {
  auto ex = co_await asio::this_coro::executor;
  auto [tx, rx] = make_oneshot<std::optional<int>>(ex);
  auto sender = std::make_shared<OneShotSender<std::optional<int>>>(std::move(tx));
  core_->submit([st = state_, sender]() {
    if (st->freed) {
      sender->send(st->got_exit_status ? std::optional<int>(st->exit_status) : std::nullopt);
    } else {
      st->exit_waiters.push_back(sender);
    }
    return true;
  });
  auto v = co_await rx.receive();
  if (!v) co_return std::nullopt;
  co_return *v;
}

}  // namespace tessaline::ssh
