// Makes the process's secure random source refuse, after a given number of draws, for as long as
// the guard lives: the tests of what is (not) stored when no random bytes can be had.
#pragma once

#include <openssl/rand.h>

#include <atomic>
#include <span>

#include "vault/blob_cipher.hpp"

namespace tessaline::test {

class RefusingRandomSource {
 public:
  explicit RefusingRandomSource(int draws_allowed = 0) {
    allowed().store(draws_allowed);
    previous_ = vault::replace_random_source(&draw);
  }
  ~RefusingRandomSource() { vault::replace_random_source(previous_); }
  RefusingRandomSource(const RefusingRandomSource&) = delete;
  RefusingRandomSource& operator=(const RefusingRandomSource&) = delete;

 private:
  static std::atomic<int>& allowed() {
    static std::atomic<int> n{0};
    return n;
  }
  // A refused draw leaves the buffer as it was, as a failing generator would.
  static bool draw(std::span<std::uint8_t> out) {
    if (allowed().fetch_sub(1) <= 0) return false;
    return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
  }
  vault::RandomSource previous_ = nullptr;
};

}  // namespace tessaline::test
