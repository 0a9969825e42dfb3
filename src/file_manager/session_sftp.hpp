// The one way file commands get an SFTP client for a session: one client per session id, cached
// in the file manager's SftpClients and opened on first use over the session's "::sftp" companion
// when one is registered, else over the session's own connection. The session code drops a
// client through the hooks it calls when a session connects again or goes away.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>

#include "file_manager/sftp/sftp_client.hpp"
#include "lib/app.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::file_manager {

// Session id to its shared client, behind one asynchronous lock. Lock order: this map before the
// session registry's `sessions` (the last step of opening holds both).
struct SftpClients {
  static constexpr const char* kStateName = "tessaline_lib::file_manager::SftpClients";

  explicit SftpClients(asio::any_io_executor ex);

  Shared<std::map<std::string, std::shared_ptr<sftp::SftpClient>>> clients;
};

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
    App& app, std::string session_id);

// Forgets the id's cached client (the next file command opens a new one), or every client.
asio::awaitable<void> drop_session_sftp(App& app, std::string session_id);
asio::awaitable<void> drop_all_session_sftp(App& app);

}  // namespace tessaline::file_manager
