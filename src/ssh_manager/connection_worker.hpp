// A connection request and the worker that carries it out: route (direct, SOCKS5, HTTP CONNECT or a
// jump host), handshake and host-key check, authentication, registration. The profile side plugs in
// through ConnectionStore; a quick connection needs none.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "ssh_manager/connect_target.hpp"
#include "ssh_manager/host_key_check.hpp"
#include "ssh_manager/kbi_auth.hpp"
#include "ssh_manager/ssh_records.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::ssh {

// What a connection needs of the open profile (ProfileConnectionStore reads it through DbState).
// Every call takes the profile's blocking database lock only around its statements, so it is made
// straight from the connection's task.
class ConnectionStore {
 public:
  virtual ~ConnectionStore() = default;
  // The server row, its credential and key; the error texts are shown as they are
  // ("Server not found", "[STATE] DATABASE_NOT_INITIALIZED", ...).
  virtual std::expected<ConnectTarget, std::string> read_target(std::int32_t server_id) = 0;
  // A jump host's address and login, reached directly; nullopt when no server has that id.
  virtual std::expected<std::optional<ConnectTarget>, std::string> resolve_login(std::int32_t server_id) = 0;
  // The profile's known hosts; null when no profile is open (every key is then asked for and
  // nothing is stored).
  virtual std::shared_ptr<KnownHostsStore> known_hosts() = 0;
};

// The profile side installs its store in each App at start-up; until then only quick connections
// work.
using ConnectionStoreFactory = std::function<std::shared_ptr<ConnectionStore>(App&)>;
void set_connection_store_factory(App& app, ConnectionStoreFactory factory);
std::shared_ptr<ConnectionStore> connection_store(App& app);

// Time limits of one attempt; tests shorten them.
struct ConnectLimits {
  std::chrono::steady_clock::duration tcp = std::chrono::seconds(10);
  std::chrono::milliseconds handshake{15'000};
  std::chrono::steady_clock::duration host_key_prompt = kHostKeyPromptLimit;
  std::chrono::steady_clock::duration kbi_prompt = kKbiPromptLimit;
  std::chrono::milliseconds answer_silence = kAnswerSilenceLimit;
};

struct ConnectRequest {
  std::string session_id;
  std::int32_t server_id = 0;
  std::optional<std::string> custom_password;
  std::optional<QuickAuth> quick_auth;
  std::optional<std::string> session_role;
  std::optional<bool> separate_sessions;
};

// The body of initiate_connection: clears what an earlier connection of the id left, raises its
// generation, resolves the target and starts the worker; answers before any network traffic.
asio::awaitable<std::expected<void, std::string>> connect_session(App& app, ConnectRequest request,
                                                                  ConnectLimits limits = {});

// 16 random bytes as 32 lower-case hexadecimal characters.
std::string make_prompt_nonce();

void register_connection_commands(CommandTable& t);

}  // namespace tessaline::ssh
