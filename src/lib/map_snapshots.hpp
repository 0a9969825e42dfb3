// Copies out of managed maps, taken while the caller holds the map's asynchronous lock. They never
// wait, so the lock stays short; the caller releases it before it locks an entry's own status,
// stops a task or answers a prompt. Elements hold new shared references, so an entry that leaves
// the map meanwhile stays valid until the copy is dropped. None of them filters. The snapshots of
// one subsystem's own maps live in its folder.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/channels.hpp"

namespace tessaline {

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

// (id, shared status handle) of every entry of a map of running tasks. All this needs of an entry
// is a `status` member holding the shared, asynchronously locked status record, so it is a
// template instantiated where the entry type is complete.
template <class Entry>
auto collect_status_handles(const std::map<std::string, std::shared_ptr<Entry>>& m) {
  using Handle = std::decay_t<decltype(std::declval<const Entry&>().status)>;
  std::vector<std::pair<std::string, Handle>> out;
  out.reserve(m.size());
  for (const auto& [id, entry] : m) out.emplace_back(id, entry->status);
  return out;
}

}  // namespace tessaline
