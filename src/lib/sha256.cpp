/*
 * Computes SHA-256 through OpenSSL, in one call or through a context that the constructor sets up,
 * update feeds and finish closes.
 */
#include "lib/sha256.hpp"

#include <openssl/evp.h>

namespace tessaline {

std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  // No length is asked for, since a SHA-256 digest always fills the 32 bytes.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr) != 1) return std::nullopt;
  return digest;
}

std::optional<Sha256Digest> sha256(std::string_view bytes) {
  return sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

struct Sha256Stream::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256Stream::Sha256Stream() : ctx_(std::make_unique<Context>()) { EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr); }

// Defaulted here, where Context is complete, because unique_ptr needs the full type to delete it.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

Sha256Digest Sha256Stream::finish() {
  Sha256Digest digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->md, digest.data(), &len);
  return digest;
}

}  // namespace tessaline
