/*
 * Wraps the convert_json rules, which report through a bool and an error string, into calls that
 * return either the value or the failure text. The std::type_identity argument carries no data; it
 * picks the overload, since C++ cannot overload on return type alone. Whole JSON values and byte
 * arrays have rules of their own, and encode_json goes the other way, back to text.
 */
#include "lib/json_value.hpp"

#include "lib/json_depth.hpp"

namespace tessaline {

namespace {

template <class T>
Result<T> convert(const Json& v) {
  T out{};
  std::string error;
  if (!convert_json(v, out, error)) return std::unexpected(std::move(error));
  return out;
}

}  // namespace

Result<std::string> read_json(const Json& v, std::type_identity<std::string>) { return convert<std::string>(v); }
Result<bool> read_json(const Json& v, std::type_identity<bool>) { return convert<bool>(v); }
Result<std::uint64_t> read_json(const Json& v, std::type_identity<std::uint64_t>) { return convert<std::uint64_t>(v); }
Result<std::uint32_t> read_json(const Json& v, std::type_identity<std::uint32_t>) { return convert<std::uint32_t>(v); }
Result<std::uint16_t> read_json(const Json& v, std::type_identity<std::uint16_t>) { return convert<std::uint16_t>(v); }
Result<std::int64_t> read_json(const Json& v, std::type_identity<std::int64_t>) { return convert<std::int64_t>(v); }
Result<std::int32_t> read_json(const Json& v, std::type_identity<std::int32_t>) { return convert<std::int32_t>(v); }
Result<double> read_json(const Json& v, std::type_identity<double>) { return convert<double>(v); }

// Copying recurses once per level: a value too deep for the cap is refused, not copied.
Result<Json> read_json(const Json& v, std::type_identity<Json>) {
  if (!json_depth_within(v)) return std::unexpected(std::string(kRecursionLimitText));
  return v;
}

Result<std::vector<std::uint8_t>> read_json(const Json& v, std::type_identity<std::vector<std::uint8_t>>) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto r = convert<std::uint8_t>(e);
    // The first bad element fails the whole read: [1,256] gives "invalid value: integer `256`,
    // expected u8", without the index.
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(*r);
  }
  return out;
}

// Writes compact text and keeps non-ASCII characters unescaped. Invalid UTF-8 is replaced instead
// of throwing, so such strings do not come back byte for byte.
std::string encode_json(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace tessaline
