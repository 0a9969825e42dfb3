// Command answers: each result is written once, as JSON text, into a fresh buffer, and that text
// is the answer's body, which the dispatcher passes on without encoding it again. Writing into
// memory does not fail for these values; the error side exists for the responder's contract.
// Each subsystem's encoders of its own records are built from the templates below.
#pragma once

#include <string>
#include <vector>

#include "lib/dispatch.hpp"
#include "lib/record_writers.hpp"

namespace tessaline {

// Room reserved up front for every answer body.
inline constexpr std::size_t kAnswerBufferReserve = 128;

// Room a large body of known size keeps free beyond its text for the transport's answer envelope,
// so that wrapping it moves the text within its own buffer and never copies it into a second one.
inline constexpr std::size_t kAnswerEnvelopeRoom = 16;

template <class T>
CommandResult encode_record(const T& value) {
  std::string body;
  body.reserve(kAnswerBufferReserve);
  write_record(body, value);
  return body;
}

template <class T>
CommandResult encode_record_list(const std::vector<T>& list) {
  std::string body;
  body.reserve(kAnswerBufferReserve);
  write_record_list(body, list);
  return body;
}

CommandResult encode_string_list_response(std::vector<std::string> r);
// Generic row objects: their members are held sorted, so keys go out in ascending byte order.
CommandResult encode_json_list_response(std::vector<Json> r);

}  // namespace tessaline
