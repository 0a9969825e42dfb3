/*
 * Hands out JSON one value at a time as the caller asks, from text or from a value already parsed.
 * The text reader moves a byte offset forward and keeps a stack of open containers, whose frames
 * remember whether a comma is due before the next member. A caller opens a container, then
 * alternates next_element or next_key with reading that member until `more` turns false, which
 * also pops the frame; finish comes last. The value cursor answers the same calls by moving a
 * pointer through the parsed tree. In both, a non-empty error string is the failure state.
 */
#include "lib/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "lib/utf8.hpp"

namespace tessaline {

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kRecursionLimit = kRecursionLimitText;
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Writes one code point as one to four bytes, the lead byte carrying the top bits and each later
// byte six more: 0xE9 becomes C3 A9. Surrogates are not checked here; read_string has to reject or
// combine them first.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::pair<std::size_t, std::size_t> JsonTextReader::position_of(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, offset - line_start};
}

bool JsonTextReader::fail(std::string_view message) {
  if (!error_.empty()) return false;  // the first failure is the one reported
  // The line is worked out only now, by rescanning the text up to pos_, so successful reads pay
  // nothing for tracking it. Callers must therefore have pos_ where the message should point
  // before they call.
  auto [line, column] = position_of(text_, pos_);
  error_.reserve(message.size() + 32);
  error_ += message;
  error_ += " at line ";
  error_ += std::to_string(line);
  error_ += " column ";
  error_ += std::to_string(column);
  return false;
}

bool JsonTextReader::fail_at_char(std::string_view message) {
  // A bad first byte is thus reported at column 1, not 0. If the byte is a newline, stepping over
  // it gives the next line and column 0. At the end of the text there is nothing to step over.
  if (!at_end()) ++pos_;
  return fail(message);
}

void JsonTextReader::skip_whitespace() {
  while (!at_end()) {
    char c = peek_char();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

bool JsonTextReader::peek_kind(JsonKind& kind) {
  if (failed()) return false;
  skip_whitespace();
  if (at_end()) return fail(kEofValue);
  // One byte decides the kind, so "nope" passes as a scalar here and fails later in read_literal.
  // Only whitespace is skipped, which makes repeated peeks harmless and leaves pos_ on the value's
  // first byte, where the read functions expect it.
  switch (peek_char()) {
    case '[':
      kind = JsonKind::kArray;
      return true;
    case '{':
      kind = JsonKind::kObject;
      return true;
    case 'n':
    case 't':
    case 'f':
    case '"':
    case '-':
      kind = JsonKind::kScalar;
      return true;
    default:
      if (is_digit(peek_char())) {
        kind = JsonKind::kScalar;
        return true;
      }
      return fail_at_char(kExpectedValue);
  }
}

// `out` changes only after the whole word has matched. The byte after the word is not looked at:
// in "nullx" the null is read, and the following next_element, next_key or finish call rejects the
// x.
bool JsonTextReader::read_literal(std::string_view word, Json value, Json& out) {
  for (char expected : word) {
    if (at_end()) return fail(kEofValue);
    if (peek_char() != expected) return fail_at_char("expected ident");
    ++pos_;
  }
  out = std::move(value);
  return true;
}

bool JsonTextReader::read_scalar(Json& out) {
  JsonKind kind;
  if (!peek_kind(kind)) return false;
  if (kind != JsonKind::kScalar) return fail_at_char(kExpectedValue);
  switch (peek_char()) {
    case 'n':
      return read_literal("null", Json(nullptr), out);
    case 't':
      return read_literal("true", Json(true), out);
    case 'f':
      return read_literal("false", Json(false), out);
    case '"': {
      std::string s;
      if (!read_string(s)) return false;
      out = std::move(s);
      return true;
    }
    default:
      return read_number(out);
  }
}

// Walks the number by the JSON grammar first and converts the exact span afterwards, so the forms
// std::from_chars would accept or cut short are settled here. Expects pos_ on a minus sign or a
// digit.
bool JsonTextReader::read_number(Json& out) {
  const std::size_t start = pos_;
  bool negative = false;
  if (peek_char() == '-') {
    negative = true;
    ++pos_;
  }
  if (at_end()) return fail(kEofValue);
  if (!is_digit(peek_char())) return fail_at_char(kInvalidNumber);
  const std::size_t int_start = pos_;
  if (peek_char() == '0') {
    ++pos_;
    // A leading zero must stand alone: "01" fails at its second digit, while "0.1" and "0e1" go on
    // below.
    if (!at_end() && is_digit(peek_char())) return fail_at_char(kInvalidNumber);
  } else {
    while (!at_end() && is_digit(peek_char())) ++pos_;
  }
  const std::size_t int_end = pos_;
  bool is_float = false;
  long long exponent = 0;
  if (!at_end() && peek_char() == '.') {
    is_float = true;
    ++pos_;
    if (at_end()) return fail(kEofValue);
    if (!is_digit(peek_char())) return fail_at_char(kInvalidNumber);
    while (!at_end() && is_digit(peek_char())) ++pos_;
  }
  if (!at_end() && (peek_char() == 'e' || peek_char() == 'E')) {
    is_float = true;
    ++pos_;
    bool exp_negative = false;
    if (!at_end() && (peek_char() == '+' || peek_char() == '-')) {
      exp_negative = peek_char() == '-';
      ++pos_;
    }
    if (at_end()) return fail(kEofValue);
    if (!is_digit(peek_char())) return fail_at_char(kInvalidNumber);
    while (!at_end() && is_digit(peek_char())) {
      // Further digits are still consumed but no longer added, so the exponent stays at or below
      // 9999999 and cannot overflow however long the text is.
      if (exponent < 1000000) exponent = exponent * 10 + (peek_char() - '0');
      ++pos_;
    }
    if (exp_negative) exponent = -exponent;
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  if (!is_float) {
    // Negative numbers are stored as signed and all others as unsigned, so the full range up to
    // 18446744073709551615 stays exact. convert_integer depends on this difference in stored type.
    if (negative) {
      std::int64_t v;
      auto [p, ec] = std::from_chars(first, last, v);
      if (ec == std::errc() && p == last) {
        out = v;
        return true;
      }
    } else {
      std::uint64_t v;
      auto [p, ec] = std::from_chars(first, last, v);
      if (ec == std::errc() && p == last) {
        out = v;
        return true;
      }
    }
    // Too wide for a 64-bit integer: held as a floating-point number.
  }
  double d = 0;
  auto [p, ec] = std::from_chars(first, last, d);
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the decimal magnitude; underflow reads as zero.
    std::size_t digits = int_end - int_start;
    bool zero_int = digits == 1 && text_[int_start] == '0';
    // Integer digits plus exponent estimate the size: "1e400" gives 401 and fails, while "1e-400"
    // gives -399 and reads as zero. A lone 0 before the point counts as no digits.
    long long magnitude = (zero_int ? 0 : static_cast<long long>(digits)) + exponent;
    if (magnitude > 0) return fail(kNumberOutOfRange);
    // std::from_chars leaves its output alone when the result is out of range, so the zero is set
    // here, with the sign kept.
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || p != last || !std::isfinite(d)) {
    return fail(kNumberOutOfRange);
  }
  out = d;
  return true;
}

// Reads exactly four hex digits, the highest first, so "00e9" gives 0xE9. The caller has already
// consumed the backslash and the u.
bool JsonTextReader::read_hex4(unsigned& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return fail(kEofString);
    char c = peek_char();
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return fail_at_char(kInvalidEscape);
    }
    out = out * 16 + digit;
    ++pos_;
  }
  return true;
}

bool JsonTextReader::read_string(std::string& out) {
  ++pos_;  // the opening quote
  // next_key passes the same buffer for every member, so the previous name has to be dropped
  // before appending.
  out.clear();
  while (true) {
    // Copy the plain run in one go.
    std::size_t run = pos_;
    while (run < text_.size()) {
      // The cast matters where char is signed: a byte from 0x80 up would be negative there and be
      // taken for a control character.
      auto c = static_cast<unsigned char>(text_[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    out.append(text_.data() + pos_, run - pos_);
    pos_ = run;
    if (at_end()) return fail(kEofString);
    auto c = static_cast<unsigned char>(peek_char());
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c < 0x20) return fail_at_char(kControlCharacter);
    if (c >= 0x80) {
      // Non-ASCII bytes are copied one whole sequence at a time; a length of 0 is treated as
      // malformed and ends the read.
      std::size_t n = utf8_sequence_length(text_.substr(pos_));
      if (n == 0) return fail_at_char(kInvalidCodePoint);
      out.append(text_.data() + pos_, n);
      pos_ += n;
      continue;
    }
    // A backslash escape.
    ++pos_;
    if (at_end()) return fail(kEofString);
    char e = peek_char();
    // The escape letter is consumed before the switch, so plain fail already names it, and
    // read_hex4 starts on the first digit.
    ++pos_;
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        unsigned cp;
        if (!read_hex4(cp)) return false;
        // A trailing surrogate is valid only as the second half of a pair, which is consumed
        // further down, so one met here stands alone.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(kInvalidCodePoint);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u") {
            // With fewer than two bytes left, the failure is the end of the text, not a missing
            // second half.
            if (pos_ + 2 > text_.size()) return fail(kEofString);
            return fail("lone leading surrogate in hex escape");
          }
          pos_ += 2;
          unsigned low;
          if (!read_hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail(kInvalidCodePoint);
          // Each half carries ten bits. For D83D and DE00 this is 0x10000 + 0xF400 + 0x200 =
          // 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return fail(kInvalidEscape);
    }
  }
}

bool JsonTextReader::open_container(bool array) {
  if (failed()) return false;
  skip_whitespace();
  if (at_end()) return fail(kEofValue);
  if (peek_char() != (array ? '[' : '{')) return fail_at_char(kExpectedValue);
  ++pos_;
  // Checked after the bracket is consumed, so the position names the bracket that goes too deep,
  // as json_text_depth_error does. With 127 frames open, the next bracket fails; this bounds the
  // recursion of read_value and skip_value too.
  if (frames_.size() >= kMaxDepth) return fail(kRecursionLimit);
  frames_.push_back(Frame{array, true});
  return true;
}

void JsonTextReader::close_container() {
  ++pos_;
  frames_.pop_back();
}

// The comma between two members; a member must follow it, not the closing bracket.
bool JsonTextReader::member_comma(char close, const char* expected) {
  // Callers have already skipped whitespace and ruled out the end of the text. On success pos_
  // rests on the first byte of the next member, so next_key can look for its quote without another
  // end check.
  if (peek_char() != ',') return fail_at_char(expected);
  ++pos_;
  skip_whitespace();
  if (at_end()) return fail(kEofValue);
  if (peek_char() == close) return fail_at_char(kTrailingComma);
  return true;
}

bool JsonTextReader::begin_array() { return open_container(true); }
bool JsonTextReader::begin_object() { return open_container(false); }

// Needs an open array, and the element handed out before must be fully consumed, or its bytes are
// taken for a missing comma. The closing bracket is tested before the comma so that "[]" ends at
// once.
bool JsonTextReader::next_element(bool& more) {
  if (failed()) return false;
  Frame& f = frames_.back();
  skip_whitespace();
  if (at_end()) return fail(kEofList);
  if (peek_char() == ']') {
    // This pops the frame `f` refers to, so `f` must not be used after it.
    close_container();
    more = false;
    return true;
  }
  if (f.first) {
    f.first = false;
  } else if (!member_comma(']', "expected `,` or `]`")) {
    return false;
  }
  more = true;
  return true;
}

bool JsonTextReader::end_fixed_array() {
  if (failed()) return false;
  skip_whitespace();
  if (at_end()) return fail(kEofList);
  char c = peek_char();
  if (c == ']') {
    close_container();
    return true;
  }
  if (c != ',') return fail_at_char("expected `,` or `]`");
  ++pos_;
  skip_whitespace();
  if (!at_end() && peek_char() == ']') return fail_at_char(kTrailingComma);
  // Names the first byte of the surplus element: with two wanted from "[1,2,3]", the failure is at
  // column 6.
  return fail_at_char(kTrailingCharacters);
}

// Repeated names are passed on as they come, leaving it to the caller to notice them. On success
// pos_ is just past the colon and the member's value must be read or skipped before the next call.
bool JsonTextReader::next_key(bool& more, std::string& key) {
  if (failed()) return false;
  Frame& f = frames_.back();
  skip_whitespace();
  if (at_end()) return fail(kEofObject);
  if (peek_char() == '}') {
    close_container();
    more = false;
    return true;
  }
  if (f.first) {
    f.first = false;
  } else if (!member_comma('}', "expected `,` or `}`")) {
    return false;
  }
  if (peek_char() != '"') return fail_at_char("key must be a string");
  if (!read_string(key)) return false;
  skip_whitespace();
  if (at_end()) return fail(kEofObject);
  if (peek_char() != ':') return fail_at_char("expected `:`");
  ++pos_;
  more = true;
  return true;
}

// Skipped values go through the same reads as wanted ones, so a bad escape or number inside them
// still fails.
bool JsonTextReader::skip_value() {
  JsonKind kind;
  if (!peek_kind(kind)) return false;
  bool more = true;
  std::string key;
  switch (kind) {
    case JsonKind::kScalar: {
      Json ignored;
      return read_scalar(ignored);
    }
    case JsonKind::kArray:
      if (!begin_array()) return false;
      while (next_element(more) && more) {
        if (!skip_value()) return false;
      }
      // The loop stops both at the closing bracket and on a failure; only the error state tells
      // them apart.
      return !failed();
    case JsonKind::kObject:
      if (!begin_object()) return false;
      while (next_key(more, key) && more) {
        if (!skip_value()) return false;
      }
      return !failed();
  }
  return false;
}

// Builds the value recursively, one level per open frame. On failure `out` may already hold the
// members read so far, so callers should use it only after true.
bool JsonTextReader::read_value(Json& out) {
  JsonKind kind;
  if (!peek_kind(kind)) return false;
  bool more = true;
  switch (kind) {
    case JsonKind::kScalar:
      return read_scalar(out);
    case JsonKind::kArray:
      if (!begin_array()) return false;
      // Set before the loop so that an empty array yields an array and not whatever `out` held.
      out = Json::array();
      while (next_element(more) && more) {
        Json element;
        if (!read_value(element)) return false;
        out.push_back(std::move(element));
      }
      return !failed();
    case JsonKind::kObject: {
      if (!begin_object()) return false;
      out = Json::object();
      std::string key;
      while (next_key(more, key) && more) {
        Json member;
        if (!read_value(member)) return false;
        // Assignment replaces an earlier member of the same name: {"a":1,"a":2} ends with a as 2.
        out[key] = std::move(member);
      }
      return !failed();
    }
  }
  return false;
}

bool JsonTextReader::finish() {
  if (failed()) return false;
  skip_whitespace();
  if (!at_end()) return fail_at_char(kTrailingCharacters);
  return true;
}

// ---- parsed values ----------------------------------------------------------------

bool JsonValueCursor::fail(std::string_view message) {
  // Since an empty error means no failure, `message` must not be empty.
  if (error_.empty()) error_ = message;
  return false;
}

bool JsonValueCursor::peek_kind(JsonKind& kind) {
  if (failed()) return false;
  if (current_->is_array()) {
    kind = JsonKind::kArray;
  } else if (current_->is_object()) {
    kind = JsonKind::kObject;
  } else {
    kind = JsonKind::kScalar;
  }
  return true;
}

// Accepts any shape, which is why read_value can forward to it. The depth allowed is what the open
// frames leave over; with 127 open, only a value that is no container passes. The begin calls keep
// the frame count within the cap, so the subtraction cannot wrap.
bool JsonValueCursor::read_scalar(Json& out) {
  if (failed()) return false;
  // Copying recurses once per level: a value too deep for the cap is refused, not copied.
  if (!json_depth_within(*current_, JsonTextReader::kMaxDepth - frames_.size())) return fail(kRecursionLimit);
  out = *current_;
  return true;
}

bool JsonValueCursor::read_value(Json& out) { return read_scalar(out); }

bool JsonValueCursor::begin_array() {
  if (failed()) return false;
  if (!current_->is_array()) return fail(invalid_type(*current_, "a sequence"));
  if (frames_.size() >= JsonTextReader::kMaxDepth) return fail(kRecursionLimit);
  // Frames point into the tree given to the constructor, so that tree must outlive the cursor and
  // stay unchanged. Arrays advance by `index`, objects by `it`.
  frames_.push_back(Frame{current_, 0, current_->cbegin()});
  return true;
}

bool JsonValueCursor::next_element(bool& more) {
  if (failed()) return false;
  Frame& f = frames_.back();
  if (f.index < f.container->size()) {
    // The frame advances as the element is handed out, so unlike in the text reader an element
    // left unread does not disturb the next call.
    current_ = &(*f.container)[f.index++];
    more = true;
  } else {
    current_ = f.container;
    frames_.pop_back();
    more = false;
  }
  return true;
}

bool JsonValueCursor::end_fixed_array() {
  if (failed()) return false;
  Frame& f = frames_.back();
  // `index` counts the elements handed out, so a smaller value means some remain. The message
  // gives the array's full length.
  if (f.index < f.container->size()) return fail(invalid_length(f.container->size(), "fewer elements in array"));
  current_ = f.container;
  frames_.pop_back();
  return true;
}

bool JsonValueCursor::begin_object() {
  if (failed()) return false;
  if (!current_->is_object()) return fail(invalid_type(*current_, "a map"));
  if (frames_.size() >= JsonTextReader::kMaxDepth) return fail(kRecursionLimit);
  frames_.push_back(Frame{current_, 0, current_->cbegin()});
  return true;
}

bool JsonValueCursor::next_key(bool& more, std::string& key) {
  if (failed()) return false;
  Frame& f = frames_.back();
  if (f.it != f.container->cend()) {
    key = f.it.key();
    current_ = &f.it.value();
    ++f.it;
    more = true;
  } else {
    // Stepping back to the container undoes the move to its members, so the cursor stands where
    // begin_object found it.
    current_ = f.container;
    frames_.pop_back();
    more = false;
  }
  return true;
}

}  // namespace tessaline
