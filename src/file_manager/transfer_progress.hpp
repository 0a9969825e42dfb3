// What the four transfer commands share: transfer ids, the progress record and its event, the
// cancel registry with its guard, the 100 ms report clock and saturating byte counts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::file_manager {

// One buffer per transfer; every read fills at most this much.
inline constexpr std::size_t kTransferChunk = 262144;
inline constexpr std::chrono::nanoseconds kProgressInterval{100'000'000};
inline constexpr const char* kCancelled = "cancelled";

// "{ms since the epoch}-{process-wide sequence}".
std::string new_transfer_id();

// The display name of a single-file transfer: the last component of the path ('/' and '\' both
// separate, trailing separators and "." ignored); "file" for none or "..".
std::string transfer_file_name(std::string_view path);

inline std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The fixed fields of one transfer's events.
struct TransferEvents {
  App* app = nullptr;
  std::string event_name;  // "sftp-transfer-" + the session id as received
  std::string id;
  std::string name;
  std::string kind;  // "download" or "upload"
  std::uint64_t total = 0;

  // A new transfer of the session `session_id` with a fresh id.
  static TransferEvents start(App& app, const std::string& session_id, std::string name, std::string kind,
                              std::uint64_t total) {
    return TransferEvents{&app, "sftp-transfer-" + session_id, new_transfer_id(), std::move(name), std::move(kind),
                          total};
  }

  // {bytes, error, id, kind, name, status, total}; a failed emission is ignored.
  void emit(std::uint64_t bytes, std::string_view status, std::optional<std::string> error = std::nullopt) const;
  // A failure after registration: the "error" event with `msg`, which is the answer's text too.
  std::unexpected<std::string> failure(std::uint64_t bytes, std::string msg) const {
    emit(bytes, "error", msg);
    return std::unexpected(std::move(msg));
  }
  // The "cancelled" event and the answer "cancelled".
  std::unexpected<std::string> cancellation(std::uint64_t bytes) const;
};

// The JSON text of one progress record.
std::string transfer_progress_json(const TransferEvents& t, std::uint64_t bytes, std::string_view status,
                                   const std::optional<std::string>& error);

inline std::unexpected<std::string> TransferEvents::cancellation(std::uint64_t bytes) const {
  emit(bytes, "cancelled");
  return std::unexpected(std::string(kCancelled));
}

// Allows one "progress" report per 100 ms of a monotonic clock.
class ProgressClock {
 public:
  ProgressClock() : last_(std::chrono::steady_clock::now()) {}
  bool due() {
    auto now = std::chrono::steady_clock::now();
    if (now - last_ < kProgressInterval) return false;
    last_ = now;
    return true;
  }

 private:
  std::chrono::steady_clock::time_point last_;
};

// The running byte count of one transfer, across all of its files, and its report clock: after
// every written chunk the count grows and, at most once per 100 ms, a "progress" event goes out.
class TransferMeter {
 public:
  explicit TransferMeter(const TransferEvents& events) : events_(events) {}
  TransferMeter(const TransferMeter&) = delete;
  TransferMeter& operator=(const TransferMeter&) = delete;

  std::uint64_t bytes() const { return bytes_; }
  void add(std::size_t n) {
    bytes_ = add_saturating(bytes_, n);
    if (clock_.due()) events_.emit(bytes_, "progress");
  }
  // The stream copy's per-chunk report.
  std::function<void(std::size_t)> on_chunk() {
    return [this](std::size_t n) { add(n); };
  }

 private:
  const TransferEvents& events_;
  std::uint64_t bytes_ = 0;
  ProgressClock clock_;
};

// Removes the transfer's cancel entry when it goes, without waiting for the map's lock: when the
// lock is taken at that instant the entry stays behind, and a later cancel of the id sets a flag
// that nothing reads.
class TransferCancelGuard {
 public:
  TransferCancelGuard(ssh::SharedMap<std::shared_ptr<std::atomic<bool>>> map, std::string id)
      : map_(std::move(map)), id_(std::move(id)) {}
  ~TransferCancelGuard();
  TransferCancelGuard(const TransferCancelGuard&) = delete;
  TransferCancelGuard& operator=(const TransferCancelGuard&) = delete;

 private:
  ssh::SharedMap<std::shared_ptr<std::atomic<bool>>> map_;
  std::string id_;
};

struct RegisteredTransfer {
  std::shared_ptr<std::atomic<bool>> cancel;
  std::unique_ptr<TransferCancelGuard> guard;
  bool cancelled() const { return cancel->load(std::memory_order_relaxed); }
  // The stream copy's look at the flag before every read.
  std::function<bool()> cancel_check() const {
    return [flag = cancel] { return flag->load(std::memory_order_relaxed); };
  }
};

// Enters a fresh cancel flag under `id` (replacing an entry of the same id).
asio::awaitable<RegisteredTransfer> register_transfer(ssh::SshState& state, const std::string& id);

// Raises the flag of a registered transfer; an unknown id changes nothing.
asio::awaitable<void> cancel_transfer(ssh::SshState& state, const std::string& id);

}  // namespace tessaline::file_manager
