// Copies out of the connection registry's maps (see lib/map_snapshots.hpp for the rules they
// follow): the pending prompts of the host-key and keyboard-interactive questions, and the status
// handles and forwarding specs of the running tunnels.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/map_snapshots.hpp"
#include "ssh_manager/ssh_records.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::ssh {

inline std::vector<std::shared_ptr<OneShotSender<bool>>> drain_host_key_waiters(
    std::map<std::string, std::shared_ptr<OneShotSender<bool>>>& fingerprint_prompts) {
  return drain_waiters(fingerprint_prompts);
}

inline std::vector<std::shared_ptr<OneShotSender<KbiAnswer>>> drain_kbi_waiters(
    std::map<std::string, std::shared_ptr<OneShotSender<KbiAnswer>>>& kbi_prompts) {
  return drain_waiters(kbi_prompts);
}

// (id, shared status handle) of every running tunnel. The running-tunnel record belongs to the
// tunnel subsystem, so this is a template instantiated where the type is complete.
template <class Entry>
auto collect_tunnel_handles(const std::map<std::string, std::shared_ptr<Entry>>& tunnels) {
  return collect_status_handles(tunnels);
}

// The kind, local and remote texts of each running tunnel's forward with its status handle. Needs a
// `spec` member (TunnelSpec) besides `status`.
template <class Handle>
struct TunnelSpecSnapshot {
  std::string kind;
  std::string local;
  std::string remote;
  Handle status;
};

template <class Entry>
auto collect_tunnel_specs(const std::map<std::string, std::shared_ptr<Entry>>& tunnels) {
  using Handle = std::decay_t<decltype(std::declval<const Entry&>().status)>;
  std::vector<TunnelSpecSnapshot<Handle>> out;
  out.reserve(tunnels.size());
  for (const auto& [id, entry] : tunnels) {
    const TunnelSpec& spec = entry->spec;
    out.push_back(TunnelSpecSnapshot<Handle>{spec.type, spec.local, spec.remote, entry->status});
  }
  return out;
}

}  // namespace tessaline::ssh
