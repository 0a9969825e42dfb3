#include "lib/json_value.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace tessaline {

namespace {

std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, p);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + format_float(v.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + encode_json(v);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_json(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + describe_json(found) + ", expected " + std::string(expected);
}

Result<std::string> read_json(const Json& v, std::type_identity<std::string>) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> read_json(const Json& v, std::type_identity<bool>) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

namespace {

template <class T>
Result<T> read_integer(const Json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::unexpected(invalid_value(v, name));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0) return std::unexpected(invalid_value(v, name));
      if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(v, name));
    } else {
      if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(v, name));
    }
    return static_cast<T>(i);
  }
  return std::unexpected(invalid_type(v, name));
}

}  // namespace

Result<std::uint64_t> read_json(const Json& v, std::type_identity<std::uint64_t>) {
  return read_integer<std::uint64_t>(v, "u64");
}
Result<std::uint32_t> read_json(const Json& v, std::type_identity<std::uint32_t>) {
  return read_integer<std::uint32_t>(v, "u32");
}
Result<std::uint16_t> read_json(const Json& v, std::type_identity<std::uint16_t>) {
  return read_integer<std::uint16_t>(v, "u16");
}
Result<std::int64_t> read_json(const Json& v, std::type_identity<std::int64_t>) {
  return read_integer<std::int64_t>(v, "i64");
}
Result<std::int32_t> read_json(const Json& v, std::type_identity<std::int32_t>) {
  return read_integer<std::int32_t>(v, "i32");
}

Result<double> read_json(const Json& v, std::type_identity<double>) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}

Result<Json> read_json(const Json& v, std::type_identity<Json>) { return v; }

Result<std::vector<std::uint8_t>> read_json(const Json& v, std::type_identity<std::vector<std::uint8_t>>) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto r = read_integer<std::uint8_t>(e, "u8");
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(*r);
  }
  return out;
}

std::string encode_json(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace tessaline
