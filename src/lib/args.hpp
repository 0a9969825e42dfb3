// Command arguments: a JSON object read by camelCase key, with the fixed "invalid args" texts.
#pragma once

#include <string>
#include <string_view>

#include "lib/json_value.hpp"

namespace tessaline {

class Args {
 public:
  Args() = default;
  Args(std::string command, Json value) : command_(std::move(command)), value_(std::move(value)) {}
  // Arguments that arrived as a raw byte payload instead of a JSON object.
  static Args raw_bytes(std::string command) {
    Args a(std::move(command), Json());
    a.bytes_ = true;
    return a;
  }

  const std::string& command() const { return command_; }
  const Json& value() const { return value_; }
  bool is_bytes() const { return bytes_; }

  // The member under `key`, or nullptr when absent (or the payload is not an object).
  const Json* find(std::string_view key) const;

  // "invalid args `{key}` for command `{command}`: {detail}"
  std::string invalid(std::string_view key, std::string_view detail) const;

  template <class T>
  Result<T> get(std::string_view key) const {
    if (bytes_) return std::unexpected(invalid(key, bytes_detail(key)));
    const Json* v = find(key);
    if (!v) return std::unexpected(invalid(key, missing_detail(key)));
    auto r = read_as<T>(*v);
    if (!r) return std::unexpected(invalid(key, r.error()));
    return r;
  }

  // An optional argument: absent or null is none.
  template <class T>
  Result<std::optional<T>> get_opt(std::string_view key) const {
    if (bytes_) return std::unexpected(invalid(key, bytes_detail(key)));
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = read_as<T>(*v);
    if (!r) return std::unexpected(invalid(key, r.error()));
    return std::optional<T>(std::move(*r));
  }

 private:
  std::string missing_detail(std::string_view key) const;
  std::string bytes_detail(std::string_view key) const;

  std::string command_;
  Json value_;
  bool bytes_ = false;
};

}  // namespace tessaline
