// Grants and wrapped identity keys checked against an independent implementation: a Python
// script built from the published layout with Python's cryptography and argon2 modules seals what
// this program opens, and opens what this program seals.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "sync/sync.hpp"

namespace tessaline::sync {
namespace {

// The script's printed words; every argument is hex or a plain word, so no quoting is needed.
std::vector<std::string> run_script(const std::string& args) {
  std::string cmd = "/usr/bin/python3 " TESSALINE_SOURCE_DIR "/tests/test_support/share_seal.py " + args + " 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  if (!p) return {};
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << out;
  std::istringstream words(out);
  std::vector<std::string> result;
  for (std::string w; words >> w;) result.push_back(w);
  return result;
}

TEST(ShareInterop, GrantsSealedHereOpenThereAndTheOtherWayRound) {
  const std::string dek = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

  // Sealed here for a key pair made there.
  auto pair = run_script("keypair");
  ASSERT_EQ(pair.size(), 2u);
  auto theirs = decode_public_key_hex(pair[1]);
  ASSERT_TRUE(theirs.has_value());
  auto grant = seal_for_member(*theirs, *hex_decode(dek));
  ASSERT_TRUE(grant.has_value()) << grant.error();
  EXPECT_EQ(run_script("open " + pair[0] + " " + hex_encode(*grant)), std::vector<std::string>{dek});

  // Sealed there for an identity made here.
  auto mine = generate_identity_keys();
  ASSERT_TRUE(mine.has_value());
  auto sealed = run_script("seal " + hex_encode(mine->public_key()) + " " + dek);
  ASSERT_EQ(sealed.size(), 1u);
  EXPECT_EQ(sealed[0].size(), 184u);
  auto opened = unseal_from_share(mine->private_key(), *hex_decode(sealed[0]));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(hex_encode(opened->span()), dek);
}

TEST(ShareInterop, WrappedPrivateKeysUnwrapOnEitherSide) {
  const std::string passphrase = "interop-passphrase";
  auto made = create_sharing_identity(SecretString(passphrase));
  ASSERT_TRUE(made.has_value()) << made.error();
  const auto& pub = made->published;
  const std::string private_hex = hex_encode(made->identity.private_key().bytes);
  EXPECT_EQ(run_script("unwrap " + passphrase + " " + pub.enc_salt + " " + pub.wrapped_privkey),
            std::vector<std::string>{private_hex});

  auto wrapped = run_script("wrap " + passphrase + " " + pub.enc_salt + " " + private_hex);
  ASSERT_EQ(wrapped.size(), 1u);
  auto opened = open_published_identity(SecretString(passphrase), pub.enc_salt, wrapped[0], pub.public_key);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->bytes.bytes, made->identity.bytes.bytes);
}

}  // namespace
}  // namespace tessaline::sync
