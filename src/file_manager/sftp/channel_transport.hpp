// The SFTP byte stream over an SSH channel that carries the "sftp" subsystem. The channel belongs
// to its connection's owner thread; reads and writes here are the channel's queued awaitables, so
// nothing of libssh is called from the runtime's threads.
#pragma once

#include <memory>

#include "file_manager/sftp/sftp_transport.hpp"
#include "ssh_manager/ssh_connection.hpp"

namespace tessaline::sftp {

class ChannelTransport final : public SftpTransport {
 public:
  explicit ChannelTransport(std::shared_ptr<ssh::SshChannel> channel) : channel_(std::move(channel)) {}
  asio::awaitable<std::expected<void, std::string>> write(std::vector<std::uint8_t> bytes) override;
  bool try_write_now(std::vector<std::uint8_t>& bytes) override { return channel_->try_write(bytes); }
  asio::awaitable<std::optional<std::vector<std::uint8_t>>> read() override;
  void close() override { channel_->close(); }

 private:
  std::shared_ptr<ssh::SshChannel> channel_;
};

}  // namespace tessaline::sftp
