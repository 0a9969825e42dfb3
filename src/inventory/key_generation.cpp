// Ed25519 key pairs written in OpenSSH's own formats: the public-key line and the unencrypted
// "openssh-key-v1" private key, byte for byte as OpenSSH's tools write them.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inventory/inventory.hpp"
#include "lib/base64.hpp"
#include "lib/secret.hpp"

namespace tessaline::inventory {

namespace {

constexpr std::string_view kKeyType = "ssh-ed25519";
constexpr std::string_view kAuthMagic{"openssh-key-v1\0", 15};
constexpr std::string_view kBeginArmour = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kEndArmour = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::size_t kArmourLineWidth = 70;
constexpr std::size_t kSeedBytes = 32;
constexpr std::size_t kCipherBlock = 8;  // padding unit of an unencrypted private section

std::string openssl_error() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown OpenSSL error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// RFC 4253 wire encoding, into a plain buffer for public parts and a self-wiping one for private
// material, which must not linger in freed memory.
template <class Bytes>
void put_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
template <class Bytes>
void put_string(Bytes& out, std::span<const std::uint8_t> b) {
  put_u32(out, static_cast<std::uint32_t>(b.size()));
  for (std::uint8_t c : b) out.push_back(c);
}
template <class Bytes>
void put_string(Bytes& out, std::string_view s) {
  put_string(out, std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

}  // namespace

Result<GeneratedKey> generate_ed25519_key() {
  std::array<std::uint8_t, kSeedBytes> seed{};
  if (RAND_priv_bytes(seed.data(), static_cast<int>(seed.size())) != 1) {
    return std::unexpected("[CRYPTO] RANDOM_FAILED: " + openssl_error());
  }
  std::uint32_t check = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check) != 1) {
    OPENSSL_cleanse(seed.data(), seed.size());
    return std::unexpected("[CRYPTO] RANDOM_FAILED: " + openssl_error());
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), EVP_PKEY_free);
  if (!key) {
    OPENSSL_cleanse(seed.data(), seed.size());
    return std::unexpected("[SSH] PUB_EXPORT_FAILED: " + openssl_error());
  }
  std::vector<std::uint8_t> pub(32);
  std::size_t pub_len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &pub_len) != 1 || pub_len != pub.size()) {
    OPENSSL_cleanse(seed.data(), seed.size());
    return std::unexpected("[SSH] PUB_EXPORT_FAILED: " + openssl_error());
  }

  std::vector<std::uint8_t> blob;
  put_string(blob, kKeyType);
  put_string(blob, pub);

  GeneratedKey out;
  out.public_line = std::string(kKeyType) + " " + encode_base64(blob);

  SecretBytes section;
  put_u32(section, check);
  put_u32(section, check);
  put_string(section, kKeyType);
  put_string(section, pub);
  // OpenSSH keeps the 32-byte seed followed by the public key as the "private key" string.
  put_u32(section, 64);
  section.append(seed.data(), seed.size());
  section.append(pub.data(), pub.size());
  OPENSSL_cleanse(seed.data(), seed.size());
  put_string(section, std::string_view{});  // comment
  for (std::uint8_t pad = 1; section.size() % kCipherBlock != 0; ++pad) section.push_back(pad);

  SecretBytes body(reinterpret_cast<const std::uint8_t*>(kAuthMagic.data()), kAuthMagic.size());
  put_string(body, "none");
  put_string(body, "none");
  put_string(body, std::string_view{});
  put_u32(body, 1);
  put_string(body, blob);
  put_string(body, section);

  std::string b64 = encode_base64(body);
  out.private_text.reserve(b64.size() + 96);
  out.private_text += kBeginArmour;
  out.private_text += '\n';
  for (std::size_t i = 0; i < b64.size(); i += kArmourLineWidth) {
    out.private_text.append(b64, i, kArmourLineWidth);
    out.private_text += '\n';
  }
  out.private_text += kEndArmour;
  out.private_text += '\n';
  wipe_string(b64);
  return out;
}

}  // namespace tessaline::inventory
