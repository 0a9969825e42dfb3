// "{}" placeholders filled in order, for the fixed message templates of this subsystem (the
// compiler's standard library has no std::format yet).
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace tessaline::ssh {

namespace detail {

inline void append_arg(std::string& out, std::string_view v) { out += v; }
inline void append_arg(std::string& out, const std::string& v) { out += v; }
inline void append_arg(std::string& out, const char* v) { out += v; }
inline void append_arg(std::string& out, bool v) { out += v ? "true" : "false"; }
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) void append_arg(std::string& out, T v) {
  out += std::to_string(v);
}

inline void format_rest(std::string& out, std::string_view pattern) { out += pattern; }

template <class A, class... Rest>
void format_rest(std::string& out, std::string_view pattern, const A& a, const Rest&... rest) {
  auto pos = pattern.find("{}");
  if (pos == std::string_view::npos) {
    out += pattern;
    return;
  }
  out += pattern.substr(0, pos);
  append_arg(out, a);
  format_rest(out, pattern.substr(pos + 2), rest...);
}

}  // namespace detail

template <class... Args>
std::string format_text(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  detail::format_rest(out, pattern, args...);
  return out;
}

// A time limit as the messages state it: "15 seconds" when it is whole seconds, otherwise
// "300 milliseconds" (only shortened limits, as tests inject them, are not whole seconds).
inline std::string limit_text(std::chrono::steady_clock::duration limit) {
  using namespace std::chrono;
  auto counted = [](std::int64_t n, std::string_view one, std::string_view many) {
    return format_text("{} {}", n, n == 1 ? one : many);
  };
  if (limit % seconds(1) == steady_clock::duration::zero())
    return counted(duration_cast<seconds>(limit).count(), "second", "seconds");
  return counted(duration_cast<milliseconds>(limit).count(), "millisecond", "milliseconds");
}

}  // namespace tessaline::ssh
