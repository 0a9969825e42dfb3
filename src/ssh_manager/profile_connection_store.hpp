// The open profile as the connection layer sees it: server rows, jump-host logins and the
// known_hosts table, all read through the profile's connection lock. Each call holds that blocking
// lock only around its statements, never across a wait.
#pragma once

#include <memory>

#include "ssh_manager/connection_worker.hpp"
#include "ssh_manager/host_key_check.hpp"
#include "vault/vault.hpp"

namespace tessaline::ssh {

// The profile's known_hosts table. With no profile open every lookup finds nothing and nothing is
// stored, so the user is asked for every key and an approval holds for that connection only. An
// approved key lands in the in-memory database; it reaches the profile file with the next save.
class ProfileKnownHosts final : public KnownHostsStore {
 public:
  explicit ProfileKnownHosts(std::shared_ptr<vault::ConnectionLock> conn) : conn_(std::move(conn)) {}

  KnownHostsLookup lookup(const std::string& host, std::uint16_t port) override;
  bool save(const std::string& host, std::uint16_t port, const std::string& fingerprint, const std::string& key_type,
            const std::vector<std::string>& replaced_types) override;
  bool contains(const std::string& host, std::uint16_t port, const std::string& fingerprint) override;

 private:
  std::shared_ptr<vault::ConnectionLock> conn_;
};

class ProfileConnectionStore final : public ConnectionStore {
 public:
  explicit ProfileConnectionStore(std::shared_ptr<vault::ConnectionLock> conn)
      : conn_(conn), known_hosts_(std::make_shared<ProfileKnownHosts>(std::move(conn))) {}

  std::expected<ConnectTarget, std::string> read_target(std::int32_t server_id) override;
  std::expected<std::optional<ConnectTarget>, std::string> resolve_login(std::int32_t server_id) override;
  std::shared_ptr<KnownHostsStore> known_hosts() override { return known_hosts_; }

 private:
  std::shared_ptr<vault::ConnectionLock> conn_;
  std::shared_ptr<ProfileKnownHosts> known_hosts_;
};

}  // namespace tessaline::ssh
