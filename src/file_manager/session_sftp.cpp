#include "file_manager/session_sftp.hpp"

#include "file_manager/sftp/channel_transport.hpp"
#include "ssh_manager/session_access.hpp"

namespace tessaline::file_manager {

namespace {

constexpr const char* kReconnected = "Session reconnected while opening SFTP — try again";

using OpenResult = std::expected<std::shared_ptr<sftp::SftpClient>, std::string>;
using Client = std::shared_ptr<sftp::SftpClient>;

// The key of `sessions` whose connection carries the session's client: the "::sftp" companion's
// when it is registered, else the session's own; none when that is not registered either.
std::optional<std::string> connection_key(const std::map<std::string, std::shared_ptr<ssh::SshConnection>>& sessions,
                                          const ssh::SessionId& session_id) {
  const ssh::SessionId key =
      ssh::companion_or_own(session_id, ssh::SessionRole::sftp,
                            [&](const ssh::SessionId& companion) { return sessions.contains(companion.text()); });
  if (!sessions.contains(key.text())) return std::nullopt;
  return key.text();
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

SftpClients::SftpClients(asio::any_io_executor ex) : clients(make_shared_locked<std::map<std::string, Client>>(ex)) {}

asio::awaitable<OpenResult> open_session_sftp(App& app, std::string session_id) {
  auto cache = app.states().find<SftpClients>();
  auto registry = app.states().find<ssh::SshState>();
  if (!cache || !registry) co_return std::unexpected(std::string(ssh::kSessionNotConnected));
  auto& clients_map = cache->clients;
  ssh::SshState& state = *registry;
  const ssh::SessionId id(session_id);
  if (auto cached = co_await ssh::map_get(clients_map, session_id); cached && *cached) co_return *cached;

  std::string key;
  std::shared_ptr<ssh::SshConnection> conn;
  {
    auto sessions = co_await state.sessions->lock();
    auto k = connection_key(*sessions, id);
    if (!k) co_return std::unexpected(std::string(ssh::kSessionNotConnected));
    key = *k;
    conn = sessions->at(key);
  }
  if (!conn) co_return std::unexpected(std::string(ssh::kSessionNotConnected));

  // One opener per connection at a time: many first commands of a new session must not each
  // open a channel of their own, or the server's channel limit refuses the ones past it. A
  // command that waited here finds the client the one before it published.
  auto connection_lock = co_await conn->lock();
  if (auto cached = co_await ssh::map_get(clients_map, session_id); cached && *cached) co_return *cached;

  auto opened = co_await open_sftp_client_on(*conn);
  if (!opened) co_return std::unexpected(opened.error().text);
  std::shared_ptr<sftp::SftpClient> created = std::move(*opened);

  auto clients = co_await clients_map->lock();
  if (auto it = clients->find(session_id); it != clients->end() && it->second) {
    // Dropped while both locks are held, so its channel is on its way out before anyone else
    // opens one.
    created.reset();
    co_return it->second;
  }
  bool same = false;
  {
    auto sessions = co_await state.sessions->lock();
    auto k = connection_key(*sessions, id);
    same = k && *k == key && sessions->at(*k) == conn;
  }
  if (!same) {
    created.reset();
    co_return std::unexpected(std::string(kReconnected));
  }
  (*clients)[session_id] = created;
  co_return created;
}

asio::awaitable<void> drop_session_sftp(App& app, std::string session_id) {
  if (auto cache = app.states().find<SftpClients>()) (void)co_await ssh::map_erase(cache->clients, session_id);
}

asio::awaitable<void> drop_all_session_sftp(App& app) {
  if (auto cache = app.states().find<SftpClients>()) (void)co_await ssh::map_take_all(cache->clients);
}

}  // namespace tessaline::file_manager
