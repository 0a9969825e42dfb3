// Readers over the record rules (lib/record_rules.hpp): from parsed command arguments and from
// stored text (profile columns, service reply bodies). A reader gives the whole value or one failure
// text, never part of a record; failures of text readers carry their position. Each subsystem's
// readers of its own records are built from the templates below.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/json_reader.hpp"
#include "lib/json_value.hpp"
#include "lib/record_rules.hpp"

namespace tessaline {

// A parsed value read by T's record rules.
template <class T>
Result<T> record_from_value(const Json& v) {
  JsonValueCursor c(v);
  T out;
  if (!read_record(c, out)) return std::unexpected(c.error());
  return out;
}

template <class T>
Result<std::vector<T>> record_list_from_value(const Json& v) {
  JsonValueCursor c(v);
  std::vector<T> out;
  if (!read_record_list(c, out)) return std::unexpected(c.error());
  return out;
}

// Runs `read` over the whole text and insists that nothing but whitespace follows.
template <class T, class F>
Result<T> read_whole_text(std::string_view text, F read) {
  JsonTextReader r(text);
  T out{};
  if (!read(r, out) || !r.finish()) return std::unexpected(r.error());
  return out;
}

// Stored and received text read by T's record rules: exactly one JSON value, whitespace around it
// allowed.
template <class T>
Result<T> record_from_text(std::string_view text) {
  return read_whole_text<T>(text, [](JsonTextReader& r, T& out) { return read_record(r, out); });
}

template <class T>
Result<std::vector<T>> record_list_from_text(std::string_view text) {
  return read_whole_text<std::vector<T>>(
      text, [](JsonTextReader& r, std::vector<T>& out) { return read_record_list(r, out); });
}

// Stored and received text: exactly one JSON value, whitespace around it allowed.
Result<std::vector<std::string>> parse_string_list(std::string_view text);
// Any JSON values; objects keep their members by name in byte order.
Result<std::vector<Json>> parse_json_array(std::string_view text);
// One JSON value of any shape, with the same limits and failure texts.
Result<Json> parse_json_text(std::string_view text);

}  // namespace tessaline
