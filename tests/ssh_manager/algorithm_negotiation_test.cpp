// What the client settles on with servers that allow only some algorithms: the server's own
// debug log names the key exchange, host-key algorithm and cipher of each connection.
#include "test_support/ssh_test_support.hpp"

namespace tessaline::test {
namespace {

// The word after `label` on the last log line that holds it; empty when none does.
std::string logged_choice(const std::string& log, const std::string& label) {
  // The search runs from the end, so a label that was logged more than once yields its latest
  // value.
  auto at = log.rfind(label);
  if (at == std::string::npos) return "";
  auto start = at + label.size();
  // The word ends at a space or a line break: "kex: algorithm: curve25519-sha256\r\n" gives
  // "curve25519-sha256". Without an end mark the rest of the log is taken.
  auto end = log.find_first_of(" \r\n", start);
  return log.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The expected values are brace-initialised by position, so the order of the fields is part of how
// the cases are written. A case with three values leaves key_type and failure empty.
struct Negotiated {
  std::string kex;
  std::string host_key;
  std::string cipher;
  std::string key_type;  // as the client names the offered key
  std::string failure;
};

Negotiated negotiate(SshdOptions options) {
  // sshd writes the negotiated names at debug level 1. At a quieter level the labels would be
  // missing and every logged choice would come back empty.
  options.log_level = "DEBUG1";
  SshdServer server(options);
  TestApp app;
  Negotiated n;
  // The coroutine reaches the server and n through references held in a temporary closure, which
  // lives until the end of this statement. It must therefore finish inside app.run.
  n.failure = app.run([&]() -> asio::awaitable<std::string> {
    auto fd = co_await ssh::open_direct_route("127.0.0.1", server.port());
    if (!fd) co_return fd.error();
    auto conn = co_await handshake_fd(*fd, server.port());
    if (!conn) co_return conn.error().text;
    // Stored before the login, so the key name is known even when the password is refused.
    n.key_type = (*conn)->host_key().type_name;
    auto auth = co_await (*conn)->auth_password(server.user(), server.password());
    if (!auth || *auth != ssh::AuthOutcome::Accepted) co_return "password login failed";
    // A command round trip shows that the agreed cipher carries data both ways, which the
    // handshake alone would not show.
    auto r = co_await exec(**conn, "echo ok");
    co_return r.out == "ok\n" ? "" : "command failed";
  }());
  // The log is read whatever the outcome, so a failed connection still reports the choices logged
  // before it broke off.
  std::string log = server.log();
  n.kex = logged_choice(log, "kex: algorithm: ");
  n.host_key = logged_choice(log, "kex: host key algorithm: ");
  n.cipher = logged_choice(log, "kex: client->server cipher: ");
  return n;
}

struct Case {
  const char* name;
  SshdOptions options;
  Negotiated expected;  // an empty field is not checked
};

// Starts from the default options, so a case differs from the default server only in what its
// function sets.
SshdOptions with(std::function<void(SshdOptions&)> set) {
  SshdOptions o;
  set(o);
  return o;
}

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    Negotiated got = negotiate(c.options);
    EXPECT_EQ(got.failure, "") << c.name;
    EXPECT_EQ(got.kex, c.expected.kex) << c.name;
    EXPECT_EQ(got.host_key, c.expected.host_key) << c.name;
    EXPECT_EQ(got.cipher, c.expected.cipher) << c.name;
    // The key name is compared only when the case gives one; the three logged names above are
    // compared for each case.
    if (!c.expected.key_type.empty()) {
      EXPECT_EQ(got.key_type, c.expected.key_type) << c.name;
    }
  }
}

// Each case narrows one category and leaves the others at the client's first preference. With only
// nistp384 for the key exchange, the host key is still ssh-ed25519 and the cipher
// chacha20-poly1305.
TEST(AlgorithmNegotiation, ServersRestrictedToLaterMethodsAreReached) {
  const std::string x25519 = "curve25519-sha256", ed = "ssh-ed25519", chacha = "chacha20-poly1305@openssh.com";
  check({
      {"ecdh nistp256 only", with([](auto& o) { o.kex = "ecdh-sha2-nistp256"; }), {"ecdh-sha2-nistp256", ed, chacha}},
      {"ecdh nistp384 only", with([](auto& o) { o.kex = "ecdh-sha2-nistp384"; }), {"ecdh-sha2-nistp384", ed, chacha}},
      {"ecdh nistp521 only", with([](auto& o) { o.kex = "ecdh-sha2-nistp521"; }), {"ecdh-sha2-nistp521", ed, chacha}},
      {"group16 only",
       with([](auto& o) { o.kex = "diffie-hellman-group16-sha512"; }),
       {"diffie-hellman-group16-sha512", ed, chacha}},
      {"group18 only",
       with([](auto& o) { o.kex = "diffie-hellman-group18-sha512"; }),
       {"diffie-hellman-group18-sha512", ed, chacha}},
      {"group exchange only",
       with([](auto& o) { o.kex = "diffie-hellman-group-exchange-sha256"; }),
       {"diffie-hellman-group-exchange-sha256", ed, chacha}},
      {"ecdsa nistp384 host key only",
       with([](auto& o) { o.host_key_types = {"ecdsa384"}; }),
       {x25519, "ecdsa-sha2-nistp384", chacha, "ecdsa-sha2-nistp384"}},
      {"ecdsa nistp521 host key only",
       with([](auto& o) { o.host_key_types = {"ecdsa521"}; }),
       {x25519, "ecdsa-sha2-nistp521", chacha, "ecdsa-sha2-nistp521"}},
      {"aes128-gcm only",
       with([](auto& o) { o.ciphers = "aes128-gcm@openssh.com"; }),
       {x25519, ed, "aes128-gcm@openssh.com"}},
  });
}

TEST(AlgorithmNegotiation, ServersThatAllowEarlierMethodsKeepTheirChoice) {
  check({
      {"default server", {}, {"curve25519-sha256", "ssh-ed25519", "chacha20-poly1305@openssh.com", "ssh-ed25519"}},
      {"nist curves beside group14",
       with([](auto& o) {
         // In SSH the first name on the client's list that the server also allows wins. The server
         // puts group14 last here, yet it is chosen because the client lists it before the NIST
         // curves and group16.
         o.kex = "ecdh-sha2-nistp256,ecdh-sha2-nistp521,diffie-hellman-group16-sha512,diffie-hellman-group14-sha256";
       }),
       {"diffie-hellman-group14-sha256", "ssh-ed25519", "chacha20-poly1305@openssh.com"}},
      {"ecdsa nistp384 beside nistp256",
       with([](auto& o) {
         o.host_key_types = {"ecdsa384", "ecdsa"};
       }),
       {"curve25519-sha256", "ecdsa-sha2-nistp256", "chacha20-poly1305@openssh.com", "ecdsa-sha2-nistp256"}},
      {"ecdsa nistp521 beside rsa",
       with([](auto& o) {
         // The client ranks rsa-sha2-512 above nistp521, so the RSA key is used. The client names
         // that key by its signature algorithm, not as "ssh-rsa".
         o.host_key_types = {"ecdsa521", "rsa"};
       }),
       {"curve25519-sha256", "rsa-sha2-512", "chacha20-poly1305@openssh.com", "rsa-sha2-512"}},
      {"aes128-gcm beside aes128-ctr",
       with([](auto& o) { o.ciphers = "aes128-gcm@openssh.com,aes128-ctr"; }),
       {"curve25519-sha256", "ssh-ed25519", "aes128-ctr"}},
  });
}

}  // namespace
}  // namespace tessaline::test
