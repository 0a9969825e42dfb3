#include "file_manager/sftp/channel_transport.hpp"

namespace tessaline::sftp {

asio::awaitable<std::expected<void, std::string>> ChannelTransport::write(std::vector<std::uint8_t> bytes) {
  auto r = co_await channel_->write(std::move(bytes));
  if (!r) co_return std::unexpected(r.error().text);
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::optional<std::vector<std::uint8_t>>> ChannelTransport::read() {
  for (;;) {
    auto chunk = co_await channel_->read();
    if (!chunk) co_return std::nullopt;
    // The server's diagnostics on the extended stream are not part of the protocol.
    if (chunk->is_stderr) continue;
    co_return std::move(chunk->data);
  }
}

}  // namespace tessaline::sftp
