// The address texts of a tunnel spec: bind addresses, targets and the server side of a remote
// forward, with the texts the user sees for each refusal.
#include "tunnel/tunnel_addresses.hpp"

#include <gtest/gtest.h>

namespace tessaline::tunnel {
namespace {

TEST(TunnelAddresses, BindAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"8080", "127.0.0.1:8080"},
      {"  8080 ", "127.0.0.1:8080"},
      {"0.0.0.0:1080", "0.0.0.0:1080"},
      {"[::1]:8080", "[::1]:8080"},
      {"127.0.0.1:0", "127.0.0.1:0"},
      {"::1", "ERR:Invalid bind address ::1: invalid socket address syntax"},
      {"localhost:8080", "ERR:Invalid bind address localhost:8080: invalid socket address syntax"},
      {"abc", "ERR:Invalid port abc: invalid socket address syntax"},
      {"70000", "ERR:Invalid port 70000: invalid socket address syntax"},
      {"", "ERR:Local address is empty"},
      {" \t", "ERR:Local address is empty"},
  };
  for (const auto& [text, want] : cases) {
    auto got = parse_bind_address(text);
    // Puts success and refusal into one string, so a row that wrongly parses shows the address it
    // produced.
    EXPECT_EQ(got ? endpoint_text(*got) : "ERR:" + got.error(), want) << text;
  }
}

TEST(TunnelAddresses, TargetsAndServerBinds) {
  // The "|" keeps host and port apart when the host itself has colons.
  auto target = [](const char* t) {
    auto r = parse_remote_target(t);
    return r ? r->host + "|" + std::to_string(r->port) : "ERR:" + r.error();
  };
  // Brackets stay part of the host here: "[::1]:22" gives "[::1]", whereas parse_host_port strips
  // them. An empty port and one with wrong digits have different texts, and a lone "+" counts as a
  // wrong digit.
  const std::pair<const char*, const char*> targets[] = {
      {"dbhost:5432", "dbhost|5432"},
      {"dbhost", "ERR:Remote target dbhost must be host:port"},
      {"dbhost:", "ERR:Invalid port: cannot parse integer from empty string"},
      {":5432", "ERR:Remote host is empty"},
      {"dbhost:70000", "ERR:Invalid port: number too large to fit in target type"},
      {"dbhost:+22", "dbhost|22"},
      {"dbhost:+", "ERR:Invalid port: invalid digit found in string"},
      {"dbhost:-1", "ERR:Invalid port: invalid digit found in string"},
      {"[::1]:22", "[::1]|22"},
      {"::1:22", "::1|22"},
      {"h:0", "h|0"},
  };
  for (const auto& [text, want] : targets) EXPECT_EQ(target(text), want) << text;

  auto bind = [](const char* t) {
    auto r = parse_server_bind(t);
    return r ? r->host + ":" + std::to_string(r->port) : "ERR:" + r.error();
  };
  const std::pair<const char*, const char*> binds[] = {
      {"8080", "0.0.0.0:8080"},
      {"127.0.0.1:9000", "127.0.0.1:9000"},
      {":8080", ":8080"},
      {"0", "0.0.0.0:0"},
      // The server listens on a 16-bit port: a larger number would wrap on its side.
      {"99999", "ERR:Invalid server port: number too large to fit in target type"},
      {"x:abc", "ERR:Invalid server port: invalid digit found in string"},
  };
  for (const auto& [text, want] : binds) EXPECT_EQ(bind(text), want) << text;
}

}  // namespace
}  // namespace tessaline::tunnel
