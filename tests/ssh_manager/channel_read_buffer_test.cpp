// The owner's read buffer: as large as the receive window, yet only what reads wrote is resident,
// and what a window top-up read used beyond the first block goes back once copied out.
#include "ssh_manager/channel_read_buffer.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace tessaline::test {
namespace {

constexpr std::size_t kWindow = 8 << 20;
constexpr std::size_t kBlock = 32 << 10;

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

// Pages of the buffer that are in memory now.
std::size_t resident_pages(ssh::ChannelReadBuffer& buf) {
  std::vector<unsigned char> pages((buf.size() + page_size() - 1) / page_size());
  if (::mincore(buf.data(), buf.size(), pages.data()) != 0) return ~std::size_t{0};
  std::size_t n = 0;
  for (unsigned char p : pages) n += p & 1;
  return n;
}

void fill(ssh::ChannelReadBuffer& buf, std::size_t n, std::uint8_t seed) {
  for (std::size_t i = 0; i < n; ++i) buf.data()[i] = static_cast<std::uint8_t>(i * 131 + seed);
}

bool holds(ssh::ChannelReadBuffer& buf, std::size_t n, std::uint8_t seed) {
  for (std::size_t i = 0; i < n; ++i) {
    if (buf.data()[i] != static_cast<std::uint8_t>(i * 131 + seed)) return false;
  }
  return true;
}

TEST(ChannelReadBuffer, AFullWindowReadIsWholeAndOnlyTheEverydayBlockStaysResident) {
  ssh::ChannelReadBuffer buf(kWindow, kBlock);
  ASSERT_EQ(buf.size(), kWindow);
  EXPECT_EQ(resident_pages(buf), 0u) << "nothing of the buffer is touched before a read";

  // Everyday reads take one block.
  fill(buf, kBlock, 1);
  buf.release_after(kBlock);
  EXPECT_EQ(resident_pages(buf), kBlock / page_size());
  EXPECT_TRUE(holds(buf, kBlock, 1));

  // A top-up read under a full window takes all of it, twice in a row: what the read wrote is
  // there whole until it was copied out, then only the first block stays.
  for (std::uint8_t seed : {7, 9}) {
    fill(buf, kWindow, seed);
    EXPECT_EQ(resident_pages(buf), kWindow / page_size());
    EXPECT_TRUE(holds(buf, kWindow, seed));
    buf.release_after(kWindow);
    EXPECT_EQ(resident_pages(buf), kBlock / page_size());
    EXPECT_TRUE(holds(buf, kBlock, seed)) << "the kept block is not cleared";
  }

  // A read a little over one block gives back only what it wrote past the kept part.
  fill(buf, kBlock + 3 * page_size() + 1, 3);
  buf.release_after(kBlock + 3 * page_size() + 1);
  EXPECT_EQ(resident_pages(buf), kBlock / page_size());
}

}  // namespace
}  // namespace tessaline::test
