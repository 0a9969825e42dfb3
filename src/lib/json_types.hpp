// The type rules shared by every reader of JSON values: how a found value is named in failure
// texts and how one scalar converts to a field's type. Kept free of std::expected so the JSON
// reader and the record rules also build with the fuzzing compiler.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline {

using Json = nlohmann::json;

// How a found value is named in "invalid type" and "invalid value" texts.
std::string describe_json(const Json& v);
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);
// "invalid length {len}, expected {expected}"
std::string invalid_length(std::size_t len, std::string_view expected);

// Converts one value by its type rule. On failure sets `error` to the rule's text and returns false.
bool convert_json(const Json& v, std::string& out, std::string& error);
bool convert_json(const Json& v, bool& out, std::string& error);
bool convert_json(const Json& v, std::uint64_t& out, std::string& error);
bool convert_json(const Json& v, std::uint32_t& out, std::string& error);
bool convert_json(const Json& v, std::uint16_t& out, std::string& error);
bool convert_json(const Json& v, std::uint8_t& out, std::string& error);
bool convert_json(const Json& v, std::int64_t& out, std::string& error);
bool convert_json(const Json& v, std::int32_t& out, std::string& error);
bool convert_json(const Json& v, double& out, std::string& error);
// Null is none.
bool convert_json(const Json& v, std::optional<std::string>& out, std::string& error);

}  // namespace tessaline
