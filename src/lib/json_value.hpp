// Reading typed values out of parsed JSON with the fixed failure texts the interface shows,
// e.g. "invalid type: string \"x\", expected a boolean" or "invalid value: integer `-1`, expected u64".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/json_types.hpp"

namespace tessaline {

template <class T>
using Result = std::expected<T, std::string>;

// Readers for one value. Records add their own overloads of read_json(const Json&, std::type_identity<T>).
Result<std::string> read_json(const Json& v, std::type_identity<std::string>);
Result<bool> read_json(const Json& v, std::type_identity<bool>);
Result<std::uint64_t> read_json(const Json& v, std::type_identity<std::uint64_t>);
Result<std::uint32_t> read_json(const Json& v, std::type_identity<std::uint32_t>);
Result<std::uint16_t> read_json(const Json& v, std::type_identity<std::uint16_t>);
Result<std::int64_t> read_json(const Json& v, std::type_identity<std::int64_t>);
Result<std::int32_t> read_json(const Json& v, std::type_identity<std::int32_t>);
Result<double> read_json(const Json& v, std::type_identity<double>);
Result<Json> read_json(const Json& v, std::type_identity<Json>);
// A list of bytes: a JSON array of integers 0..255.
Result<std::vector<std::uint8_t>> read_json(const Json& v, std::type_identity<std::vector<std::uint8_t>>);

template <class T>
Result<std::optional<T>> read_json(const Json& v, std::type_identity<std::optional<T>>) {
  if (v.is_null()) return std::optional<T>{};
  auto r = read_json(v, std::type_identity<T>{});
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<T>(std::move(*r));
}

template <class T>
requires(!std::is_same_v<T, std::uint8_t>) Result<std::vector<T>> read_json(const Json& v,
                                                                            std::type_identity<std::vector<T>>) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto r = read_json(e, std::type_identity<T>{});
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

template <class T>
Result<T> read_as(const Json& v) {
  return read_json(v, std::type_identity<T>{});
}

// Encodes a value compactly; text that is not valid UTF-8 is written with U+FFFD in its place.
std::string encode_json(const Json& v);

}  // namespace tessaline
