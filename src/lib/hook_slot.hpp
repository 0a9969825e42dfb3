// The hooks through which a lower subsystem starts work of a higher one: the lower one declares
// a struct of callables and reads it from the App it is given; the composition root installs the
// struct in each App it builds. Readers get a copy, so a call never runs under a slot's lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace tessaline {

// One struct of hooks, kept alone: for the few knobs that tests turn for the whole process.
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

// The hook structs of one App, one per type. An installed struct replaces the one before; a type
// never installed reads as an empty struct, whose hooks each do nothing.
class HookSlots {
 public:
  template <class Hooks>
  void install(Hooks hooks) {
    auto value = std::make_shared<const Hooks>(std::move(hooks));
    std::lock_guard lock(mutex_);
    slots_[std::type_index(typeid(Hooks))] = std::move(value);
  }

  template <class Hooks>
  Hooks get() const {
    std::shared_ptr<const void> slot;
    {
      std::lock_guard lock(mutex_);
      if (auto it = slots_.find(std::type_index(typeid(Hooks))); it != slots_.end()) slot = it->second;
    }
    if (!slot) return Hooks{};
    return *static_cast<const Hooks*>(slot.get());
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<const void>> slots_;
};

}  // namespace tessaline
