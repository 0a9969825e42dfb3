// The reading rules every record follows, written once over the reader calls that both
// JsonTextReader (stored text, with positions) and JsonValueCursor (parsed arguments) provide:
// an object with named members or an array of the field values in field order, required fields,
// defaults and the first-fault texts.
//
// A record type takes part by specialising RecordRules<T> with its names, its field names in
// declared order, which of them are required, and the record's members in the same order; each
// field is read by its member's type rule. A default-constructed record holds every default. The
// specialisations live with the records, in the subsystem that fills them.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/json_reader.hpp"

namespace tessaline {

template <class T>
struct RecordRules;

// Reads the field at `index` into its member of `record`.
template <class C, class T, class... M>
bool read_member(C& c, T& record, std::size_t index, const std::tuple<M...>& members) {
  return std::apply(
      [&](auto... member) {
        std::size_t k = 0;
        bool ok = false;
        ((k++ == index ? (ok = read_typed(c, record.*member), true) : false) || ...);
        return ok;
      },
      members);
}

// The next value's description, for failure texts; a container is not consumed.
template <class C>
bool read_found_value(C& c, Json& found) {
  JsonKind kind;
  if (!c.peek_kind(kind)) return false;
  if (kind == JsonKind::kArray) {
    found = Json::array();
    return true;
  }
  if (kind == JsonKind::kObject) {
    found = Json::object();
    return true;
  }
  return c.read_scalar(found);
}

// Text, boolean, integers and optional text.
template <class C, class T>
bool read_typed(C& c, T& out) {
  Json found;
  if (!read_found_value(c, found)) return false;
  std::string error;
  if (!convert_json(found, out, error)) return c.fail(error);
  return true;
}

template <class C>
bool read_typed(C& c, std::vector<std::string>& out) {
  JsonKind kind;
  if (!c.peek_kind(kind)) return false;
  if (kind != JsonKind::kArray) {
    Json found;
    if (!read_found_value(c, found)) return false;
    return c.fail(invalid_type(found, "a sequence"));
  }
  std::vector<std::string> list;
  bool more = true;
  if (!c.begin_array()) return false;
  while (c.next_element(more) && more) {
    std::string s;
    if (!read_typed(c, s)) return false;
    list.push_back(std::move(s));
  }
  if (c.failed()) return false;
  out = std::move(list);
  return true;
}

template <class T, class C>
bool read_record_list(C& c, std::vector<T>& out);

// A member that is a list of records (a reply's list of rows).
template <class C, class T>
requires requires { RecordRules<T>::kFields; }
bool read_typed(C& c, std::vector<T>& out) { return read_record_list(c, out); }

template <class T, class C>
bool read_record(C& c, T& out) {
  using Rules = RecordRules<T>;
  constexpr std::size_t n = Rules::kFields.size();
  JsonKind kind;
  if (!c.peek_kind(kind)) return false;
  T record{};
  if (kind == JsonKind::kObject) {
    std::bitset<n> seen;
    bool more = true;
    std::string key;
    if (!c.begin_object()) return false;
    while (c.next_key(more, key) && more) {
      std::size_t i = Rules::field_index(key);
      if (i >= n) {
        if (!c.skip_value()) return false;
        continue;
      }
      if (seen[i]) return c.fail("duplicate field `" + std::string(Rules::kFields[i]) + "`");
      if (!read_member(c, record, i, Rules::kMembers)) return false;
      seen[i] = true;
    }
    if (c.failed()) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!seen[i] && Rules::kRequired[i]) return c.fail("missing field `" + std::string(Rules::kFields[i]) + "`");
    }
  } else if (kind == JsonKind::kArray) {
    bool open = true;
    if (!c.begin_array()) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (open && !c.next_element(open)) return false;
      if (open) {
        if (!read_member(c, record, i, Rules::kMembers)) return false;
      } else if (Rules::kRequired[i]) {
        return c.fail(invalid_length(i, Rules::kArrayName));
      }
    }
    if (open && !c.end_fixed_array()) return false;
  } else {
    Json found;
    if (!c.read_scalar(found)) return false;
    return c.fail(invalid_type(found, Rules::kName));
  }
  out = std::move(record);
  return true;
}

template <class T, class C>
bool read_record_list(C& c, std::vector<T>& out) {
  JsonKind kind;
  if (!c.peek_kind(kind)) return false;
  if (kind != JsonKind::kArray) {
    Json found;
    if (!read_found_value(c, found)) return false;
    return c.fail(invalid_type(found, "a sequence"));
  }
  std::vector<T> list;
  bool more = true;
  if (!c.begin_array()) return false;
  while (c.next_element(more) && more) {
    T item;
    if (!read_record(c, item)) return false;
    list.push_back(std::move(item));
  }
  if (c.failed()) return false;
  out = std::move(list);
  return true;
}

// A list of free values, each taken as it stands.
template <class C>
bool read_value_list(C& c, std::vector<Json>& out) {
  JsonKind kind;
  if (!c.peek_kind(kind)) return false;
  if (kind != JsonKind::kArray) {
    Json found;
    if (!read_found_value(c, found)) return false;
    return c.fail(invalid_type(found, "a sequence"));
  }
  std::vector<Json> list;
  bool more = true;
  if (!c.begin_array()) return false;
  while (c.next_element(more) && more) {
    Json v;
    if (!c.read_value(v)) return false;
    list.push_back(std::move(v));
  }
  if (c.failed()) return false;
  out = std::move(list);
  return true;
}

// ---- field lookups ------------------------------------------------------------------

// Exact, case-sensitive matches; n (one past the last field) for any other name.
template <std::size_t N>
constexpr std::size_t exact_field_index(const std::array<std::string_view, N>& fields, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i] == name) return i;
  }
  return N;
}

}  // namespace tessaline
