// UTF-8 decoding of what remote Docker commands print: every ill-formed sequence becomes one
// U+FFFD (a maximal subpart, so a character cut short shows as one replacement, not several).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaline::docker {

enum class Utf8StepKind { Char, Invalid, Incomplete };

struct Utf8Step {
  Utf8StepKind kind = Utf8StepKind::Char;
  std::size_t length = 0;  // bytes the step covers
};

// Classifies the start of non-empty `bytes`: a whole character, an ill-formed sequence (its
// maximal subpart), or the first bytes of a character that runs past the end.
Utf8Step utf8_step(std::string_view bytes);

// Decodes with U+FFFD for every ill-formed or cut-off sequence.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace tessaline::docker
