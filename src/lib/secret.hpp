// Memory for secrets: passwords, keys, decrypted payloads and plaintext images.
//
// A SecretBuffer owns one block and overwrites all of it, not only the bytes in use, with zeros
// when it goes away, when it is cleared or assigned anew, and before it lets go of the old block
// when it grows. Unlike std::string it has no in-object small buffer, so no copy of a short
// secret stays behind in a moved-from or destroyed object either. The byte after the content is
// always zero, so a SecretString hands its text to C interfaces as it stands.
#pragma once

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tessaline {

// Overwrites a text's whole allocated capacity (not only its length) with zeros and empties it.
inline void wipe_string(std::string& s) {
  if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity());
  s.clear();
}

// `Alloc` is std::allocator but for tests, which watch the blocks that are handed back.
template <class T, class Alloc = std::allocator<T>>
class SecretBuffer {
  static_assert(sizeof(T) == 1 && std::is_trivially_copyable_v<T>, "a secret buffer holds bytes or characters");

 public:
  using value_type = T;
  using size_type = std::size_t;
  using iterator = T*;
  using const_iterator = const T*;

  SecretBuffer() = default;
  explicit SecretBuffer(std::size_t n) { resize(n); }
  SecretBuffer(const T* p, std::size_t n) { append(p, n); }
  explicit SecretBuffer(std::string_view s) requires std::is_same_v<T, char> { append(s.data(), s.size()); }
  SecretBuffer(const SecretBuffer& o) { append(o.data(), o.size()); }
  SecretBuffer(SecretBuffer&& o) noexcept
      : block_(std::exchange(o.block_, nullptr)), size_(std::exchange(o.size_, 0)), cap_(std::exchange(o.cap_, 0)) {}
  SecretBuffer& operator=(const SecretBuffer& o) {
    if (this != &o) assign(o.data(), o.size());
    return *this;
  }
  SecretBuffer& operator=(SecretBuffer&& o) noexcept {
    if (this != &o) {
      release();
      block_ = std::exchange(o.block_, nullptr);
      size_ = std::exchange(o.size_, 0);
      cap_ = std::exchange(o.cap_, 0);
    }
    return *this;
  }
  ~SecretBuffer() { release(); }

  // Copies `source` in and wipes the caller's text over its whole capacity: the way a secret
  // that arrived in a plain std::string comes under this type's care.
  static SecretBuffer take(std::string& source) requires std::is_same_v<T, char> {
    SecretBuffer out(source.data(), source.size());
    wipe_string(source);
    return out;
  }

  // Like std::vector, null before the first byte is stored; the const form never is.
  T* data() { return block_; }
  const T* data() const { return block_ ? block_ : &kNoBytes; }
  // The content followed by a zero byte.
  const T* c_str() const { return data(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return cap_; }
  bool empty() const { return size_ == 0; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  T& operator[](std::size_t i) { return block_[i]; }
  const T& operator[](std::size_t i) const { return block_[i]; }
  std::span<const T> span() const { return {data(), size_}; }
  std::string_view view() const requires std::is_same_v<T, char> { return {data(), size_}; }

  void reserve(std::size_t n) {
    if (n > cap_) grow(n, nullptr, 0);
  }
  // New bytes are zeros; bytes cut off are wiped at once.
  void resize(std::size_t n) {
    if (n > cap_) grow(n, nullptr, 0);
    if (n < size_) OPENSSL_cleanse(block_ + n, size_ - n);
    size_ = n;
  }
  void append(const T* p, std::size_t n) {
    if (n == 0) return;
    if (size_ + n > cap_) {
      // `p` may point into this buffer: it is read before the old block is released.
      grow(std::max(size_ + n, 2 * cap_), p, n);
      return;
    }
    std::memmove(block_ + size_, p, n);
    size_ += n;
  }
  void append(std::string_view s) requires std::is_same_v<T, char> { append(s.data(), s.size()); }
  void push_back(T c) { append(&c, 1); }
  void assign(const T* p, std::size_t n) {
    if (n > cap_) {
      SecretBuffer fresh(p, n);
      *this = std::move(fresh);
      return;
    }
    if (n > 0) std::memmove(block_, p, n);
    if (n < size_) OPENSSL_cleanse(block_ + n, size_ - n);
    size_ = n;
  }
  // Wipes the whole block and keeps it for reuse.
  void clear() {
    if (block_) OPENSSL_cleanse(block_, cap_ + 1);
    size_ = 0;
  }

  friend bool operator==(const SecretBuffer& a, const SecretBuffer& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  static constexpr T kNoBytes{};

  // Moves to a block of `cap` (plus the terminator), appending `n` bytes from `p` on the way; the
  // old block is wiped before it is released.
  void grow(std::size_t cap, const T* p, std::size_t n) {
    Alloc alloc;
    T* fresh = alloc.allocate(cap + 1);
    std::memset(fresh, 0, cap + 1);
    if (size_ > 0) std::memcpy(fresh, block_, size_);
    if (n > 0) std::memcpy(fresh + size_, p, n);
    std::size_t size = size_ + n;
    release();
    block_ = fresh;
    size_ = size;
    cap_ = cap;
  }
  void release() noexcept {
    if (block_) {
      OPENSSL_cleanse(block_, cap_ + 1);
      Alloc alloc;
      alloc.deallocate(block_, cap_ + 1);
    }
    block_ = nullptr;
    size_ = 0;
    cap_ = 0;
  }

  T* block_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

using SecretString = SecretBuffer<char>;
using SecretBytes = SecretBuffer<std::uint8_t>;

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

}  // namespace tessaline
