// The hooks through which a lower subsystem starts work of a higher one: the lower one declares
// a struct of callables and calls through a slot; the composition root installs the struct once
// at start-up. Readers get a copy, so a call never runs under the slot's lock.
#pragma once

#include <mutex>
#include <utility>

namespace tessaline {

template <class Hooks>
class HookSlot {
 public:
  void install(Hooks hooks) {
    std::lock_guard lock(mutex_);
    hooks_ = std::move(hooks);
  }
  Hooks get() const {
    std::lock_guard lock(mutex_);
    return hooks_;
  }

 private:
  mutable std::mutex mutex_;
  Hooks hooks_;
};

}  // namespace tessaline
