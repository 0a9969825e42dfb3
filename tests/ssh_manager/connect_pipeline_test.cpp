/*
 * Checks how the stored texts of a server become a route and a login. parse_route turns the proxy
 * type, host, port and jump id into one variant, and describe flattens it to text, asking
 * proxy_port_of for the port under given settings. parse_login turns an optional key and password
 * into a login whose method is tried first. Both tests run tables of cases and share no state.
 */
#include "ssh_manager/connect_pipeline.hpp"

#include <gtest/gtest.h>

namespace tessaline::test {
namespace {

// The route as one text: "direct", "jump 7", "socks5 host:port" / "http host:port" with "-" for
// an absent part.
std::string describe(const ssh::Route& route, const ssh::ConnectSettings& settings) {
  if (std::holds_alternative<ssh::DirectRoute>(route)) return "direct";
  if (const auto* jump = std::get_if<ssh::JumpRoute>(&route)) return "jump " + std::to_string(jump->server_id);
  const auto& proxy = std::get<ssh::ProxyRoute>(route);
  // The port is not taken from the route directly: a missing one is filled from the settings, and
  // one out of range puts the error text in its place.
  auto port = ssh::proxy_port_of(proxy, settings);
  return std::string(proxy.kind == ssh::ProxyKind::Http ? "http " : "socks5 ") + proxy.host.value_or("-") + ":" +
         (port ? std::to_string(*port) : port.error());
}

// Proxy types match by exact case, so "SOCKS5" and "Http" mean direct. An empty host counts as
// absent, and a jump id wins over a complete proxy.
TEST(ConnectPipeline, RoutesAreReadOnceFromTheStoredTexts) {
  ssh::ConnectSettings session;
  ssh::ConnectSettings other;
  other.socks5_default_port = 1180;
  other.http_default_port = 8180;
  using Host = std::optional<std::string>;
  using Port = std::optional<std::int64_t>;
  struct Case {
    const char* type;
    Host host;
    Port port;
    std::optional<std::int32_t> jump;
    std::string want;
    std::string want_other;
  } cases[] = {
      {"none", "proxy", 3128, std::nullopt, "direct", "direct"},
      {"SOCKS5", "proxy", 3128, std::nullopt, "direct", "direct"},
      {"Http", "proxy", 3128, std::nullopt, "direct", "direct"},
      {"", std::nullopt, std::nullopt, std::nullopt, "direct", "direct"},
      {"socks5", "proxy", 3128, std::nullopt, "socks5 proxy:3128", "socks5 proxy:3128"},
      {"socks5", "proxy", std::nullopt, std::nullopt, "socks5 proxy:1080", "socks5 proxy:1180"},
      {"http", "proxy", std::nullopt, std::nullopt, "http proxy:8080", "http proxy:8180"},
      {"http", "", 3128, std::nullopt, "http -:3128", "http -:3128"},
      {"socks5", std::nullopt, 70000, std::nullopt, "socks5 -:Port 70000 is out of range (1-65535)",
       "socks5 -:Port 70000 is out of range (1-65535)"},
      {"http", "proxy", 3128, 7, "jump 7", "jump 7"},
  };
  for (const auto& c : cases) {
    // One parsed route is described under both settings, so the default cannot have been fixed
    // while parsing: "socks5" without a port gives 1080 for session and 1180 for other.
    auto route = ssh::parse_route(c.type, c.host, c.port, c.jump);
    EXPECT_EQ(describe(route, session), c.want) << c.type;
    EXPECT_EQ(describe(route, other), c.want_other) << c.type;
  }
}

TEST(ConnectPipeline, ALoginCarriesOneFirstMethod) {
  using Text = std::optional<std::string>;
  struct Case {
    Text key;
    Text password;
    ssh::AuthKind want;
  } cases[] = {
      {"key text", "secret", ssh::AuthKind::PrivateKey},
      {"", "secret", ssh::AuthKind::PrivateKey},  // a present key counts even when empty
      {std::nullopt, "", ssh::AuthKind::Password},
      {std::nullopt, std::nullopt, ssh::AuthKind::None},
  };
  for (const auto& c : cases) {
    auto login = ssh::parse_login("user", c.key, "phrase", c.password);
    EXPECT_EQ(login.method(), c.want) << c.key.value_or("(none)") << "/" << c.password.value_or("(none)");
    EXPECT_EQ(login.user, "user");
    // The phrase is passed in each case but kept only beside a private key.
    EXPECT_EQ(login.passphrase.has_value(), c.want == ssh::AuthKind::PrivateKey);
  }
}

}  // namespace
}  // namespace tessaline::test
