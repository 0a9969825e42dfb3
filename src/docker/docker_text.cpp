#include "docker/docker_text.hpp"

namespace tessaline::docker {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

Utf8Step utf8_step(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return {Utf8StepKind::Char, 1};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {Utf8StepKind::Invalid, 1};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i == bytes.size()) return {Utf8StepKind::Incomplete, i};
    const unsigned char first_lo = i == 1 ? lo : 0x80;
    const unsigned char first_hi = i == 1 ? hi : 0xBF;
    if (at(i) < first_lo || at(i) > first_hi) return {Utf8StepKind::Invalid, i};
  }
  return {Utf8StepKind::Char, need};
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    Utf8Step step = utf8_step(bytes.substr(i));
    if (step.kind == Utf8StepKind::Char) {
      out.append(bytes.substr(i, step.length));
    } else {
      out.append(kReplacement);
    }
    i += step.length;
  }
  return out;
}

}  // namespace tessaline::docker
