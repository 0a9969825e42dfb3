// Copies out of managed maps, taken while the caller holds the map's asynchronous lock. They never
// wait, so the lock stays short; the caller releases it before it locks an entry's own status,
// stops a task or answers a prompt. Elements hold new shared references, so an entry that leaves
// the map meanwhile stays valid until the copy is dropped. None of them filters.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/records.hpp"
#include "mirror/mirror.hpp"
#include "monitor/monitor.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline {

// A new shared reference to every monitored server's entry.
inline std::vector<std::shared_ptr<monitor::MonitorEntry>> collect_monitor_entries(
    const std::map<std::int32_t, std::shared_ptr<monitor::MonitorEntry>>& entries) {
  std::vector<std::shared_ptr<monitor::MonitorEntry>> out;
  out.reserve(entries.size());
  for (const auto& [id, entry] : entries) out.push_back(entry);
  return out;
}

// Every key of a text-keyed map (e.g. the ids of all sessions).
template <class V>
std::vector<std::string> collect_map_keys(const std::map<std::string, V>& m) {
  std::vector<std::string> out;
  out.reserve(m.size());
  for (const auto& kv : m) out.push_back(kv.first);
  return out;
}

// Takes every pending answer sender out of a prompt map, leaving it empty; the caller answers each
// exactly once after releasing the lock.
template <class T>
std::vector<std::shared_ptr<OneShotSender<T>>> drain_waiters(
    std::map<std::string, std::shared_ptr<OneShotSender<T>>>& m) {
  std::vector<std::shared_ptr<OneShotSender<T>>> out;
  out.reserve(m.size());
  for (auto& kv : m) out.push_back(std::move(kv.second));
  m.clear();
  return out;
}

inline std::vector<std::shared_ptr<OneShotSender<bool>>> drain_host_key_waiters(
    std::map<std::string, std::shared_ptr<OneShotSender<bool>>>& fingerprint_prompts) {
  return drain_waiters(fingerprint_prompts);
}

inline std::vector<std::shared_ptr<OneShotSender<ssh::KbiAnswer>>> drain_kbi_waiters(
    std::map<std::string, std::shared_ptr<OneShotSender<ssh::KbiAnswer>>>& kbi_prompts) {
  return drain_waiters(kbi_prompts);
}

// (id, shared status handle) of every running mirror or tunnel. The entry types belong to the
// mirror and tunnel subsystems; all these need of them is a `status` member holding the shared,
// asynchronously locked status record, so they are templates instantiated where those types are
// complete.
template <class Entry>
auto collect_status_handles(const std::map<std::string, std::shared_ptr<Entry>>& m) {
  using Handle = std::decay_t<decltype(std::declval<const Entry&>().status)>;
  std::vector<std::pair<std::string, Handle>> out;
  out.reserve(m.size());
  for (const auto& [id, entry] : m) out.emplace_back(id, entry->status);
  return out;
}

template <class Entry = mirror::ActiveMirror>
auto collect_mirror_handles(const std::map<std::string, std::shared_ptr<Entry>>& mirrors) {
  return collect_status_handles(mirrors);
}

template <class Entry = ssh::RunningTunnel>
auto collect_tunnel_handles(const std::map<std::string, std::shared_ptr<Entry>>& tunnels) {
  return collect_status_handles(tunnels);
}

// The kind, local and remote texts of each running tunnel's spec with its status handle. Needs a
// `spec` member (TunnelSpec) besides `status`.
template <class Handle>
struct TunnelSpecSnapshot {
  std::string kind;
  std::string local;
  std::string remote;
  Handle status;
};

template <class Entry = ssh::RunningTunnel>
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

}  // namespace tessaline
