// The registry of everything that belongs to live SSH connections. Its maps each sit behind their
// own asynchronous lock; values are shared handles, cloned out before use. A session's SFTP client
// and its tunnels, running and listed, are kept by the file manager and the tunnel subsystem in
// states of their own; the session code reaches them only through the hooks of
// session_dependents.hpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/channels.hpp"
#include "lib/runtime.hpp"
#include "ssh_manager/attempt_stops.hpp"
#include "ssh_manager/ssh_records.hpp"

namespace tessaline::ssh {

class SshConnection;         // one authenticated connection and its owner thread
struct RemoteForwardTarget;  // the tunnel subsystem's record of one remote forward's local target

// A keyboard-interactive answer: the texts, or none when the user cancelled.
using KbiAnswer = std::optional<std::vector<std::string>>;
using TerminalInput = std::vector<std::uint8_t>;
struct TerminalSize {
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
};

template <class V>
using SharedMap = Shared<std::map<std::string, V>>;

// A session's remote-forward targets by remote port. A connect stores a new, empty table for the
// session and hands the same table to the connection's handler; the tunnel runner fills it when
// the server accepts a remote forward.
struct ForwardTargets {
  explicit ForwardTargets(asio::any_io_executor ex) : targets(ex) {}
  AsyncLocked<std::map<std::uint32_t, std::shared_ptr<RemoteForwardTarget>>> targets;
};

inline constexpr std::size_t kTerminalInputQueue = 32;

struct SshState {
  static constexpr const char* kStateName = "tessaline_lib::ssh_manager::SshState";

  explicit SshState(asio::any_io_executor ex);

  SharedMap<std::shared_ptr<OneShotSender<bool>>> fingerprint_prompts;
  SharedMap<std::shared_ptr<OneShotSender<KbiAnswer>>> kbi_prompts;
  SharedMap<std::shared_ptr<SshConnection>> sessions;
  SharedMap<std::shared_ptr<SshConnection>> jump_handles;
  SharedMap<std::shared_ptr<Channel<TerminalInput>>> terminal_inputs;
  SharedMap<std::shared_ptr<Channel<TerminalSize>>> terminal_resizers;
  SharedMap<std::shared_ptr<ForwardTargets>> forwarded_targets;
  SharedMap<std::shared_ptr<std::atomic<bool>>> transfer_cancels;
  SharedMap<std::uint64_t> session_generations;
  // Attempts still connecting, stopped by a raise of their id's generation.
  AttemptStops attempt_stops;
};

// Keeps the writes of each terminal in the order they arrived. Each write takes a ticket when its
// command arrives (on the dispatching thread, before its task starts) and queues its bytes only
// when the writes before it have queued theirs; tasks themselves may start in any order. A managed state: the
// composition root registers it with the others; the terminal commands use it.
class TerminalWriteOrder {
 public:
  static constexpr const char* kStateName = "tessaline_lib::ssh_manager::TerminalWriteOrder";

  std::uint64_t take_ticket(const std::string& terminal_id);
  asio::awaitable<void> wait_turn(const std::string& terminal_id, std::uint64_t ticket);
  void finish_turn(const std::string& terminal_id, std::uint64_t ticket);

 private:
  struct Line {
    std::uint64_t next = 0;
    std::uint64_t serving = 0;
    std::map<std::uint64_t, std::shared_ptr<Channel<bool>>> waiting;
  };
  std::mutex mutex_;
  std::map<std::string, Line> lines_;
};

// Removes every key that begins with `prefix`; returns how many went.
template <class V>
std::size_t erase_prefix(std::map<std::string, V>& m, std::string_view prefix) {
  std::size_t n = 0;
  for (auto it = m.lower_bound(std::string(prefix)); it != m.end() && it->first.starts_with(prefix);) {
    it = m.erase(it);
    ++n;
  }
  return n;
}

// The map's lock, taken at once when it is free: awaiting a free lock still goes through the
// runtime's queue, which wakes another runtime thread for nothing, and a watchdog reads two maps
// on every tick of every session. A held lock is waited for in turn as with lock().
template <class V>
asio::awaitable<typename AsyncLocked<std::map<std::string, V>>::Access> lock_now_or_wait(SharedMap<V>& map) {
  if (auto access = map->try_lock()) co_return std::move(*access);
  co_return co_await map->lock();
}

// Short steps on one registry map, each under the map's lock alone. A value that leaves the map is
// released only after the lock, so whatever its end sets off (a connection closing, a reader
// ending) never runs while the map is held.
template <class V>
asio::awaitable<std::optional<V>> map_get(SharedMap<V>& map, const std::string& key) {
  auto m = co_await map->lock();
  auto it = m->find(key);
  if (it == m->end()) co_return std::nullopt;
  co_return std::optional<V>(it->second);
}

template <class V>
asio::awaitable<bool> map_contains(SharedMap<V>& map, const std::string& key) {
  auto m = co_await map->lock();
  co_return m->contains(key);
}

// Stores `value` under `key`; a value it replaces is released after the lock.
template <class V>
asio::awaitable<void> map_put(SharedMap<V>& map, const std::string& key, V value) {
  V old{};
  {
    auto m = co_await map->lock();
    auto& slot = (*m)[key];
    old = std::move(slot);
    slot = std::move(value);
  }
}

// Removes the key's entry; true when there was one.
template <class V>
asio::awaitable<bool> map_erase(SharedMap<V>& map, const std::string& key) {
  std::optional<V> dropped;
  {
    auto m = co_await map->lock();
    auto it = m->find(key);
    if (it == m->end()) co_return false;
    dropped = std::move(it->second);
    m->erase(it);
  }
  co_return true;
}

// Removes the key's entry and hands its value back (none when there was no entry), for the caller
// to release or act on unlocked.
template <class V>
asio::awaitable<std::optional<V>> map_take(SharedMap<V>& map, const std::string& key) {
  auto m = co_await map->lock();
  auto it = m->find(key);
  if (it == m->end()) co_return std::nullopt;
  std::optional<V> taken(std::move(it->second));
  m->erase(it);
  co_return taken;
}

// Removes every entry whose key begins with `prefix`.
template <class V>
asio::awaitable<void> map_erase_prefix(SharedMap<V>& map, const std::string& prefix) {
  std::map<std::string, V> dropped;
  {
    auto m = co_await map->lock();
    for (auto it = m->lower_bound(prefix); it != m->end() && it->first.starts_with(prefix);) {
      dropped.insert(m->extract(it++));
    }
  }
}

// Empties the map and hands back what it held, for the caller to release or answer unlocked.
template <class V>
asio::awaitable<std::map<std::string, V>> map_take_all(SharedMap<V>& map) {
  std::map<std::string, V> taken;
  {
    auto m = co_await map->lock();
    taken.swap(*m);
  }
  co_return taken;
}

// Every key of the map, in its order.
template <class V>
asio::awaitable<std::vector<std::string>> map_keys(SharedMap<V>& map) {
  auto m = co_await map->lock();
  std::vector<std::string> keys;
  keys.reserve(m->size());
  for (const auto& kv : *m) keys.push_back(kv.first);
  co_return keys;
}

// Raises the generation of `id` (1 when it had none), stops the id's attempts still connecting
// under an older one, and returns the new value.
asio::awaitable<std::uint64_t> bump_generation(SshState& s, const std::string& id);
// The generation of `id`, 0 when it has none.
asio::awaitable<std::uint64_t> current_generation(SshState& s, const std::string& id);

}  // namespace tessaline::ssh
