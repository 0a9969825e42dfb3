// The cryptography of sharing. Every account that shares profiles has a sharing identity, an
// X25519 key pair: its public key is published in the clear, its private key only wrapped under a
// key derived from the user's sharing passphrase. A shared profile's data key reaches each member
// as a sealed grant that only the member's private key opens: ephemeral-static X25519, HKDF-SHA256
// over both public keys, AES-256-GCM.
//
// Grant layout: ephemeral public key (32) | nonce (12) | ciphertext (n) | tag (16). It carries no
// recipient and no version: a grant opens with the key pair it was sealed for, or not at all.
//
// Plain functions: no network, no database, nothing kept between calls; any thread may call them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/secret.hpp"

namespace tessaline::sync {

inline constexpr std::size_t kX25519KeyLen = 32;
inline constexpr std::size_t kIdentitySaltLen = 16;
inline constexpr std::size_t kGrantOverhead = 32 + 12 + 16;
inline constexpr std::string_view kSealInfo = "tessaline-share-seal-v1";
inline constexpr std::size_t kMinNewPassphraseChars = 8;

using X25519PublicKey = std::array<std::uint8_t, kX25519KeyLen>;
// A private scalar as drawn: X25519 clamps it when it is used.
using X25519PrivateKey = SecretArray<kX25519KeyLen>;
using SealKey = SecretArray<32>;

// The unlocked identity as it travels in one piece: the public key, then the private key.
struct SharingIdentity {
  SecretArray<2 * kX25519KeyLen> bytes;

  X25519PublicKey public_key() const;
  X25519PrivateKey private_key() const;
  static SharingIdentity from_keys(const X25519PublicKey& pub, const X25519PrivateKey& priv);
  static SharingIdentity from_bytes(std::span<const std::uint8_t, 2 * kX25519KeyLen> both);
};

// A new key pair from the secure random source; fails only when the source gives no bytes.
std::expected<SharingIdentity, std::string> generate_identity_keys();
// The public key of a private key (X25519 with the base point 9).
std::expected<X25519PublicKey, std::string> identity_public_key(const X25519PrivateKey& priv);
// X25519 of a private scalar and a peer's u-coordinate. The library refuses a peer key that gives
// the all-zero result (a point of small order): such a "shared" secret would be known to anyone.
std::expected<SealKey, std::string> x25519_shared_secret(const X25519PrivateKey& priv, const X25519PublicKey& peer);

// HKDF with SHA-256 into `out` (at most 255 blocks).
bool hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out);
// The grant's key: HKDF-SHA256 of the shared secret, salted with both public keys, so a grant
// whose ephemeral key was swapped no longer opens.
std::expected<SealKey, std::string> derive_seal_key(const SealKey& shared_secret, const X25519PublicKey& ephemeral,
                                                    const X25519PublicKey& recipient);

std::expected<std::vector<std::uint8_t>, std::string> seal_for_member(const X25519PublicKey& recipient,
                                                                      std::span<const std::uint8_t> plaintext);
std::expected<SecretBytes, std::string> unseal_from_share(const X25519PrivateKey& own,
                                                          std::span<const std::uint8_t> grant);

// The private key under the passphrase: Argon2id of passphrase and salt, then the record blob
// form (hex of nonce, ciphertext and tag).
std::expected<std::string, std::string> wrap_identity_key(const SecretString& passphrase,
                                                          std::span<const std::uint8_t> salt,
                                                          const X25519PrivateKey& priv);
std::expected<X25519PrivateKey, std::string> unlock_share_identity(const SecretString& passphrase,
                                                                   std::span<const std::uint8_t> salt,
                                                                   std::string_view wrapped);

std::expected<X25519PublicKey, std::string> decode_public_key_hex(std::string_view text);

// What the cloud service keeps of an identity, as the texts it stores: hex of the public key,
// the wrapped private key, hex of the passphrase salt.
struct PublishedIdentity {
  std::string public_key;
  std::string wrapped_privkey;
  std::string enc_salt;
};

struct NewIdentity {
  SharingIdentity identity;
  PublishedIdentity published;
};

// "[SHARE] WEAK_PASSPHRASE: ..." for a passphrase of fewer than eight characters (Unicode scalar
// values of the text as given): the rule for a new identity.
std::expected<void, std::string> check_new_passphrase(const SecretString& passphrase);
// A new key pair and salt, the private key wrapped under the passphrase, ready to publish.
std::expected<NewIdentity, std::string> create_sharing_identity(const SecretString& passphrase);
// Unlocks the identity the service holds: the stored texts checked in order, the private key
// unwrapped with the passphrase and its public key compared with the stored one, text for text.
std::expected<SharingIdentity, std::string> open_published_identity(const SecretString& passphrase,
                                                                    const std::optional<std::string>& enc_salt,
                                                                    const std::optional<std::string>& wrapped_privkey,
                                                                    const std::optional<std::string>& public_key);

}  // namespace tessaline::sync
