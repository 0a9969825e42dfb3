/*
 * Turns single JSON values into C++ field types and words the failure when a value does not fit.
 * Each convert_json overload checks the stored JSON type first and writes `out` only on success;
 * the integer overloads share one range-checked template. Failure texts are built from
 * describe_json, which names what was found, joined to what was expected. A wrong JSON type gives
 * "invalid type", an integer outside the target's range "invalid value".
 */
#include "lib/json_types.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace tessaline {

namespace {

std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, p);
  // Whole numbers come out of std::to_chars without a point, so 2.0 would read like the integer 2;
  // the suffix keeps them apart. Exponent forms are left alone.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

template <class T>
bool convert_integer(const Json& v, T& out, std::string_view name, std::string& error) {
  // Must come before the next test: is_number_integer is also true for unsigned values, and
  // reading one above the signed maximum as int64 would change it.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      error = invalid_value(v, name);
      return false;
    }
    out = static_cast<T>(u);
    return true;
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    bool fits;
    if constexpr (std::is_unsigned_v<T>) {
      // The sign is tested before the cast, since -1 would turn into the largest 64-bit value.
      fits = i >= 0 && static_cast<std::uint64_t>(i) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    } else {
      fits = i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
             i <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
    }
    if (!fits) {
      error = invalid_value(v, name);
      return false;
    }
    out = static_cast<T>(i);
    return true;
  }
  // Floating-point numbers end here even when whole: 1.0 is refused as "floating point `1.0`".
  error = invalid_type(v, name);
  return false;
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
      // The dump adds quotes and escapes. Invalid UTF-8 is replaced because the default handler
      // would throw while a failure text is being built.
      return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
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

std::string invalid_length(std::size_t len, std::string_view expected) {
  return "invalid length " + std::to_string(len) + ", expected " + std::string(expected);
}

bool convert_json(const Json& v, std::string& out, std::string& error) {
  if (!v.is_string()) {
    error = invalid_type(v, "a string");
    return false;
  }
  out = v.get_ref<const std::string&>();
  return true;
}

bool convert_json(const Json& v, bool& out, std::string& error) {
  if (!v.is_boolean()) {
    error = invalid_type(v, "a boolean");
    return false;
  }
  out = v.get<bool>();
  return true;
}

bool convert_json(const Json& v, std::uint64_t& out, std::string& error) {
  return convert_integer(v, out, "u64", error);
}
bool convert_json(const Json& v, std::uint32_t& out, std::string& error) {
  return convert_integer(v, out, "u32", error);
}
bool convert_json(const Json& v, std::uint16_t& out, std::string& error) {
  return convert_integer(v, out, "u16", error);
}
bool convert_json(const Json& v, std::uint8_t& out, std::string& error) { return convert_integer(v, out, "u8", error); }
bool convert_json(const Json& v, std::int64_t& out, std::string& error) {
  return convert_integer(v, out, "i64", error);
}
bool convert_json(const Json& v, std::int32_t& out, std::string& error) {
  return convert_integer(v, out, "i32", error);
}

// Integers are accepted too, but those beyond 2^53 may be rounded: 9007199254740993 becomes
// 9007199254740992.
bool convert_json(const Json& v, double& out, std::string& error) {
  if (!v.is_number()) {
    error = invalid_type(v, "f64");
    return false;
  }
  out = v.get<double>();
  return true;
}

bool convert_json(const Json& v, std::optional<std::string>& out, std::string& error) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  // Read into a local first, so a failed conversion leaves `out` as it was. An empty string is a
  // value, not none.
  std::string s;
  if (!convert_json(v, s, error)) return false;
  out = std::move(s);
  return true;
}

}  // namespace tessaline
