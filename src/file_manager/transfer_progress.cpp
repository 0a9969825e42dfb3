/*
 * Names transfers, renders their progress as JSON events and keeps the registry through which
 * another command can stop a running one. Registering puts one shared atomic flag both in the map
 * and in the returned handle. Cancelling finds the flag by id under the map's lock and raises it,
 * and the copy sees it before its next read.
 */
#include "file_manager/transfer_progress.hpp"

#include <vector>

#include "lib/json_writer.hpp"

namespace tessaline::file_manager {

std::string new_transfer_id() {
  static std::atomic<std::uint64_t> sequence{0};
  // The sequence keeps ids distinct within the process even when two transfers start in the same
  // millisecond or the clock is set back.
  std::uint64_t seq = sequence.fetch_add(1);
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return std::to_string(ms) + "-" + std::to_string(seq);
}

std::string transfer_file_name(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the end so that the last component is closed like the others: "/a/b.txt/"
  // yields "a" and "b.txt".
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      auto part = path.substr(start, i - start);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = i + 1;
    }
  }
  if (parts.empty()) return "file";
  auto last = parts.back();
  // A drive prefix alone ("C:") names no file either.
  if (last == ".." || (parts.size() == 1 && last.size() == 2 && last[1] == ':')) return "file";
  return std::string(last);
}

std::string transfer_progress_json(const TransferEvents& t, std::uint64_t bytes, std::string_view status,
                                   const std::optional<std::string>& error) {
  std::string out;
  JsonObjectWriter(out)
      .uint("bytes", bytes)
      .opt_str("error", error)
      .str("id", t.id)
      .str("kind", t.kind)
      .str("name", t.name)
      .str("status", status)
      .uint("total", t.total)
      .end();
  return out;
}

void TransferEvents::emit(std::uint64_t bytes, std::string_view status, std::optional<std::string> error) const {
  app->emit_noexcept(event_name, transfer_progress_json(*this, bytes, status, error));
}

TransferCancelGuard::~TransferCancelGuard() {
  // Declared outside the lock's scope, so the flag's reference is released after the map is
  // unlocked.
  std::shared_ptr<std::atomic<bool>> dropped;
  if (auto m = map_->try_lock()) {
    // Erases by id without comparing flags, so two live transfers must not share an id.
    auto it = (*m)->find(id_);
    if (it != (*m)->end()) {
      dropped = std::move(it->second);
      (*m)->erase(it);
    }
  }
}

asio::awaitable<RegisteredTransfer> register_transfer(ssh::SshState& state, const std::string& id) {
  RegisteredTransfer t;
  t.cancel = std::make_shared<std::atomic<bool>>(false);
  co_await ssh::map_put(state.transfer_cancels, id, t.cancel);
  t.guard = std::make_unique<TransferCancelGuard>(state.transfer_cancels, id);
  co_return t;
}

asio::awaitable<void> cancel_transfer(ssh::SshState& state, const std::string& id) {
  auto m = co_await state.transfer_cancels->lock();
  // Relaxed order is enough because the flag publishes no other data.
  if (auto it = m->find(id); it != m->end() && it->second) it->second->store(true, std::memory_order_relaxed);
}

}  // namespace tessaline::file_manager
