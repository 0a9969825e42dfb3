#include "ssh_manager/host_key_check.hpp"

#include "lib/base64.hpp"
#include "lib/json_value.hpp"
#include "lib/sha256.hpp"
#include "ssh_manager/session_log.hpp"
#include "ssh_manager/text_format.hpp"

namespace tessaline::ssh {

namespace {

// Before the client learnt which RSA signature a key exchange settled on, it stored every RSA
// key under this name, whatever the server signed with. Such a row may hold the very key that is
// now offered under its true name, so for an RSA key it still counts as a row of the same type:
// a changed key keeps its warning and its approval replaces the row.
constexpr std::string_view kEarlierRsaKeyType = "rsa-sha2-512";

// The row's key type is unknown or names the offered key's type.
bool same_key_type(const std::optional<std::string>& stored, const std::string& offered) {
  if (!stored || *stored == offered) return true;
  return *stored == kEarlierRsaKeyType && is_rsa_signature_name(offered);
}

constexpr const char* kChangedKeyWarning =
    "⚠ WARNING: Remote host key has CHANGED since you last connected. This could indicate a man-in-the-middle "
    "attack, or the server's host key was rotated. Verify out-of-band before accepting.";

}  // namespace

std::string host_key_fingerprint(const HostKey& key) {
  // A blob that is not Base64 is fingerprinted as no bytes.
  auto blob = decode_base64(key.blob_base64).value_or(std::vector<std::uint8_t>{});
  const auto digest = sha256(blob);
  // OpenSSH prints its SHA256 fingerprints without padding.
  return encode_base64(digest ? std::span<const std::uint8_t>(*digest) : std::span<const std::uint8_t>(),
                       Base64Padding::kOmit);
}

KnownHostsLookup InMemoryKnownHosts::lookup(const std::string& host, std::uint16_t port) {
  KnownHostsLookup out;
  if (poisoned_) {
    out.poisoned = true;
    return out;
  }
  std::lock_guard lock(mutex_);
  for (const auto& r : rows_) {
    if (r.host == host && r.port == port) out.rows.push_back(KnownHostRow{r.fingerprint, r.key_type});
  }
  return out;
}

bool InMemoryKnownHosts::save(const std::string& host, std::uint16_t port, const std::string& fingerprint,
                              const std::string& key_type, const std::vector<std::string>& replaced_types) {
  if (poisoned_) return false;
  std::lock_guard lock(mutex_);
  for (const auto& replaced : replaced_types) {
    std::erase_if(rows_, [&](const Row& r) {
      return r.host == host && r.port == port && (!r.key_type || *r.key_type == replaced);
    });
  }
  rows_.push_back(Row{host, port, fingerprint, key_type});
  return true;
}

bool InMemoryKnownHosts::contains(const std::string& host, std::uint16_t port, const std::string& fingerprint) {
  if (poisoned_) return false;
  std::lock_guard lock(mutex_);
  for (const auto& r : rows_) {
    if (r.host == host && r.port == port && r.fingerprint == fingerprint) return true;
  }
  return false;
}

void InMemoryKnownHosts::add(Row row) {
  std::lock_guard lock(mutex_);
  rows_.push_back(std::move(row));
}

std::vector<InMemoryKnownHosts::Row> InMemoryKnownHosts::rows() {
  std::lock_guard lock(mutex_);
  return rows_;
}

asio::awaitable<bool> verify_host_key(SessionHandler& h, const HostKey& key) {
  App& app = *h.app;
  const std::string fingerprint = host_key_fingerprint(key);
  const std::string& key_type = key.type_name;
  auto log = [&](std::string_view msg, std::string_view type) { emit_session_event(app, h.session_id, msg, type); };
  log(format_text("Server offered key ({}): {}", key_type, fingerprint), "info");

  KnownHostsLookup found;
  if (h.known_hosts) found = h.known_hosts->lookup(h.host, h.port);
  if (found.poisoned) {
    log("Host-key DB lock is poisoned — refusing connection. Restart the app.", "error");
    co_return false;
  }
  bool known = false;
  bool changed = false;
  std::vector<std::string> prior;
  std::vector<std::string> replaced{key_type};
  for (const auto& row : found.rows) {
    if (!row.fingerprint) continue;
    if (*row.fingerprint == fingerprint) {
      known = true;
    } else if (same_key_type(row.key_type, key_type)) {
      changed = true;
      prior.push_back(*row.fingerprint);
      if (row.key_type && *row.key_type != key_type && replaced.size() == 1) replaced.push_back(*row.key_type);
    }
  }
  if (known) {
    log("Host fingerprint found in known_hosts database. Verified.", "success");
    h.host_key_outcome->store(kHostKeyAccepted);
    co_return true;
  }
  if (changed) {
    log(kChangedKeyWarning, "error");
  } else {
    log("Host fingerprint is unknown. Waiting for user approval...", "warn");
  }
  Json payload = Json::object();
  payload["fingerprint"] = fingerprint;
  payload["host"] = h.host;
  payload["keyType"] = key_type;
  payload["mismatch"] = changed;
  payload["nonce"] = h.nonce;
  payload["priorFingerprints"] = changed ? Json(prior) : Json::array();
  // A failed emission changes nothing: the wait still runs its full time.
  app.emit_json_noexcept(format_text("fingerprint-prompt-{}", h.session_id), payload);

  if (!h.pending_answer) co_return false;
  OneShotReceiver<bool> answer = std::move(*h.pending_answer);
  h.pending_answer.reset();
  auto verdict = co_await answer.receive_for(h.prompt_limit);
  auto dismiss = [&] {
    app.emit_json_noexcept(format_text("fingerprint-prompt-dismiss-{}", h.session_id), Json::object());
  };
  if (!verdict) {
    log("Host key verification timed out (no response from user within 90 seconds).", "error");
    dismiss();
    h.host_key_outcome->store(kHostKeyPromptTimedOut);
    co_return false;
  }
  if (!*verdict) {
    log("Host key verification aborted.", "error");
    dismiss();
    h.host_key_outcome->store(kHostKeyRejected);
    co_return false;
  }
  if (!**verdict) {
    log("Host key rejected by user.", "error");
    dismiss();
    h.host_key_outcome->store(kHostKeyRejected);
    co_return false;
  }
  if (h.known_hosts) {
    (void)h.known_hosts->save(h.host, h.port, fingerprint, key_type, changed ? replaced : std::vector<std::string>{});
  }
  log(changed ? "New host key accepted. Old entries replaced." : "Host key accepted and saved.", "success");
  h.host_key_outcome->store(kHostKeyAccepted);
  co_return true;
}

bool check_known_host(KnownHostsStore& store, const std::string& host, std::uint16_t port, const HostKey& key) {
  return store.contains(host, port, host_key_fingerprint(key));
}

}  // namespace tessaline::ssh
