// Host-key verification: the server's key is compared with the profile's known hosts, and a key not
// seen before (or a changed one) is put to the user, who has a limited time to answer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/channels.hpp"
#include "ssh_manager/ssh_connection.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::ssh {

inline constexpr std::chrono::seconds kHostKeyPromptLimit{90};

// host_key_outcome values.
inline constexpr std::uint8_t kHostKeyUndecided = 255;
inline constexpr std::uint8_t kHostKeyRejected = 0;
inline constexpr std::uint8_t kHostKeyAccepted = 1;
inline constexpr std::uint8_t kHostKeyPromptTimedOut = 2;

struct KnownHostRow {
  std::optional<std::string> fingerprint;  // none: unreadable, the row is skipped
  std::optional<std::string> key_type;     // none: stored before key types were kept
};

struct KnownHostsLookup {
  bool poisoned = false;  // the store's lock is broken: refuse without asking
  std::vector<KnownHostRow> rows;
};

// Where approved host keys live (the profile's known_hosts table). Rows are keyed by host and
// port; a host may have one row per key type.
class KnownHostsStore {
 public:
  virtual ~KnownHostsStore() = default;
  // Every row of host:port in stored order; no rows when no profile is open.
  virtual KnownHostsLookup lookup(const std::string& host, std::uint16_t port) = 0;
  // Stores an approved key in one transaction, first removing, for each of `replaced_types`, the
  // rows of this host and port whose key type is that one or unknown. False when nothing was
  // stored.
  virtual bool save(const std::string& host, std::uint16_t port, const std::string& fingerprint,
                    const std::string& key_type, const std::vector<std::string>& replaced_types) = 0;
  // Exactly this fingerprint is stored for host:port (the monitor's check).
  virtual bool contains(const std::string& host, std::uint16_t port, const std::string& fingerprint) = 0;
};

// A store in memory, for tests and for connections made without an open profile.
class InMemoryKnownHosts final : public KnownHostsStore {
 public:
  struct Row {
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::string> fingerprint;
    std::optional<std::string> key_type;
  };
  KnownHostsLookup lookup(const std::string& host, std::uint16_t port) override;
  bool save(const std::string& host, std::uint16_t port, const std::string& fingerprint, const std::string& key_type,
            const std::vector<std::string>& replaced_types) override;
  bool contains(const std::string& host, std::uint16_t port, const std::string& fingerprint) override;

  void add(Row row);
  std::vector<Row> rows();
  void set_poisoned(bool p) { poisoned_ = p; }

 private:
  std::mutex mutex_;
  std::vector<Row> rows_;
  std::atomic<bool> poisoned_{false};
};

// SHA-256 of the key's wire-format blob in Base64 without padding (43 characters, no prefix).
std::string host_key_fingerprint(const HostKey& key);

// What the host-key check of one interactive connection works with.
struct SessionHandler {
  std::optional<OneShotReceiver<bool>> pending_answer;  // taken by the first prompt
  App* app = nullptr;
  std::string session_id;
  std::string nonce;
  std::string host;
  std::shared_ptr<KnownHostsStore> known_hosts;
  std::shared_ptr<ForwardTargets> forward_targets;
  std::shared_ptr<std::atomic<std::uint8_t>> host_key_outcome;
  std::uint16_t port = 0;
  std::chrono::steady_clock::duration prompt_limit = kHostKeyPromptLimit;
};

// Accept (true) or refuse (false); records the decision in `host_key_outcome`.
asio::awaitable<bool> verify_host_key(SessionHandler& handler, const HostKey& key);

// The monitor's check: accepts only a fingerprint already stored for host:port; never asks.
bool check_known_host(KnownHostsStore& store, const std::string& host, std::uint16_t port, const HostKey& key);

}  // namespace tessaline::ssh
