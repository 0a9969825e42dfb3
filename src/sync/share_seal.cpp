#include "sync/share_seal.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <memory>

#include "lib/hex.hpp"
#include "sync/sync.hpp"
#include "vault/vault.hpp"

namespace tessaline::sync {

namespace {

constexpr const char* kX25519Failed = "[CRYPTO] X25519_FAILED";
constexpr const char* kHkdfFailed = "[CRYPTO] HKDF_FAILED";
constexpr const char* kSealEncrypt = "[SHARE] SEAL_ENCRYPT";
constexpr const char* kSealTooShort = "[SHARE] SEAL_TOO_SHORT";
constexpr const char* kUnsealDecrypt = "[SHARE] UNSEAL_DECRYPT";
constexpr const char* kWrongPassphrase =
    "[SHARE] WRONG_PASSPHRASE: that passphrase doesn't match your sharing identity. If you forgot it, reset your "
    "identity (regenerates keys — you'll need to re-share).";
constexpr const char* kKeyMismatch =
    "[SHARE] KEY_MISMATCH: stored identity is inconsistent — reset your identity to regenerate.";
constexpr const char* kWeakPassphrase = "[SHARE] WEAK_PASSPHRASE: use at least 8 characters";
constexpr std::size_t kNonceOffset = kX25519KeyLen;
constexpr std::size_t kCipherOffset = kNonceOffset + vault::kVaultNonceLen;

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct KdfDeleter {
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfCtxDeleter {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// The library keeps its own copy of the scalar and wipes it when the key is freed.
Pkey private_pkey(const X25519PrivateKey& priv) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size()));
}

template <class T>
std::unexpected<std::string> failure(T text) {
  ERR_clear_error();
  return std::unexpected(std::string(text));
}

vault::VaultKey as_cipher_key(const SealKey& k) {
  vault::VaultKey out;
  std::copy(k.bytes.begin(), k.bytes.end(), out.bytes.begin());
  return out;
}

}  // namespace

X25519PublicKey SharingIdentity::public_key() const {
  X25519PublicKey out{};
  std::copy_n(bytes.bytes.begin(), kX25519KeyLen, out.begin());
  return out;
}

X25519PrivateKey SharingIdentity::private_key() const {
  X25519PrivateKey out;
  std::copy_n(bytes.bytes.begin() + kX25519KeyLen, kX25519KeyLen, out.bytes.begin());
  return out;
}

SharingIdentity SharingIdentity::from_keys(const X25519PublicKey& pub, const X25519PrivateKey& priv) {
  SharingIdentity id;
  std::copy(pub.begin(), pub.end(), id.bytes.bytes.begin());
  std::copy(priv.bytes.begin(), priv.bytes.end(), id.bytes.bytes.begin() + kX25519KeyLen);
  return id;
}

SharingIdentity SharingIdentity::from_bytes(std::span<const std::uint8_t, 2 * kX25519KeyLen> both) {
  SharingIdentity id;
  std::copy(both.begin(), both.end(), id.bytes.bytes.begin());
  return id;
}

std::expected<X25519PublicKey, std::string> identity_public_key(const X25519PrivateKey& priv) {
  Pkey key = private_pkey(priv);
  X25519PublicKey pub{};
  std::size_t len = pub.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size()) {
    return failure(kX25519Failed);
  }
  return pub;
}

std::expected<SharingIdentity, std::string> generate_identity_keys() {
  X25519PrivateKey priv;
  if (!vault::fill_random(priv.bytes)) return std::unexpected(std::string(vault::kRandomSourceFailed));
  auto pub = identity_public_key(priv);
  if (!pub) return std::unexpected(pub.error());
  return SharingIdentity::from_keys(*pub, priv);
}

std::expected<SealKey, std::string> x25519_shared_secret(const X25519PrivateKey& priv, const X25519PublicKey& peer) {
  Pkey own = private_pkey(priv);
  Pkey other(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
  if (!own || !other) return failure(kX25519Failed);
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  SealKey secret;
  std::size_t len = secret.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), other.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1 || len != secret.size()) {
    return failure(kX25519Failed);
  }
  return secret;
}

bool hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) return false;
  std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return false;
  // The library takes the buffers as void* without writing to them.
  auto octets = [](const char* name, std::span<const std::uint8_t> s) {
    return OSSL_PARAM_construct_octet_string(name, const_cast<std::uint8_t*>(s.data()), s.size());
  };
  char digest[] = "SHA256";
  // An empty salt or info is left out: the library refuses empty octet strings, and HKDF without
  // a salt uses the all-zero one, which is what an empty salt means.
  std::vector<OSSL_PARAM> params{OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                                 octets(OSSL_KDF_PARAM_KEY, ikm)};
  if (!salt.empty()) params.push_back(octets(OSSL_KDF_PARAM_SALT, salt));
  if (!info.empty()) params.push_back(octets(OSSL_KDF_PARAM_INFO, info));
  params.push_back(OSSL_PARAM_construct_end());
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params.data()) != 1) {
    ERR_clear_error();
    return false;
  }
  return true;
}

std::expected<SealKey, std::string> derive_seal_key(const SealKey& shared_secret, const X25519PublicKey& ephemeral,
                                                    const X25519PublicKey& recipient) {
  std::array<std::uint8_t, 2 * kX25519KeyLen> salt{};
  std::copy(ephemeral.begin(), ephemeral.end(), salt.begin());
  std::copy(recipient.begin(), recipient.end(), salt.begin() + kX25519KeyLen);
  SealKey key;
  auto info = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kSealInfo.data()), kSealInfo.size());
  if (!hkdf_sha256(salt, shared_secret.bytes, info, key.bytes)) return std::unexpected(std::string(kHkdfFailed));
  return key;
}

std::expected<std::vector<std::uint8_t>, std::string> seal_for_member(const X25519PublicKey& recipient,
                                                                      std::span<const std::uint8_t> plaintext) {
  auto ephemeral = generate_identity_keys();
  if (!ephemeral) return std::unexpected(ephemeral.error());
  const X25519PublicKey ephemeral_pub = ephemeral->public_key();
  // A recipient key of small order gives the all-zero secret, which the library refuses: nothing
  // is sealed to a key that anyone could open.
  auto secret = x25519_shared_secret(ephemeral->private_key(), recipient);
  if (!secret) return std::unexpected(std::string(kSealEncrypt));
  auto key = derive_seal_key(*secret, ephemeral_pub, recipient);
  if (!key) return std::unexpected(std::string(kSealEncrypt));
  auto sealed = vault::encrypt_blob(plaintext, as_cipher_key(*key));
  if (!sealed) return std::unexpected(std::string(kSealEncrypt));
  std::vector<std::uint8_t> grant(ephemeral_pub.begin(), ephemeral_pub.end());
  grant.insert(grant.end(), sealed->nonce.begin(), sealed->nonce.end());
  grant.insert(grant.end(), sealed->ciphertext.begin(), sealed->ciphertext.end());
  return grant;
}

std::expected<SecretBytes, std::string> unseal_from_share(const X25519PrivateKey& own,
                                                          std::span<const std::uint8_t> grant) {
  if (grant.size() < kGrantOverhead) return std::unexpected(std::string(kSealTooShort));
  auto own_pub = identity_public_key(own);
  if (!own_pub) return std::unexpected(std::string(kUnsealDecrypt));
  X25519PublicKey ephemeral{};
  std::copy_n(grant.begin(), kX25519KeyLen, ephemeral.begin());
  auto secret = x25519_shared_secret(own, ephemeral);
  if (!secret) return std::unexpected(std::string(kUnsealDecrypt));
  auto key = derive_seal_key(*secret, ephemeral, *own_pub);
  if (!key) return std::unexpected(std::string(kUnsealDecrypt));
  auto plain = vault::decrypt_blob(grant.subspan(kCipherOffset), grant.subspan(kNonceOffset, vault::kVaultNonceLen),
                                   as_cipher_key(*key));
  if (!plain) return std::unexpected(std::string(kUnsealDecrypt));
  return std::move(*plain);
}

std::expected<std::string, std::string> wrap_identity_key(const SecretString& passphrase,
                                                          std::span<const std::uint8_t> salt,
                                                          const X25519PrivateKey& priv) {
  auto key = vault::derive_key_now(passphrase, salt);
  if (!key) return std::unexpected(key.error());
  return encrypt_record_blob(priv.bytes, *key);
}

std::expected<X25519PrivateKey, std::string> unlock_share_identity(const SecretString& passphrase,
                                                                   std::span<const std::uint8_t> salt,
                                                                   std::string_view wrapped) {
  auto key = vault::derive_key_now(passphrase, salt);
  if (!key) return std::unexpected(key.error());
  auto plain = decrypt_record_blob(wrapped, *key);
  if (!plain) return std::unexpected(plain.error());
  if (plain->size() != kX25519KeyLen) return std::unexpected(std::string("[SHARE] BAD_PRIVKEY_LEN"));
  X25519PrivateKey priv;
  std::copy(plain->begin(), plain->end(), priv.bytes.begin());
  return priv;
}

std::expected<X25519PublicKey, std::string> decode_public_key_hex(std::string_view text) {
  auto bytes = hex_decode(text);
  if (!bytes) return std::unexpected(std::string("[SHARE] BAD_HEX"));
  if (bytes->size() != kX25519KeyLen) return std::unexpected(std::string("[SHARE] BAD_KEY_LEN"));
  X25519PublicKey pub{};
  std::copy(bytes->begin(), bytes->end(), pub.begin());
  return pub;
}

std::expected<void, std::string> check_new_passphrase(const SecretString& passphrase) {
  // Every byte that does not continue a UTF-8 sequence starts one character.
  const auto chars = std::count_if(passphrase.begin(), passphrase.end(),
                                   [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  if (static_cast<std::size_t>(chars) < kMinNewPassphraseChars) return std::unexpected(std::string(kWeakPassphrase));
  return {};
}

std::expected<NewIdentity, std::string> create_sharing_identity(const SecretString& passphrase) {
  auto identity = generate_identity_keys();
  if (!identity) return std::unexpected(identity.error());
  std::array<std::uint8_t, kIdentitySaltLen> salt{};
  if (!vault::fill_random(salt)) return std::unexpected(std::string(vault::kRandomSourceFailed));
  auto wrapped = wrap_identity_key(passphrase, salt, identity->private_key());
  if (!wrapped) return std::unexpected(wrapped.error());
  PublishedIdentity published{hex_encode(identity->public_key()), std::move(*wrapped), hex_encode(salt)};
  return NewIdentity{std::move(*identity), std::move(published)};
}

std::expected<SharingIdentity, std::string> open_published_identity(const SecretString& passphrase,
                                                                    const std::optional<std::string>& enc_salt,
                                                                    const std::optional<std::string>& wrapped_privkey,
                                                                    const std::optional<std::string>& public_key) {
  if (!enc_salt) return std::unexpected(std::string("[SHARE] MISSING_SALT"));
  if (!wrapped_privkey) return std::unexpected(std::string("[SHARE] MISSING_WRAPPED"));
  if (!public_key) return std::unexpected(std::string("[SHARE] MISSING_PUB"));
  auto salt = hex_decode(*enc_salt);
  if (!salt) return std::unexpected(std::string("[SHARE] BAD_SALT"));
  // Whatever went wrong, the user can only try another passphrase or reset the identity.
  auto priv = unlock_share_identity(passphrase, *salt, *wrapped_privkey);
  if (!priv) return std::unexpected(std::string(kWrongPassphrase));
  auto pub = identity_public_key(*priv);
  if (!pub) return std::unexpected(pub.error());
  if (hex_encode(*pub) != *public_key) return std::unexpected(std::string(kKeyMismatch));
  return SharingIdentity::from_keys(*pub, *priv);
}

}  // namespace tessaline::sync
