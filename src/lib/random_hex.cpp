#include "lib/random_hex.hpp"

#include <openssl/rand.h>

#include <cstdint>
#include <random>
#include <vector>

#include "lib/hex.hpp"

namespace tessaline {

std::optional<std::string> random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return std::nullopt;
  return hex_encode(raw);
}

std::string unguessable_hex(std::size_t bytes) {
  if (auto secure = random_hex(bytes)) return *secure;
  std::vector<std::uint8_t> raw(bytes);
  std::random_device rd;
  for (auto& b : raw) b = static_cast<std::uint8_t>(rd());
  return hex_encode(raw);
}

}  // namespace tessaline
