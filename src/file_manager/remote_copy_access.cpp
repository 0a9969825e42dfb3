// The remote side of the drag-out and live-edit copies through our SFTP client. Every libssh call
// goes through the connection's queued awaitables, so it runs on the connection's owner thread.
#include <cerrno>
#include <cstdio>
#include <span>
#include <vector>

#include "file_manager/path_guard.hpp"
#include "file_manager/remote_copies.hpp"
#include "file_manager/session_sftp.hpp"
#include "file_manager/sftp/channel_transport.hpp"
#include "ssh_manager/ssh_connection.hpp"

namespace tessaline::file_manager {

namespace {

namespace fs = std::filesystem;

// Each read of a remote copy asks for at most this much.
constexpr std::size_t kCopyReadChunk = 32768;
// A copy is held whole in memory: a file that grows without end (or a server that keeps
// answering reads) ends here instead of taking all memory.
constexpr std::size_t kCopyCeiling = std::size_t{256} << 20;
constexpr const char* kCopyTooLarge = "file is larger than 256 MiB";
constexpr const char* kNotRegular = "not a regular file";

using ClientResult = std::expected<std::shared_ptr<sftp::SftpClient>, std::string>;

asio::awaitable<ClientResult> session_client(App& app, std::string session_id) {
  auto state = app.state<ssh::SshState>();
  if (!state) co_return std::unexpected(std::string("Session not connected"));
  co_return co_await open_session_sftp(*state, std::move(session_id));
}

asio::awaitable<std::expected<std::string, std::string>> read_remote_whole(std::shared_ptr<sftp::SftpClient> client,
                                                                           std::string remote_path) {
  if (!client) co_return std::unexpected(std::string("Session not connected"));
  // Opening a pipe or a device blocks the server's SFTP process, and every later request of the
  // session waits behind it.
  auto st = co_await client->stat(remote_path);
  if (st && st->permissions && !st->is_regular()) co_return std::unexpected(std::string(kNotRegular));
  if (st && st->size && *st->size > kCopyCeiling) co_return std::unexpected(std::string(kCopyTooLarge));
  auto file = co_await client->open(remote_path, sftp::kOpenRead);
  if (!file) co_return std::unexpected(file.error().text);
  std::string content;
  std::vector<std::uint8_t> buffer(kCopyReadChunk);
  for (;;) {
    auto n = co_await (*file)->read(buffer);
    if (!n) co_return std::unexpected(n.error().text);
    if (*n == 0) break;
    if (content.size() + *n > kCopyCeiling) {
      (void)co_await (*file)->close();
      co_return std::unexpected(std::string(kCopyTooLarge));
    }
    content.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  // Only read: nothing of a close's answer changes what was read.
  (void)co_await (*file)->close();
  co_return content;
}

std::expected<std::string, std::string> read_local_whole(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::unexpected(os_error_text(errno));
  std::string content;
  char chunk[kCopyReadChunk];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
    content.append(chunk, n);
    if (n < sizeof chunk) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) return std::unexpected(os_error_text(err));
  return content;
}

// A client on a channel of its own: the upload neither waits behind nor disturbs the transfers on
// the session's shared client.
asio::awaitable<ClientResult> own_client(const std::shared_ptr<ssh::SshConnection>& conn) {
  co_return co_await open_sftp_client_on(*conn);
}

asio::awaitable<std::expected<void, std::string>> upload_copy(App& app, std::shared_ptr<ssh::SshConnection> conn,
                                                              std::string remote_path, fs::path local_copy) {
  if (!conn) co_return std::unexpected(std::string("SSH session disconnected"));
  // Dropping the client at the end closes its channel.
  auto client = co_await own_client(conn);
  if (!client) co_return std::unexpected(client.error());
  auto read_copy = [local_copy] { return read_local_whole(local_copy); };
  auto content = co_await run_blocking(app.runtime().blocking_pool(), std::move(read_copy));
  if (!content) co_return std::unexpected("Failed to read file: " + content.error());
  auto file = co_await (*client)->open(remote_path, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate);
  if (!file) co_return std::unexpected("Failed to open remote file: " + file.error().text);
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(content->data()), content->size());
  if (auto w = co_await (*file)->write(bytes); !w)
    co_return std::unexpected("Failed to write to remote: " + w.error().text);
  if (auto c = co_await (*file)->close(); !c) {
    // A refused write that only the close waited for is still a failed write.
    const char* what = c.error().from_write ? "Failed to write to remote: " : "Failed to close remote file: ";
    co_return std::unexpected(what + c.error().text);
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace

RemoteCopyAccess sftp_remote_copy_access() {
  RemoteCopyAccess access;
  access.open_client = session_client;
  access.read_whole = read_remote_whole;
  access.upload = upload_copy;
  return access;
}

}  // namespace tessaline::file_manager
