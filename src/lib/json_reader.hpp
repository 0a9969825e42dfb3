// Our own pull reader for JSON text. Stored columns and reply bodies are read with it because
// their failures must name a position ("... at line 2 column 7"), repeated member names must be
// noticed, members must be visited in the order they stand, and nesting is capped so that a
// crafted text cannot exhaust the stack (also inside members the caller skips).
//
// The reader keeps its first failure: every call returns false once something went wrong, and
// error() holds the message with its position. Record rules use the same calls through
// JsonValueCursor for values that are already parsed, so one rule set serves both.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_depth.hpp"
#include "lib/json_types.hpp"

namespace tessaline {

enum class JsonKind { kScalar, kArray, kObject };

class JsonTextReader {
 public:
  // Arrays and objects may nest this deep, the outermost counting as level 1.
  static constexpr std::size_t kMaxDepth = kMaxJsonDepth;

  explicit JsonTextReader(std::string_view text) : text_(text) {}

  // The kind of the next value, without consuming it.
  bool peek_kind(JsonKind& kind);
  // Reads null, a boolean, a number or a string.
  bool read_scalar(Json& out);
  // Arrays: begin_array, then next_element before each element until `more` is false.
  bool begin_array();
  bool next_element(bool& more);
  // For a fixed-length array form: after its last wanted element the array must end here.
  bool end_fixed_array();
  // Objects: begin_object, then next_key (which also consumes the ":") until `more` is false.
  bool begin_object();
  bool next_key(bool& more, std::string& key);
  // Checks and drops one value.
  bool skip_value();
  // Reads one value of any shape; object members are kept by name in byte order, the last of
  // repeated names winning.
  bool read_value(Json& out);
  // Only whitespace may follow the value.
  bool finish();

  // Records `message` at the current position; always returns false.
  bool fail(std::string_view message);
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  // Line (from 1) and column (bytes consumed on that line) of a byte offset.
  static std::pair<std::size_t, std::size_t> position_of(std::string_view text, std::size_t offset);

 private:
  struct Frame {
    bool array;
    bool first;
  };

  void skip_whitespace();
  bool at_end() const { return pos_ >= text_.size(); }
  char peek_char() const { return text_[pos_]; }
  // Consumes the offending byte first, so the position names it.
  bool fail_at_char(std::string_view message);
  bool open_container(bool array);
  void close_container();
  bool member_comma(char close, const char* expected);
  bool read_literal(std::string_view word, Json value, Json& out);
  bool read_number(Json& out);
  bool read_string(std::string& out);
  bool read_hex4(unsigned& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Frame> frames_;
  std::string error_;
};

// The same calls over a value that is already parsed (command arguments). Object members come in
// byte order of their names; failures carry no position. The nesting cap holds here too: a value
// built in the program may not have come through a depth check.
class JsonValueCursor {
 public:
  explicit JsonValueCursor(const Json& root) : current_(&root) {}

  bool peek_kind(JsonKind& kind);
  bool read_scalar(Json& out);
  bool begin_array();
  bool next_element(bool& more);
  bool end_fixed_array();
  bool begin_object();
  bool next_key(bool& more, std::string& key);
  bool skip_value() { return !failed(); }
  bool read_value(Json& out);
  bool finish() { return !failed(); }

  bool fail(std::string_view message);
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    const Json* container;
    std::size_t index;
    Json::const_iterator it;
  };

  const Json* current_;
  std::vector<Frame> frames_;
  std::string error_;
};

}  // namespace tessaline
