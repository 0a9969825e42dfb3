// SHA-256 of a whole buffer and of a stream, and the random hexadecimal names and tokens.
#include <gtest/gtest.h>

#include <set>

#include "lib/hex.hpp"
#include "lib/random_hex.hpp"
#include "lib/sha256.hpp"

namespace tessaline {
namespace {

TEST(Sha256, MatchesTheStandardVectorsWholeAndInPieces) {
  struct Case {
    std::string_view input;
    std::string_view digest;
  };
  // FIPS 180-2 appendix B, and the empty message.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    auto whole = sha256(c.input);
    ASSERT_TRUE(whole);
    EXPECT_EQ(hex_encode(*whole), c.digest) << c.input;
    Sha256Stream stream;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.input.data());
    // Pieces of five bytes do not line up with SHA-256's 64-byte blocks, so the stream has to
    // carry partial input between calls. The 56-byte message arrives as eleven full pieces and one
    // single byte. For the empty message the loop does not run, and finish must still give the
    // digest of no input.
    for (std::size_t at = 0; at < c.input.size(); at += 5) {
      stream.update(std::span<const std::uint8_t>(bytes + at, std::min<std::size_t>(5, c.input.size() - at)));
    }
    EXPECT_EQ(hex_encode(stream.finish()), c.digest) << c.input;
  }
}

TEST(RandomHex, GivesTwoLowerCaseDigitsAByteAndNeverTheSameTwice) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    // random_hex can come back without a token, so the result is tested before it is read, while
    // unguessable_hex hands back a plain string.
    auto token = random_hex(16);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 32u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    seen.insert(*token);
    const std::string name = unguessable_hex(6);
    EXPECT_EQ(name.size(), 12u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    seen.insert(name);
  }
  // Sixteen rounds insert two strings each, and a set drops repeats, so 32 entries mean that none
  // occurred. Six random bytes are 48 bits, which makes a chance repeat among sixteen names
  // negligible.
  EXPECT_EQ(seen.size(), 32u);
}

}  // namespace
}  // namespace tessaline
