#include "lib/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tessaline {
namespace {

// Each block handed back, as the allocator saw it just before it was freed: its length and
// whether every byte of it was zero. The buffer keeps its blocks initialised, so reading them
// here is reading its own bytes.
struct ReleasedBlock {
  std::size_t length;
  bool all_zero;
};
std::vector<ReleasedBlock> released;

template <class T>
struct WatchingAllocator {
  using value_type = T;
  WatchingAllocator() = default;
  template <class U>
  WatchingAllocator(const WatchingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    released.push_back({n, std::all_of(p, p + n, [](T c) { return c == T{}; })});
    std::allocator<T>{}.deallocate(p, n);
  }
};

using WatchedString = SecretBuffer<char, WatchingAllocator<char>>;

bool whole_block_zero_past_size(const WatchedString& s) {
  // The block is capacity() bytes and the terminator.
  return std::all_of(s.data() + s.size(), s.data() + s.capacity() + 1, [](char c) { return c == 0; });
}

TEST(SecretBuffer, WipesEveryBlockItLetsGoOverItsWholeLength) {
  released.clear();
  const std::string piece = "correct horse battery staple ";
  std::vector<std::size_t> capacities;  // of each block, in the order they go
  {
    WatchedString s;
    s.append(piece);
    for (int i = 0; i < 5; ++i) {
      if (2 * s.size() > s.capacity()) capacities.push_back(s.capacity());
      // Doubling from its own content: the bytes are read before the old block goes.
      s.append(s.data(), s.size());
    }
    capacities.push_back(s.capacity());
    std::string expected;
    for (int i = 0; i < 32; ++i) expected += piece;
    EXPECT_EQ(s.view(), expected);
    EXPECT_EQ(s.c_str()[s.size()], '\0');
  }
  ASSERT_EQ(released.size(), capacities.size());
  for (std::size_t i = 0; i < released.size(); ++i) {
    EXPECT_EQ(released[i].length, capacities[i] + 1) << i;  // the terminator's byte included
    EXPECT_TRUE(released[i].all_zero) << i;
  }
}

TEST(SecretBuffer, ClearAssignmentAndShrinkingWipeTheWholeCapacityInPlace) {
  released.clear();
  WatchedString s;
  s.append("a first secret that is rather long");
  const std::size_t capacity = s.capacity();

  s.assign("short", 5);
  EXPECT_EQ(s.view(), "short");
  EXPECT_TRUE(whole_block_zero_past_size(s));

  s.append(" and longer again");
  s.resize(3);
  EXPECT_EQ(s.view(), "sho");
  EXPECT_TRUE(whole_block_zero_past_size(s));

  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.capacity(), capacity);
  EXPECT_TRUE(whole_block_zero_past_size(s));

  WatchedString copy;
  copy.append("another secret");
  copy = s;  // assignment over a held secret
  EXPECT_TRUE(copy.empty());
  EXPECT_TRUE(whole_block_zero_past_size(copy));

  WatchedString moved = std::move(s);
  EXPECT_EQ(s.capacity(), 0u);
  EXPECT_EQ(moved.capacity(), capacity);
  EXPECT_TRUE(released.empty());  // nothing grew, so no block went yet
}

TEST(SecretBuffer, TakesAPlainStringAndLeavesItEmpty) {
  std::string plain = "a password longer than any in-object buffer";
  std::size_t length = plain.size();
  SecretString s = SecretString::take(plain);
  EXPECT_TRUE(plain.empty());
  EXPECT_EQ(s.size(), length);
  EXPECT_EQ(std::string(s.c_str()), "a password longer than any in-object buffer");

  SecretBytes bytes(4);
  EXPECT_EQ(bytes.size(), 4u);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
  std::span<const std::uint8_t> view = bytes;
  EXPECT_EQ(view.size(), 4u);
}

}  // namespace
}  // namespace tessaline
