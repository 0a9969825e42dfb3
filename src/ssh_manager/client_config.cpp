#include "ssh_manager/client_config.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tessaline::ssh {

namespace {
constexpr int kKeepaliveIdleSecs = 30;
constexpr int kKeepaliveIntervalSecs = 10;
constexpr const char* kExtInfoSignal = "ext-info-c";
constexpr const char* kStrictKexSignal = "kex-strict-c-v00@openssh.com";
}  // namespace

ClientConfig ssh_client_config() {
  ClientConfig c;
  // Each list ends with the methods of servers restricted to the NIST curves, the larger
  // Diffie-Hellman groups, NIST host keys beyond P-256 or AES-128-GCM. Our order decides every
  // negotiation, so a server that offers one of the earlier methods settles on the same one as
  // it always did; these only turn failures into connections.
  c.kex = {
      "curve25519-sha256",
      "curve25519-sha256@libssh.org",
      "diffie-hellman-group14-sha256",
      "diffie-hellman-group14-sha1",
      "diffie-hellman-group1-sha1",
      kExtInfoSignal,
      kStrictKexSignal,
      "ecdh-sha2-nistp256",
      "ecdh-sha2-nistp384",
      "ecdh-sha2-nistp521",
      "diffie-hellman-group16-sha512",
      "diffie-hellman-group18-sha512",
      "diffie-hellman-group-exchange-sha256",
  };
  c.host_keys = {
      "ssh-ed25519", "ecdsa-sha2-nistp256", "rsa-sha2-512",        "rsa-sha2-256",
      "ssh-rsa",     "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
  };
  c.ciphers = {
      "chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes256-ctr", "aes192-ctr", "aes128-ctr",
      "aes128-gcm@openssh.com",
  };
  c.macs = {"hmac-sha2-512-etm@openssh.com",
            "hmac-sha2-256-etm@openssh.com",
            "hmac-sha2-512",
            "hmac-sha2-256",
            "hmac-sha1-etm@openssh.com",
            "hmac-sha1"};
  c.compression = {"zlib@openssh.com", "zlib", "none"};
  return c;
}

ClientConfig library_client_config() {
  ClientConfig c;
  c.keepalive_interval = std::chrono::seconds(0);
  c.window_size = 0;
  c.max_packet_size = 0;
  return c;
}

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ',';
    out += n;
  }
  return out;
}

std::string libssh_kex_list(const ClientConfig& config) {
  std::vector<std::string> algos;
  for (const auto& k : config.kex) {
    if (k == kExtInfoSignal || k == kStrictKexSignal) continue;
    algos.push_back(k);
  }
  return join_names(algos);
}

void apply_tcp_keepalive(int fd) {
  int on = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  int idle = kKeepaliveIdleSecs;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  int interval = kKeepaliveIntervalSecs;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

void apply_tcp_nodelay(int fd) {
  int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace tessaline::ssh
