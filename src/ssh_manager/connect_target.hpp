// The one record of a server to connect to: its address as stored, its route and its login, each
// read into a typed value once, by the profile's reader (connection_params.hpp) or from a quick
// connection's details. The session worker, its jump host and the monitor all connect from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/secret.hpp"
#include "ssh_manager/ssh_records.hpp"

namespace tessaline::ssh {

enum class ProxyKind { Socks5, Http };

struct DirectRoute {};
struct ProxyRoute {
  ProxyKind kind = ProxyKind::Socks5;
  std::optional<std::string> host;   // none when absent or empty
  std::optional<std::int64_t> port;  // as stored: checked when the route is taken
};
struct JumpRoute {
  std::int32_t server_id = 0;
};
using Route = std::variant<DirectRoute, ProxyRoute, JumpRoute>;

// A jump host wins over any proxy; the proxy type is compared exactly ("socks5", "http"), so
// every other text ("none", empty, another spelling or case) connects directly.
Route parse_route(std::string_view proxy_type, const std::optional<std::string>& proxy_host,
                  std::optional<std::int64_t> proxy_port, std::optional<std::int32_t> jump_host_id);

enum class AuthKind { PrivateKey, Password, None };

// A login as stored: the user name as it is kept (each kind of connection decides what a blank one
// means) and what it may log in with. Its one first method is the key when there is one (a stored
// password then stays unused, whatever becomes of the key), else the password, else none.
struct Login {
  std::string user;
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::optional<std::string> passphrase;  // only ever with a key

  AuthKind method() const;

  Login() = default;
  Login(const Login&) = default;
  Login(Login&&) = default;
  Login& operator=(const Login&) = default;
  Login& operator=(Login&&) = default;
  ~Login();
};

// A login from its stored texts; a passphrase without a key is dropped.
Login parse_login(std::string user, const std::optional<std::string>& private_key,
                  const std::optional<std::string>& passphrase, const std::optional<std::string>& password);

// Where a saved server's login came from, for the session's start lines only.
struct LoginSource {
  std::string auth_type = "vault";
  std::optional<std::string> cred_auth_type;
  std::optional<std::int32_t> key_id;            // the key id of the side the auth type picks
  std::optional<std::int32_t> effective_key_id;  // the key id looked up in ssh_keys; none when none was
};

struct ConnectTarget {
  std::string host;
  std::int32_t port = 0;  // as stored: each connection checks it before it is used
  Route route;
  Login login;
  LoginSource source;
  std::string tunnels = "[]";  // the saved tunnels' JSON text
  // The saved tunnels were written by another member of a shared profile.
  bool tunnels_of_another_member = false;
};

// A quick connection's details as a target: the key only when it holds more than white space (and
// its passphrase only with it), direct, no saved tunnels.
ConnectTarget quick_target(const QuickAuth& quick);

}  // namespace tessaline::ssh
