#include <libssh/libssh.h>

#include <tuple>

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
  // A block the owner has already queued is taken at once: waiting for it would cost a trip
  // through the runtime's queue, and often a wake-up of another of its threads.
  asio::error_code ec;
  ChannelChunk chunk;
  bool taken = state_->out->try_receive([&](asio::error_code e, ChannelChunk c) {
    ec = e;
    chunk = std::move(c);
  });
  if (!taken) std::tie(ec, chunk) = co_await state_->out->async_receive(use_tuple);
  // Room in the queue again: the owner goes on reading this channel if it had stopped for it.
  if (state_->reader_stalled.exchange(false)) core_->wake();
  if (ec || chunk.eof) {
    // A queue closed before its end-of-file block was taken: the owner tore the channel down.
    cut_ = ec || chunk.cut;
    co_return std::nullopt;
  }
  co_return std::optional<ChannelChunk>(std::move(chunk));
}

namespace {

enum class Queued { Accepted, Wait, Closed, Failed };

// Puts one request at the end of the channel's inbox. Data is accepted while the backlog is under
// its bound; past it (and always for an end-of-file) `done` is kept to be answered later.
Queued queue_write(WriteInbox& inbox, WriteRequest request, const WriteDone& done, SshError& failure, bool& first) {
  std::lock_guard lock(inbox.mutex);
  if (inbox.closed) return Queued::Closed;
  if (inbox.failed) {
    failure = *inbox.failed;
    return Queued::Failed;
  }
  bool room = !request.eof && inbox.backlog < kWriteBacklog;
  inbox.backlog += request.data.size();
  if (request.eof) request.done = done;
  if (!room && !request.eof) inbox.waiting.push_back(done);
  first = inbox.queued.empty();
  inbox.queued.push_back(std::move(request));
  return room ? Queued::Accepted : Queued::Wait;
}

asio::awaitable<SshResult<void>> queue_and_wait(ConnectionCore& core, ChannelState& st, WriteRequest request) {
  auto ex = co_await asio::this_coro::executor;
  auto [tx, rx] = make_oneshot<SshResult<void>>(ex);
  auto done = std::make_shared<OneShotSender<SshResult<void>>>(std::move(tx));
  SshError failure;
  bool first = false;
  Queued q = queue_write(st.inbox, std::move(request), done, failure, first);
  if (q == Queued::Closed) co_return std::unexpected(SshError{SshErrorKind::ChannelNotOpen, "Channel is not opened"});
  if (q == Queued::Failed) co_return std::unexpected(failure);
  // An inbox that already held requests has a wake-up of the owner on its way.
  if (first) core.wake();
  if (q == Queued::Accepted) co_return SshResult<void>{};
  done.reset();
  auto v = co_await rx.receive();
  if (!v) co_return std::unexpected(SshError{SshErrorKind::ChannelNotOpen, "Channel closed"});
  co_return std::move(*v);
}

}  // namespace

asio::awaitable<SshResult<void>> SshChannel::write(std::vector<std::uint8_t> data) {
  if (data.empty()) co_return SshResult<void>{};
  // Named, not a temporary inside the co_await: g++ 12 would destroy that twice.
  WriteRequest request{std::move(data), 0, false, nullptr};
  co_return co_await queue_and_wait(*core_, *state_, std::move(request));
}

bool SshChannel::try_write(std::vector<std::uint8_t>& data) {
  if (data.empty()) return true;
  bool first = false;
  {
    std::lock_guard lock(state_->inbox.mutex);
    WriteInbox& inbox = state_->inbox;
    if (inbox.closed || inbox.failed || inbox.backlog >= kWriteBacklog) return false;
    inbox.backlog += data.size();
    first = inbox.queued.empty();
    inbox.queued.push_back(WriteRequest{std::move(data), 0, false, nullptr});
  }
  // An inbox that already held requests has a wake-up of the owner on its way.
  if (first) core_->wake();
  return true;
}

asio::awaitable<SshResult<void>> SshChannel::send_eof() {
  WriteRequest request{{}, 0, true, nullptr};
  co_return co_await queue_and_wait(*core_, *state_, std::move(request));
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
