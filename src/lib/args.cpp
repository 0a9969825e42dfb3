/*
 * Looks up argument members and builds the refusal texts; the getters in the header put either
 * detail text inside invalid().
 */
#include "lib/args.hpp"

namespace tessaline {

const Json* Args::find(std::string_view key) const {
  // A payload that is not an object has no members: get() reports the key missing, get_opt()
  // yields none.
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(key);
  if (it == value_.end()) return nullptr;
  return &*it;
}

std::string Args::invalid(std::string_view key, std::string_view detail) const {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command_;
  s += "`: ";
  s += detail;
  return s;
}

std::string Args::missing_detail(std::string_view key) const {
  return "command " + command_ + " missing required key " + std::string(key);
}

std::string Args::bytes_detail(std::string_view key) const {
  return "command " + command_ + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

}  // namespace tessaline
