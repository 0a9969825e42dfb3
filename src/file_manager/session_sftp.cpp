#include "file_manager/session_sftp.hpp"

#include "file_manager/sftp/channel_transport.hpp"
#include "ssh_manager/ssh_connection.hpp"

namespace tessaline::file_manager {

namespace {

constexpr const char* kNotConnected = "Session not connected";
constexpr const char* kReconnected = "Session reconnected while opening SFTP — try again";

using OpenResult = std::expected<std::shared_ptr<sftp::SftpClient>, std::string>;

// The key of `sessions` whose connection carries the session's client: the "::sftp" companion
// when the id names a plain session and the companion is registered, else the id itself.
std::optional<std::string> connection_key(const std::map<std::string, std::shared_ptr<ssh::SshConnection>>& sessions,
                                          const std::string& session_id) {
  if (session_id.find("::") == std::string::npos) {
    std::string companion = ssh::sftp_companion_id(session_id);
    if (sessions.contains(companion)) return companion;
  }
  if (sessions.contains(session_id)) return session_id;
  return std::nullopt;
}

std::shared_ptr<sftp::SftpClient> client_of(const std::shared_ptr<ssh::SftpClient>& cached) {
  return cached ? cached->client() : nullptr;
}

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<sftp::SftpClient>, SftpOpenError>> open_sftp_client_on(
    ssh::SshConnection& conn) {
  using Step = SftpOpenError::Step;
  auto channel = co_await conn.open_session();
  if (!channel) co_return std::unexpected(SftpOpenError{Step::Channel, channel.error().text});
  auto subsystem = co_await (*channel)->request_subsystem("sftp");
  if (!subsystem) {
    (*channel)->close();
    co_return std::unexpected(SftpOpenError{Step::Subsystem, subsystem.error().text});
  }
  auto ex = co_await asio::this_coro::executor;
  auto transport = std::make_shared<sftp::ChannelTransport>(*channel);
  auto created = co_await sftp::SftpClient::create(transport, ex);
  if (!created) {
    (*channel)->close();
    co_return std::unexpected(SftpOpenError{Step::Handshake, created.error()});
  }
  co_return std::move(*created);
}

asio::awaitable<OpenResult> open_session_sftp(ssh::SshState& state, std::string session_id) {
  if (auto cached = co_await ssh::map_get(state.sftp_clients, session_id); cached && *cached)
    co_return client_of(*cached);

  std::string key;
  std::shared_ptr<ssh::SshConnection> conn;
  {
    auto sessions = co_await state.sessions->lock();
    auto k = connection_key(*sessions, session_id);
    if (!k) co_return std::unexpected(std::string(kNotConnected));
    key = *k;
    conn = sessions->at(key);
  }
  if (!conn) co_return std::unexpected(std::string(kNotConnected));

  // One opener per connection at a time: many first commands of a new session must not each
  // open a channel of their own, or the server's channel limit refuses the ones past it. A
  // command that waited here finds the client the one before it published.
  auto connection_lock = co_await conn->lock();
  if (auto cached = co_await ssh::map_get(state.sftp_clients, session_id); cached && *cached)
    co_return client_of(*cached);

  auto opened = co_await open_sftp_client_on(*conn);
  if (!opened) co_return std::unexpected(opened.error().text);
  std::shared_ptr<sftp::SftpClient> created = std::move(*opened);

  auto clients = co_await state.sftp_clients->lock();
  if (auto it = clients->find(session_id); it != clients->end() && it->second) {
    // Dropped while both locks are held, so its channel is on its way out before anyone else
    // opens one.
    created.reset();
    co_return client_of(it->second);
  }
  bool same = false;
  {
    auto sessions = co_await state.sessions->lock();
    auto k = connection_key(*sessions, session_id);
    same = k && *k == key && sessions->at(*k) == conn;
  }
  if (!same) {
    created.reset();
    co_return std::unexpected(std::string(kReconnected));
  }
  (*clients)[session_id] = std::make_shared<ssh::SftpClient>(created);
  co_return created;
}

}  // namespace tessaline::file_manager
