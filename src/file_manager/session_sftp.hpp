// The one way file commands get an SFTP client for a session: one client per session id, cached
// in SshState and opened on first use over the session's "::sftp" companion when one is
// registered, else over the session's own connection.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "file_manager/sftp/sftp_client.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::ssh {

// The client as SshState caches it.
class SftpClient {
 public:
  explicit SftpClient(std::shared_ptr<sftp::SftpClient> client) : client_(std::move(client)) {}
  const std::shared_ptr<sftp::SftpClient>& client() const { return client_; }

 private:
  std::shared_ptr<sftp::SftpClient> client_;
};

}  // namespace tessaline::ssh

namespace tessaline::file_manager {

// A new client on a channel of its own on `conn`, outside the cache; the channel is closed again
// on every failure. The SSH or SFTP client's error text.
asio::awaitable<std::expected<std::shared_ptr<sftp::SftpClient>, std::string>> open_sftp_client_on(
    ssh::SshConnection& conn);

// The session's shared client, or "Session not connected", "Session reconnected while opening
// SFTP — try again", or the SSH or SFTP client's error text. Callers hold no lock of SshState.
asio::awaitable<std::expected<std::shared_ptr<sftp::SftpClient>, std::string>> open_session_sftp(
    ssh::SshState& state, std::string session_id);

}  // namespace tessaline::file_manager
