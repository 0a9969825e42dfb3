// Memory for secrets: the master password, file keys, decrypted payloads and plaintext images.
// Every allocation is overwritten with zeros over its whole capacity before it is released, so
// a growing buffer leaves no copy behind in freed memory either.
#pragma once

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaline::vault {

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// Overwrites a text's whole allocated capacity (not only its length) with zeros and empties it.
inline void wipe_string(std::string& s) {
  if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity());
  s.clear();
}

// A fixed-size secret that wipes itself when it goes away; copies wipe themselves too.
template <std::size_t N>
struct SecretArray {
  std::array<std::uint8_t, N> bytes{};
  SecretArray() = default;
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  ~SecretArray() { wipe(); }
  void wipe() { OPENSSL_cleanse(bytes.data(), N); }
  std::uint8_t* data() { return bytes.data(); }
  const std::uint8_t* data() const { return bytes.data(); }
  static constexpr std::size_t size() { return N; }
};

inline constexpr std::size_t kVaultKeyLen = 32;
inline constexpr std::size_t kVaultSaltLen = 16;
inline constexpr std::size_t kVaultNonceLen = 12;

using VaultKey = SecretArray<kVaultKeyLen>;
using VaultSalt = std::array<std::uint8_t, kVaultSaltLen>;

}  // namespace tessaline::vault
