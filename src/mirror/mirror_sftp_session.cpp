/*
 * Opens the client through the file manager's helper and words a failure by the step it happened
 * at, so callers get one text.
 */
#include "mirror/mirror_sftp_session.hpp"

#include "file_manager/session_sftp.hpp"

namespace tessaline::mirror {

asio::awaitable<std::expected<std::shared_ptr<sftp::SftpClient>, std::string>> open_mirror_sftp(
    std::shared_ptr<ssh::SshConnection> conn) {
  auto opened = co_await file_manager::open_sftp_client_on(*conn);
  if (opened) co_return std::move(*opened);
  using Step = file_manager::SftpOpenError::Step;
  // Holds for any step other than the two tested below.
  const char* step = "sftp init: ";
  if (opened.error().step == Step::Channel) step = "open session: ";
  if (opened.error().step == Step::Subsystem) step = "request sftp subsystem: ";
  co_return std::unexpected(step + opened.error().text);
}

}  // namespace tessaline::mirror
