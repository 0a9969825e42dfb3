// Waiting in tests for the event or state a step stands for, never for a fixed time. Every wait has
// a generous limit only so that a broken build fails instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tessaline::test {

// A count that other threads raise and a test waits on, such as the answers to commands sent
// without waiting for them.
class WaitableCount {
 public:
  void add() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }

  int value() {
    std::lock_guard lock(mutex_);
    return count_;
  }

  // False when `limit` passed before the count reached `target`.
  bool wait_for_at_least(int target, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= target; });
  }

  // Waits until the count has stopped moving: no rise for `quiet` (or `limit` passed); returns the
  // count. For a count that must stay short of a total while something holds it back.
  int wait_until_still(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
      const int seen = count_;
      const bool rose = changed_.wait_for(lock, quiet, [&] { return count_ != seen; });
      if (!rose || std::chrono::steady_clock::now() >= deadline) return count_;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Waits until `holds()` is true for state that announces no event of its own (a map emptied after
// the last event of a task); checks again every few milliseconds. False when `limit` passed first.
inline bool wait_until(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds kRecheck{5};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kRecheck);
  }
  return true;
}

}  // namespace tessaline::test
