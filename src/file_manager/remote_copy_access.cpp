// The remote side of the drag-out and live-edit copies through our SFTP client. Every libssh call
// goes through the connection's queued awaitables, so it runs on the connection's owner thread.
#include <limits>
#include <span>
#include <vector>

#include "file_manager/local_file.hpp"
#include "file_manager/remote_copies.hpp"
#include "file_manager/session_sftp.hpp"
#include "file_manager/stream_copy.hpp"
#include "ssh_manager/session_access.hpp"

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
  co_return co_await open_session_sftp(app, std::move(session_id));
}

asio::awaitable<std::expected<std::string, std::string>> read_remote_whole(std::shared_ptr<sftp::SftpClient> client,
                                                                           std::string remote_path) {
  if (!client) co_return std::unexpected(std::string(ssh::kSessionNotConnected));
  // Opening a pipe or a device blocks the server's SFTP process, and every later request of the
  // session waits behind it.
  auto st = co_await client->stat(remote_path);
  if (st && st->permissions && !st->is_regular()) co_return std::unexpected(std::string(kNotRegular));
  if (st && st->size && *st->size > kCopyCeiling) co_return std::unexpected(std::string(kCopyTooLarge));
  auto file = co_await client->open(remote_path, sftp::kOpenRead);
  if (!file) co_return std::unexpected(file.error().text);
  std::string content;
  MemorySink sink(content, kCopyCeiling, kCopyTooLarge);
  std::vector<std::uint8_t> buffer(kCopyReadChunk);
  auto copied = co_await copy_stream(**file, sink, CopyControl{buffer});
  if (copied.end == CopyEnd::ReadFailed) co_return std::unexpected(copied.error);
  // Only read: nothing of a close's answer changes what was read.
  (void)co_await (*file)->close();
  if (copied.end == CopyEnd::WriteFailed) co_return std::unexpected(copied.error);
  co_return content;
}

asio::awaitable<std::expected<std::string, std::string>> read_local_whole(asio::thread_pool& pool, fs::path path) {
  auto file = co_await LocalFile::open_read(pool, path.string());
  if (!file) co_return std::unexpected(file.error());
  std::string content;
  MemorySink sink(content, std::numeric_limits<std::size_t>::max(), std::string());
  std::vector<std::uint8_t> buffer(kCopyReadChunk);
  auto copied = co_await copy_stream(*file, sink, CopyControl{buffer});
  if (!copied.finished()) co_return std::unexpected(copied.error);
  co_return content;
}

// A client on a channel of its own: the upload neither waits behind nor disturbs the transfers on
// the session's shared client.
asio::awaitable<ClientResult> own_client(const std::shared_ptr<ssh::SshConnection>& conn) {
  auto opened = co_await open_sftp_client_on(*conn);
  if (!opened) co_return std::unexpected(std::move(opened.error().text));
  co_return std::move(*opened);
}

asio::awaitable<std::expected<void, std::string>> upload_copy(App& app, std::shared_ptr<ssh::SshConnection> conn,
                                                              std::string remote_path, fs::path local_copy) {
  if (!conn) co_return std::unexpected(std::string("SSH session disconnected"));
  // Dropping the client at the end closes its channel.
  auto client = co_await own_client(conn);
  if (!client) co_return std::unexpected(client.error());
  auto content = co_await read_local_whole(app.runtime().blocking_pool(), local_copy);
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
