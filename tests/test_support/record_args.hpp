// Command arguments for the record reader tests: the dispatcher's "invalid args" text and a
// record read out of a command's arguments.
#pragma once

#include <string>
#include <string_view>

#include "lib/args.hpp"

namespace tessaline::test {

inline std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

// Reads `args_json` as the command's arguments and the value under `key` as T.
template <class T>
Result<T> arg(std::string_view command, std::string_view key, std::string_view args_json) {
  return Args(std::string(command), Json::parse(args_json)).get<T>(key);
}

}  // namespace tessaline::test
