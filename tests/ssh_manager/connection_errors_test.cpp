/*
 * Pins what a failed connection is called and what the client offers when it connects.
 * classify_net_error words a raw network error directly, while SSH errors take two steps:
 * classify_ssh_error picks a ConnectFailureKind and failure_message turns a kind into a sentence.
 * The remaining tests fix the algorithm lists, their form for libssh and the port range check. The
 * tests call free functions and share no state.
 */
#include "ssh_manager/connection_errors.hpp"

#include <gtest/gtest.h>

#include "ssh_manager/client_config.hpp"
#include "ssh_manager/tcp_connect.hpp"

namespace tessaline::ssh {
namespace {

// A text can match several rows, so their order decides. "dns error: timeout" is a lookup failure
// rather than a timeout, and "operation timed out; connection reset" is a timeout rather than a
// closed connection. Matching ignores case, but a text that matches nothing is passed on in its
// own spelling.
TEST(ClassifyNetError, PicksTheFirstMatchingRowInOrder) {
  struct Case {
    std::string error;
    // A port of zero or below is left out of the message: -5 gives "example.org", 22 gives
    // "example.org:22".
    std::int32_t port;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"Connection Refused (os error 111)", 22,
       "Connection: example.org:22 refused the connection (is the SSH server running on this port?)"},
      {"connection refused", 0,
       "Connection: example.org refused the connection (is the SSH server running on this port?)"},
      {"Network is unreachable", 22, "Connection: network is unreachable — check VPN / firewall / internet"},
      {"No route to host", 22, "Connection: no route to example.org:22 — host is down or blocked"},
      {"failed to lookup address information: Name or service not known", 2222,
       "Connection: could not resolve hostname example.org"},
      {"dns error: timeout", 22, "Connection: could not resolve hostname example.org"},
      {"operation timed out; connection reset", 22, "Connection: example.org:22 did not respond in time"},
      {"Connection reset by peer", 22, "Connection: example.org:22 closed the connection"},
      {"Broken pipe", -5, "Connection: example.org closed the connection"},
      {"Permission denied", 22, "Connection: permission denied (check key file readability)"},
      {"Something Else Entirely", 22, "Connection: Something Else Entirely"},
      {"TIMEOUT while waiting", 22, "Connection: example.org:22 did not respond in time"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_net_error(c.error, "example.org", c.port, "Connection"), c.expected) << c.error;
  }
  // The literal is split because E is a hex digit and would otherwise be read as part of the \xAA
  // escape. The text matches no row, so its original bytes must come back, not the lower-cased
  // ones used for matching.
  EXPECT_EQ(classify_net_error("BRO\xE2\x84\xAA"
                               "EN",
                               "h", 1, "L"),
            "L: BRO\xE2\x84\xAA"
            "EN");
  // The Kelvin sign lower-cases to a plain "k" (full Unicode lower-casing).
  EXPECT_EQ(lower_case("NO ROUTE \xE2\x84\xAA"), "no route k");
}

// A specific kind settles the result whatever the text says: Disconnected with "timeout" is a
// drop, although "read timed out" under Other means no response. Only Other is decided by its
// text, and a text without a known phrase ends as Unrecognised.
TEST(ClassifySshError, KindsWinOverTextAndTextDecidesTheRest) {
  struct Case {
    SshErrorKind kind;
    std::string text;
    ConnectFailureKind expected;
  };
  const std::vector<Case> cases{
      {SshErrorKind::KeyError, "connection refused", ConnectFailureKind::AuthRejected},
      {SshErrorKind::NoAuthMethodLeft, "", ConnectFailureKind::AuthRejected},
      {SshErrorKind::NoCommonAlgorithm, "kex error : no match for method", ConnectFailureKind::NoCommonAlgorithm},
      {SshErrorKind::UnknownServerKey, "host key refused", ConnectFailureKind::HostKeyRejected},
      {SshErrorKind::WrongServerSignature, "", ConnectFailureKind::HostKeyRejected},
      {SshErrorKind::Disconnected, "timeout", ConnectFailureKind::DroppedMidHandshake},
      {SshErrorKind::Timeout, "", ConnectFailureKind::NoResponse},
      {SshErrorKind::Other, "Connection Refused", ConnectFailureKind::Unreachable},
      {SshErrorKind::Other, "dns failure", ConnectFailureKind::Unreachable},
      {SshErrorKind::Other, "read timed out", ConnectFailureKind::NoResponse},
      {SshErrorKind::Other, "Socket error: EOF", ConnectFailureKind::DroppedMidHandshake},
      {SshErrorKind::Other, "peer ABORTED", ConnectFailureKind::DroppedMidHandshake},
      {SshErrorKind::Other, "no auth method", ConnectFailureKind::AuthRejected},
      {SshErrorKind::Other, "strict kex violation", ConnectFailureKind::Unrecognised},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_ssh_error(SshError{c.kind, c.text}), c.expected) << c.text;
}

// A text that fits no kind becomes Other, which leaves the decision to the text matching in
// classify_ssh_error.
TEST(ClassifySshError, LibsshTextsMapToKinds) {
  EXPECT_EQ(ssh_error_kind_from_text("kex error : no match for method kex algos: server [x], client [y]"),
            SshErrorKind::NoCommonAlgorithm);
  EXPECT_EQ(ssh_error_kind_from_text("Socket error: disconnected"), SshErrorKind::Disconnected);
  EXPECT_EQ(ssh_error_kind_from_text("something odd"), SshErrorKind::Other);
}

// The target arrives already joined as "h:22". Whole sentences are compared, so a change of
// wording has to be made here as well.
TEST(FailureMessage, FillsTheTargetExceptForAuthAndHostKey) {
  EXPECT_EQ(failure_message(ConnectFailureKind::AuthRejected, "h:22"),
            "Authentication rejected by server (wrong password, missing key, or account locked).");
  EXPECT_EQ(failure_message(ConnectFailureKind::NoCommonAlgorithm, "h:22"),
            "Negotiation with h:22 failed: no SSH algorithm in common (this build might be missing legacy ciphers — "
            "try the release build).");
  EXPECT_EQ(failure_message(ConnectFailureKind::HostKeyRejected, "h:22"),
            "Host key was not approved (wrong key, declined, or the fingerprint prompt timed out).");
  EXPECT_EQ(failure_message(ConnectFailureKind::DroppedMidHandshake, "h:22"),
            "Connection to h:22 dropped mid-handshake.");
  EXPECT_EQ(failure_message(ConnectFailureKind::NoResponse, "h:22"), "h:22 did not respond in time.");
  EXPECT_EQ(failure_message(ConnectFailureKind::Unreachable, "h:22"),
            "Could not reach h:22 (DNS lookup, route, or port refusal).");
  EXPECT_EQ(failure_message(ConnectFailureKind::Unrecognised, "h:22"),
            "Connection to h:22 failed for an unrecognised reason.");
}

TEST(ClientConfig, OffersTheFixedListsAndLeavesTheSignalsToLibssh) {
  auto c = ssh_client_config();
  EXPECT_EQ(c.keepalive_interval, std::chrono::seconds(20));
  // 8 * 1024 * 1024 bytes, which is 8 MiB.
  EXPECT_EQ(c.window_size, 8'388'608u);
  EXPECT_EQ(c.max_packet_size, 65'535u);
  // Order is preference, since the client's first name that the server allows is used. The
  // nistp384 and nistp521 keys stand last so that a server with any other listed key keeps using
  // that one.
  EXPECT_EQ(
      join_names(c.host_keys),
      "ssh-ed25519,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521");
  EXPECT_EQ(join_names(c.kex),
            "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group14-sha256,diffie-hellman-group14-sha1,"
            "diffie-hellman-group1-sha1,ext-info-c,kex-strict-c-v00@openssh.com,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
            "ecdh-sha2-nistp521,diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,"
            "diffie-hellman-group-exchange-sha256");
  EXPECT_EQ(libssh_kex_list(c),
            "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group14-sha256,diffie-hellman-group14-sha1,"
            "diffie-hellman-group1-sha1,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
            "diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,diffie-hellman-group-exchange-sha256");
  // aes128-gcm stands behind aes128-ctr, so a server that allows both gets aes128-ctr.
  EXPECT_EQ(join_names(c.ciphers),
            "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr,"
            "aes128-gcm@openssh.com");
  EXPECT_EQ(join_names(c.compression), "zlib@openssh.com,zlib,none");
}

TEST(CheckedPort, RefusesValuesOutsideTheTcpRange) {
  EXPECT_EQ(checked_port(22).value(), 22);
  EXPECT_EQ(checked_port(65535).value(), 65535);
  // 65558 is 65536 + 22, so cutting it to 16 bits would silently give port 22. The check has to
  // see the wide value before it is narrowed.
  EXPECT_EQ(checked_port(65558).error(), "Port 65558 is out of range (1-65535)");
  EXPECT_EQ(checked_port(0).error(), "Port 0 is out of range (1-65535)");
  EXPECT_EQ(checked_port(-1).error(), "Port -1 is out of range (1-65535)");
}

}  // namespace
}  // namespace tessaline::ssh
