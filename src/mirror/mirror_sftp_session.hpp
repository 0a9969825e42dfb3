// A mirror's own SFTP session: the file manager's open over a new channel of the mirror's SSH
// connection, worded the mirror's way. The dry run and every running mirror each open one, so
// none of them shares a client with the file manager or with another mirror; the channel closes
// with the client.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "file_manager/sftp/sftp_client.hpp"
#include "ssh_manager/ssh_connection.hpp"

namespace tessaline::mirror {

// The client, or "open session: {}", "request sftp subsystem: {}" or "sftp init: {}".
asio::awaitable<std::expected<std::shared_ptr<sftp::SftpClient>, std::string>> open_mirror_sftp(
    std::shared_ptr<ssh::SshConnection> conn);

}  // namespace tessaline::mirror
