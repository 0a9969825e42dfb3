// The JSON forms of the records the back end writes: compact, every key present in its fixed
// order, an absent optional value as null (unless a record says otherwise). Each writer appends to
// `out` in one pass. A record type takes part by declaring write_record(std::string&, const T&)
// next to it, in its subsystem's namespace; the templates below find it there.
#pragma once

#include <string>
#include <vector>

#include "lib/json_writer.hpp"

namespace tessaline {

// A plain text as a JSON string (elements of string lists).
void write_record(std::string& out, const std::string& s);

// "[", the elements separated by ",", "]".
template <class T>
void write_record_list(std::string& out, const std::vector<T>& list) {
  out += '[';
  bool first = true;
  for (const auto& item : list) {
    if (!first) out += ',';
    first = false;
    write_record(out, item);
  }
  out += ']';
}

// The list's writer as a value, for JsonObjectWriter::nested.
template <class T>
auto record_list_of(const std::vector<T>& list) {
  return [&list](std::string& out) { write_record_list(out, list); };
}

// The record's JSON text on its own (event payloads, stored columns).
template <class T>
std::string record_json(const T& r) {
  std::string out;
  write_record(out, r);
  return out;
}

}  // namespace tessaline
