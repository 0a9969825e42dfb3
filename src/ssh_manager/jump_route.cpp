#include "ssh_manager/jump_route.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include "lib/unique_fd.hpp"
#include "ssh_manager/host_name.hpp"

namespace tessaline::ssh {

namespace {

constexpr std::size_t kBridgeBlock = 32 * 1024;

asio::awaitable<void> socket_to_channel(asio::local::stream_protocol::socket& socket, SshChannel& channel) {
  std::vector<std::uint8_t> buf(kBridgeBlock);
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), use_tuple);
    if (ec || n == 0) break;
    auto w =
        co_await channel.write(std::vector<std::uint8_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n)));
    if (!w) break;
  }
  (void)co_await channel.send_eof();
}

asio::awaitable<void> channel_to_socket(SshChannel& channel, asio::local::stream_protocol::socket& socket) {
  for (;;) {
    auto chunk = co_await channel.read();
    if (!chunk) break;
    if (chunk->is_stderr || chunk->data.empty()) continue;
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(chunk->data), use_tuple);
    if (ec) break;
  }
  asio::error_code ignored;
  socket.shutdown(asio::socket_base::shutdown_send, ignored);
}

}  // namespace

asio::awaitable<void> bridge_channel(std::shared_ptr<SshChannel> channel, asio::local::stream_protocol::socket socket) {
  using namespace asio::experimental::awaitable_operators;
  co_await (socket_to_channel(socket, *channel) && channel_to_socket(*channel, socket));
  channel->close();
}

asio::awaitable<SshResult<int>> open_jump_tunnel(SshConnection& jump, std::string target_host,
                                                 std::uint16_t target_port) {
  if (auto valid = check_host_name(target_host); !valid)
    co_return std::unexpected(SshError{SshErrorKind::Other, valid.error()});
  auto channel = co_await jump.open_direct_tcpip(target_host, target_port, kJumpOriginator, 0);
  if (!channel) co_return std::unexpected(channel.error());
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    co_return std::unexpected(SshError{SshErrorKind::Other, "could not create the local socket pair"});
  UniqueFd our_end(sv[0]);
  UniqueFd their_end(sv[1]);
  auto ex = co_await asio::this_coro::executor;
  asio::local::stream_protocol::socket ours(ex);
  asio::error_code ec;
  ours.assign(asio::local::stream_protocol(), our_end.get(), ec);
  if (ec) co_return std::unexpected(SshError{SshErrorKind::Other, ec.message()});
  (void)our_end.release();  // the socket closes it from now on
  asio::co_spawn(ex, bridge_channel(std::move(*channel), std::move(ours)), asio::detached);
  co_return their_end.release();
}

}  // namespace tessaline::ssh
