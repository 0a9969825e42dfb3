// The sharing cryptography: X25519 and HKDF against their published vectors, then grants, wrapped
// private keys and the identity texts as their users see them.
#include <gtest/gtest.h>

#include "sync/sync.hpp"

namespace tessaline::sync {
namespace {

std::vector<std::uint8_t> bytes(std::string_view hex) { return *hex_decode(hex); }

X25519PrivateKey private_key(std::string_view hex) {
  X25519PrivateKey k;
  auto b = bytes(hex);
  std::copy(b.begin(), b.end(), k.bytes.begin());
  return k;
}

X25519PublicKey public_key(std::string_view hex) { return *decode_public_key_hex(hex); }

SecretString secret(std::string_view s) { return SecretString(s); }

TEST(X25519, MatchesTheRfc7748Vectors) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  // Section 5.2; the second u-coordinate has its top bit set, which X25519 ignores.
  for (const auto& c : std::vector<Case>{
           {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
            "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
            "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
           {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
            "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
            "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
       }) {
    auto out = x25519_shared_secret(private_key(c.scalar), public_key(c.u));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(hex_encode(out->bytes), c.out);
  }

  // The iterated function: k = X25519(k, u), u = old k, from k = u = 9.
  X25519PrivateKey k = private_key("0900000000000000000000000000000000000000000000000000000000000000");
  X25519PublicKey u = public_key("0900000000000000000000000000000000000000000000000000000000000000");
  for (int i = 1; i <= 1000; ++i) {
    auto next = x25519_shared_secret(k, u);
    ASSERT_TRUE(next.has_value());
    std::copy(k.bytes.begin(), k.bytes.end(), u.begin());
    std::copy(next->bytes.begin(), next->bytes.end(), k.bytes.begin());
    if (i == 1) {
      EXPECT_EQ(hex_encode(k.bytes), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(hex_encode(k.bytes), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");

  // Section 6.1: both parties' public keys and the secret they agree on.
  auto alice = private_key("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  auto bob = private_key("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  auto alice_pub = identity_public_key(alice);
  auto bob_pub = identity_public_key(bob);
  ASSERT_TRUE(alice_pub && bob_pub);
  EXPECT_EQ(hex_encode(*alice_pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex_encode(*bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(hex_encode(x25519_shared_secret(alice, *bob_pub)->bytes), shared);
  EXPECT_EQ(hex_encode(x25519_shared_secret(bob, *alice_pub)->bytes), shared);
}

TEST(X25519, AnAllZeroResultIsRefusedAndNeverSealsOrOpens) {
  // u = 0 and u = 1 are points of small order: every scalar gives the all-zero secret.
  auto id = generate_identity_keys();
  ASSERT_TRUE(id.has_value());
  std::vector<std::uint8_t> dek(32, 7);
  for (const char* u : {"0000000000000000000000000000000000000000000000000000000000000000",
                        "0100000000000000000000000000000000000000000000000000000000000000"}) {
    EXPECT_FALSE(x25519_shared_secret(id->private_key(), public_key(u)).has_value()) << u;
    auto sealed = seal_for_member(public_key(u), dek);
    ASSERT_FALSE(sealed.has_value()) << u;
    EXPECT_EQ(sealed.error(), "[SHARE] SEAL_ENCRYPT");
    // A grant whose ephemeral key is such a point does not open either.
    auto grant = *seal_for_member(id->public_key(), dek);
    auto low = bytes(u);
    std::copy(low.begin(), low.end(), grant.begin());
    auto opened = unseal_from_share(id->private_key(), grant);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "[SHARE] UNSEAL_DECRYPT");
  }
}

TEST(Hkdf, MatchesTheRfc5869Sha256Vectors) {
  auto range = [](int from, int to) {
    std::vector<std::uint8_t> v;
    for (int i = from; i <= to; ++i) v.push_back(static_cast<std::uint8_t>(i));
    return v;
  };
  struct Case {
    std::vector<std::uint8_t> ikm, salt, info;
    const char* okm;
  };
  for (const auto& c : std::vector<Case>{
           {std::vector<std::uint8_t>(22, 0x0b), range(0x00, 0x0c), range(0xf0, 0xf9),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
           {range(0x00, 0x4f), range(0x60, 0xaf), range(0xb0, 0xff),
            "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c"
            "2f09b"
            "8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
           {std::vector<std::uint8_t>(22, 0x0b),
            {},
            {},
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
       }) {
    std::vector<std::uint8_t> out(std::string_view(c.okm).size() / 2);
    ASSERT_TRUE(hkdf_sha256(c.salt, c.ikm, c.info, out));
    EXPECT_EQ(hex_encode(out), c.okm);
  }
}

TEST(ShareSeal, GrantsOpenOnlyForTheirRecipientAndOnlyUnchanged) {
  auto member = generate_identity_keys();
  auto stranger = generate_identity_keys();
  ASSERT_TRUE(member && stranger);
  EXPECT_EQ(*identity_public_key(member->private_key()), member->public_key());
  std::vector<std::uint8_t> dek(32);
  for (std::size_t i = 0; i < dek.size(); ++i) dek[i] = static_cast<std::uint8_t>(i * 7);

  auto a = seal_for_member(member->public_key(), dek);
  auto b = seal_for_member(member->public_key(), dek);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 92u);
  EXPECT_EQ(hex_encode(*a).size(), 184u);
  EXPECT_FALSE(std::equal(a->begin(), a->begin() + 32, b->begin())) << "a fresh ephemeral key each time";
  EXPECT_FALSE(std::equal(a->begin() + 32, a->begin() + 44, b->begin() + 32)) << "a fresh nonce each time";
  EXPECT_FALSE(std::equal(a->begin() + 44, a->end(), b->begin() + 44));
  for (const auto* grant : {&*a, &*b}) {
    auto opened = unseal_from_share(member->private_key(), *grant);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), dek.begin(), dek.end()));
  }
  EXPECT_EQ(unseal_from_share(stranger->private_key(), *a).error(), "[SHARE] UNSEAL_DECRYPT");
  for (std::size_t i = 0; i < a->size(); ++i) {
    auto changed = *a;
    changed[i] ^= 0x01;
    auto r = unseal_from_share(member->private_key(), changed);
    ASSERT_FALSE(r.has_value()) << "byte " << i;
    EXPECT_EQ(r.error(), "[SHARE] UNSEAL_DECRYPT") << "byte " << i;
  }

  auto empty = seal_for_member(member->public_key(), {});
  ASSERT_TRUE(empty.has_value());
  ASSERT_EQ(empty->size(), 60u);
  auto opened = unseal_from_share(member->private_key(), *empty);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_TRUE(opened->empty());
  empty->pop_back();
  EXPECT_EQ(unseal_from_share(member->private_key(), *empty).error(), "[SHARE] SEAL_TOO_SHORT");
}

TEST(ShareSeal, PublicKeyTextIsCheckedForDigitsAndLength) {
  const std::string key(64, 'a');
  struct Case {
    std::string text;
    const char* error;  // nullptr: accepted
  };
  for (const auto& c : std::vector<Case>{{key, nullptr},
                                         {std::string(64, 'A'), nullptr},
                                         {key.substr(1), "[SHARE] BAD_HEX"},
                                         {"g" + key.substr(1), "[SHARE] BAD_HEX"},
                                         {key.substr(2), "[SHARE] BAD_KEY_LEN"},
                                         {key + "aa", "[SHARE] BAD_KEY_LEN"}}) {
    auto r = decode_public_key_hex(c.text);
    if (!c.error) {
      ASSERT_TRUE(r.has_value()) << c.text;
      EXPECT_EQ(hex_encode(*r), key);
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(IdentityKeys, WrappedPrivateKeysUnlockOnlyWithTheirPassphraseAndSalt) {
  const std::string decrypt_failure = "[CRYPTO] DECRYPT_FAILURE: Possible wrong key or corrupted data. Details: ";
  auto made = create_sharing_identity(secret("correct horse"));
  ASSERT_TRUE(made.has_value()) << made.error();
  const auto& pub = made->published;
  EXPECT_EQ(pub.public_key, hex_encode(made->identity.public_key()));
  EXPECT_EQ(pub.public_key.size(), 64u);
  EXPECT_EQ(pub.wrapped_privkey.size(), 120u);
  EXPECT_EQ(pub.enc_salt.size(), 32u);
  auto salt = bytes(pub.enc_salt);

  auto back = unlock_share_identity(secret("correct horse"), salt, pub.wrapped_privkey);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->bytes, made->identity.private_key().bytes);
  EXPECT_TRUE(
      unlock_share_identity(secret("wrong horse"), salt, pub.wrapped_privkey).error().starts_with(decrypt_failure));
  auto other_salt = salt;
  other_salt[0] ^= 1;
  EXPECT_TRUE(unlock_share_identity(secret("correct horse"), other_salt, pub.wrapped_privkey)
                  .error()
                  .starts_with(decrypt_failure));
  EXPECT_EQ(unlock_share_identity(secret("p"), salt, "abc").error(), "[SYNC] BLOB_HEX: Odd number of digits");
  EXPECT_EQ(unlock_share_identity(secret("p"), salt, "zz").error(),
            "[SYNC] BLOB_HEX: Invalid character 'z' at position 0");
  EXPECT_EQ(unlock_share_identity(secret("p"), salt, std::string(54, '0')).error(), "[SYNC] BLOB_TOO_SHORT");
  // An authentic wrap of a key of the wrong size.
  auto key = vault::derive_key_now(secret("p"), salt);
  ASSERT_TRUE(key.has_value());
  for (std::size_t n : {31u, 33u}) {
    auto wrapped = encrypt_record_blob(std::vector<std::uint8_t>(n, 1), *key);
    EXPECT_EQ(unlock_share_identity(secret("p"), salt, *wrapped).error(), "[SHARE] BAD_PRIVKEY_LEN") << n;
  }
}

TEST(IdentityKeys, PublishedIdentityOpensWithItsTextsCheckedInOrder) {
  // A short passphrase was allowed once: the length rule is only for new identities.
  auto id = generate_identity_keys();
  ASSERT_TRUE(id.has_value());
  std::vector<std::uint8_t> salt(16, 3);
  auto wrapped = wrap_identity_key(secret("abc"), salt, id->private_key());
  ASSERT_TRUE(wrapped.has_value());
  const std::string pub = hex_encode(id->public_key());
  const std::string salt_hex = hex_encode(salt);

  auto opened = open_published_identity(secret("abc"), salt_hex, *wrapped, pub);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->bytes.bytes, id->bytes.bytes);

  using Opt = std::optional<std::string>;
  std::string upper = pub;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string wrong =
      "[SHARE] WRONG_PASSPHRASE: that passphrase doesn't match your sharing identity. If you forgot it, reset your "
      "identity (regenerates keys — you'll need to re-share).";
  struct Case {
    const char* what;
    std::string passphrase;
    Opt salt, wrapped, pub;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"nothing stored", "abc", Opt{}, Opt{}, Opt{}, "[SHARE] MISSING_SALT"},
           {"no wrapped key", "abc", salt_hex, Opt{}, Opt{}, "[SHARE] MISSING_WRAPPED"},
           {"no public key", "abc", salt_hex, *wrapped, Opt{}, "[SHARE] MISSING_PUB"},
           {"odd salt", "abc", salt_hex.substr(1), *wrapped, pub, "[SHARE] BAD_SALT"},
           {"wrong passphrase", "abd", salt_hex, *wrapped, pub, wrong},
           {"unreadable wrap", "abc", salt_hex, std::string("zz"), pub, wrong},
           {"public key in upper case", "abc", salt_hex, *wrapped, upper,
            "[SHARE] KEY_MISMATCH: stored identity is inconsistent — reset your identity to regenerate."},
       }) {
    auto r = open_published_identity(secret(c.passphrase), c.salt, c.wrapped, c.pub);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(IdentityKeys, NewPassphrasesNeedEightCharacters) {
  const std::string weak = "[SHARE] WEAK_PASSPHRASE: use at least 8 characters";
  struct Case {
    std::string passphrase;
    bool accepted;
  };
  for (const auto& c : std::vector<Case>{{"", false},
                                         {"1234567", false},
                                         {"12345678", true},
                                         {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", false},
                                         {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", true}}) {
    auto r = check_new_passphrase(secret(c.passphrase));
    EXPECT_EQ(r.has_value(), c.accepted) << c.passphrase.size() << " bytes";
    if (!r) {
      EXPECT_EQ(r.error(), weak);
    }
  }
}

}  // namespace
}  // namespace tessaline::sync
