// The registry of managed states: at most one shared value per type, registered at start-up and
// never replaced or removed. Command handlers ask it for the states they need.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>

namespace tessaline {

// Each managed type names itself for the registry's fault texts:
//   static constexpr const char* kStateName = "tessaline_lib::DbState";
template <class T>
concept NamedState = requires {
  { T::kStateName } -> std::convertible_to<const char*>;
};

[[noreturn]] void fatal(const std::string& message);

class StateRegistry {
 public:
  // Registers `value`; a second registration of the same type is a fatal fault.
  template <NamedState T>
  void manage(std::shared_ptr<T> value) {
    if (!try_manage(std::move(value))) {
      fatal(std::string("state for type '") + T::kStateName + "' is already being managed");
    }
  }

  // Registers `value` unless the type already has one; returns whether it was registered.
  template <NamedState T>
  bool try_manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }

  // Lookup that must succeed in a correctly started process.
  template <NamedState T>
  std::shared_ptr<T> get() const {
    auto v = find<T>();
    if (!v) fatal(std::string("state() called before manage() for ") + T::kStateName);
    return v;
  }

  // Lookup for a command: the error text names the argument key and the command.
  template <NamedState T>
  std::expected<std::shared_ptr<T>, std::string> for_command(std::string_view key, std::string_view command) const {
    auto v = find<T>();
    if (!v) {
      return std::unexpected("state not managed for field `" + std::string(key) + "` on command `" +
                             std::string(command) + "`. You must call `.manage()` before using this command");
    }
    return v;
  }

  template <NamedState T>
  std::shared_ptr<T> find() const {
    std::shared_lock lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  std::size_t size() const {
    std::shared_lock lock(mutex_);
    return states_.size();
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tessaline
