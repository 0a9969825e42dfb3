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

// Where opening a client over a new channel stopped, with the SSH or SFTP client's error text:
// callers word it their own way.
struct SftpOpenError {
  enum class Step {
    Channel,    // the session channel could not be opened
    Subsystem,  // the "sftp" subsystem request could not be sent
    Handshake,  // the SFTP version exchange (or limits request) failed
  };
  Step step = Step::Channel;
  std::string text;
};

// The one open of an SFTP client over a new channel of `conn`, outside the cache (the cached
// client, the live-edit uploads and the mirrors all open theirs here); the channel is closed again
// on every failure, and with the client when it goes.
asio::awaitable<std::expected<std::shared_ptr<sftp::SftpClient>, SftpOpenError>> open_sftp_client_on(
    ssh::SshConnection& conn);

// The session's shared client, or "Session not connected", "Session reconnected while opening
// SFTP — try again", or the SSH or SFTP client's error text. Callers hold no lock of SshState.
asio::awaitable<std::expected<std::shared_ptr<sftp::SftpClient>, std::string>> open_session_sftp(
    ssh::SshState& state, std::string session_id);

}  // namespace tessaline::file_manager
