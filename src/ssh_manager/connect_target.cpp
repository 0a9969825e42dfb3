/*
 * Turns stored or typed-in connection texts into a typed route and login, with quick_target
 * building its login through parse_login and leaving the route at its default, the direct one.
 */
#include "ssh_manager/connect_target.hpp"

#include "lib/unicode_space.hpp"

namespace tessaline::ssh {

Route parse_route(std::string_view proxy_type, const std::optional<std::string>& proxy_host,
                  std::optional<std::int64_t> proxy_port, std::optional<std::int32_t> jump_host_id) {
  if (jump_host_id) return JumpRoute{*jump_host_id};
  if (proxy_type != "socks5" && proxy_type != "http") return DirectRoute{};
  ProxyRoute proxy;
  proxy.kind = proxy_type == "http" ? ProxyKind::Http : ProxyKind::Socks5;
  if (proxy_host && !proxy_host->empty()) proxy.host = *proxy_host;
  proxy.port = proxy_port;
  return proxy;
}

AuthKind Login::method() const {
  if (private_key) return AuthKind::PrivateKey;
  return password ? AuthKind::Password : AuthKind::None;
}

// Runs for every copy, so each wipes its own strings. A moved-from optional still holds a string,
// so that one is wiped too.
Login::~Login() {
  if (password) wipe_string(*password);
  if (private_key) wipe_string(*private_key);
  if (passphrase) wipe_string(*passphrase);
}

Login parse_login(std::string user, const std::optional<std::string>& private_key,
                  const std::optional<std::string>& passphrase, const std::optional<std::string>& password) {
  Login login;
  login.user = std::move(user);
  login.password = password;
  login.private_key = private_key;
  if (private_key) login.passphrase = passphrase;
  return login;
}

ConnectTarget quick_target(const QuickAuth& quick) {
  ConnectTarget t;
  t.host = quick.host;
  t.port = quick.port;
  // Trimming serves only this test; the key is passed on unchanged. A key of " \n" counts as
  // absent, so its passphrase is dropped and method() falls back to the password.
  const bool keyed = quick.private_key && !trim_unicode(*quick.private_key).empty();
  t.login = parse_login(quick.username, keyed ? quick.private_key : std::nullopt, quick.passphrase, quick.password);
  t.source.auth_type = keyed ? "custom_key" : "custom_pass";
  return t;
}

}  // namespace tessaline::ssh
