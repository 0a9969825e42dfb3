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

  // The connection's owner thread makes the libssh calls; two opens that miss the cache at once
  // both open a channel here, and the publish step below keeps the first client.
  auto channel = co_await conn->open_session();
  if (!channel) co_return std::unexpected(channel.error().text);
  auto subsystem = co_await (*channel)->request_subsystem("sftp");
  if (!subsystem) {
    (*channel)->close();
    co_return std::unexpected(subsystem.error().text);
  }
  auto ex = co_await asio::this_coro::executor;
  auto transport = std::make_shared<sftp::ChannelTransport>(*channel);
  auto created = co_await sftp::SftpClient::create(transport, ex);
  if (!created) co_return std::unexpected(created.error());

  std::shared_ptr<sftp::SftpClient> discarded;
  {
    auto clients = co_await state.sftp_clients->lock();
    if (auto it = clients->find(session_id); it != clients->end() && it->second) {
      discarded = std::move(*created);
      co_return client_of(it->second);
    }
    bool same = false;
    {
      auto sessions = co_await state.sessions->lock();
      auto k = connection_key(*sessions, session_id);
      same = k && *k == key && sessions->at(*k) == conn;
    }
    if (!same) {
      discarded = std::move(*created);
      co_return std::unexpected(std::string(kReconnected));
    }
    (*clients)[session_id] = std::make_shared<ssh::SftpClient>(*created);
  }
  co_return std::move(*created);
}

}  // namespace tessaline::file_manager
