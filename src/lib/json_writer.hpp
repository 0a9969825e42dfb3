// Writing compact JSON straight into a byte buffer, without building a document first: strings
// with the escapes the interface expects (text that is not valid UTF-8 gets U+FFFD in place of
// each bad sequence, so the output is always valid JSON), integers of every width in decimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline {

using u128 = unsigned __int128;

void append_json_string(std::string& out, std::string_view s);
void append_json_uint(std::string& out, std::uint64_t v);
void append_json_int(std::string& out, std::int64_t v);
void append_json_u128(std::string& out, u128 v);
inline void append_json_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

// One object: "{", each member as "key":value separated by ",", then "}" from end().
// The member functions are named by type so a string literal can never turn into a boolean.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  JsonObjectWriter(const JsonObjectWriter&) = delete;
  JsonObjectWriter& operator=(const JsonObjectWriter&) = delete;

  JsonObjectWriter& str(std::string_view key, std::string_view v) {
    append_json_string(this->key(key), v);
    return *this;
  }
  JsonObjectWriter& opt_str(std::string_view key, const std::optional<std::string>& v) {
    if (v) return str(key, *v);
    this->key(key) += "null";
    return *this;
  }
  JsonObjectWriter& boolean(std::string_view key, bool v) {
    append_json_bool(this->key(key), v);
    return *this;
  }
  JsonObjectWriter& uint(std::string_view key, std::uint64_t v) {
    append_json_uint(this->key(key), v);
    return *this;
  }
  JsonObjectWriter& opt_uint(std::string_view key, std::optional<std::uint64_t> v) {
    if (v) return uint(key, *v);
    this->key(key) += "null";
    return *this;
  }
  JsonObjectWriter& integer(std::string_view key, std::int64_t v) {
    append_json_int(this->key(key), v);
    return *this;
  }
  JsonObjectWriter& wide(std::string_view key, u128 v) {
    append_json_u128(this->key(key), v);
    return *this;
  }
  // Writes the key and hands the buffer to `write` for the value (a nested record or list).
  template <class F>
  JsonObjectWriter& nested(std::string_view key, F&& write) {
    write(this->key(key));
    return *this;
  }
  void end() { out_ += '}'; }

 private:
  std::string& key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    append_json_string(out_, k);
    out_ += ':';
    return out_;
  }

  std::string& out_;
  bool first_ = true;
};

}  // namespace tessaline
