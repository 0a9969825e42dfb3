#include "mirror/mirror_sftp_session.hpp"

#include "file_manager/sftp/channel_transport.hpp"

namespace tessaline::mirror {

asio::awaitable<std::expected<std::shared_ptr<sftp::SftpClient>, std::string>> open_mirror_sftp(
    std::shared_ptr<ssh::SshConnection> conn) {
  auto channel = co_await conn->open_session();
  if (!channel) co_return std::unexpected("open session: " + channel.error().text);
  auto subsystem = co_await (*channel)->request_subsystem("sftp");
  if (!subsystem) {
    (*channel)->close();
    co_return std::unexpected("request sftp subsystem: " + subsystem.error().text);
  }
  auto ex = co_await asio::this_coro::executor;
  auto transport = std::make_shared<sftp::ChannelTransport>(*channel);
  auto created = co_await sftp::SftpClient::create(transport, ex);
  if (!created) co_return std::unexpected("sftp init: " + created.error());
  co_return std::move(*created);
}

}  // namespace tessaline::mirror
