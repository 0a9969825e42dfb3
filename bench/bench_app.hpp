// What the terminal benchmarks share: an event sink that keeps the small events and only counts
// terminal output, and the command call through the composition root's table.
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "compose.hpp"
#include "lib/dispatch.hpp"
#include "lib/json_value.hpp"

namespace tessaline::bench {

// Keeps the small events and only counts terminal output, which would not fit in memory.
class CountingEvents final : public EventSink {
 public:
  void emit(std::string_view name, std::string payload) override {
    std::lock_guard lock(mutex_);
    if (name.starts_with("terminal-output-")) {
      // Payload: a JSON string of Base64.
      std::size_t b64 = payload.size() - 2;
      std::size_t pad = payload.ends_with("==\"") ? 2 : payload.ends_with("=\"") ? 1 : 0;
      bytes_[std::string(name.substr(16))] += b64 / 4 * 3 - pad;
      if (keep_output_) last_output_ = payload.substr(1, payload.size() - 2);
      ++outputs_;
    } else {
      events_.emplace_back(std::string(name), std::move(payload));
    }
    cv_.notify_all();
  }
  // Waits for the nth event of that name; returns its payload.
  std::optional<std::string> wait(const std::string& name, std::size_t nth, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    cv_.wait_for(lock, limit, [&] {
      std::size_t seen = 0;
      for (const auto& [n, p] : events_) {
        if (n == name && seen++ == nth) {
          found = p;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::uint64_t bytes(const std::string& terminal) {
    std::lock_guard lock(mutex_);
    return bytes_[terminal];
  }
  std::uint64_t outputs() {
    std::lock_guard lock(mutex_);
    return outputs_;
  }
  // Waits until the terminal's byte count passes `than`.
  bool wait_more(const std::string& terminal, std::uint64_t than, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return bytes_[terminal] > than; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::map<std::string, std::uint64_t> bytes_;
  std::uint64_t outputs_ = 0;
  bool keep_output_ = false;
  std::string last_output_;
};

inline CommandResult call(App& app, const std::string& name, Json args) {
  auto done = std::make_shared<std::promise<CommandResult>>();
  auto fut = done->get_future();
  dispatch_command(app, command_table(), name, Args(name, std::move(args)),
                   [done](CommandResult r) { done->set_value(std::move(r)); });
  return fut.get();
}

inline Json bytes_arg(const std::string& s) { return Json(std::vector<std::uint8_t>(s.begin(), s.end())); }

}  // namespace tessaline::bench
