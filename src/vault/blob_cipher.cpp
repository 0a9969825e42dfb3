/*
 * Encrypts and decrypts byte buffers with AES-256-GCM through OpenSSL's EVP calls. encrypt_blob
 * lays plaintext and tag space out in one buffer and has encrypt_in_place overwrite it;
 * decrypt_blob expects that same layout, ciphertext then tag, with the nonce passed separately.
 * Each encryption draws its nonce from fill_random, whose source can be swapped for the whole
 * process. Failures come back as fixed strings that don't tell which step failed.
 */
#include "vault/blob_cipher.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <memory>

namespace tessaline::vault {

namespace {

constexpr const char* kDecryptFailure = "[CRYPTO] DECRYPT_FAILURE: Possible wrong key or corrupted data. Details: ";
// The cipher's failure carries no information beyond the failure itself.
constexpr const char* kAeadError = "aead::Error";

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// Null selects OpenSSL's RAND_bytes. Atomic, so a swap may happen while other threads draw bytes.
std::atomic<RandomSource> g_random_source{nullptr};

}  // namespace

bool fill_random(std::span<std::uint8_t> out) {
  if (out.empty()) return true;
  if (RandomSource source = g_random_source.load()) return source(out);
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

// Returns the source that was in force, so a caller can put it back later; passing null goes back
// to RAND_bytes.
RandomSource replace_random_source(RandomSource source) { return g_random_source.exchange(source); }

// `nonce` is an output, overwritten before the cipher starts. After a failure `data` may be part
// ciphertext, part plaintext, so the caller must discard it.
std::expected<void, std::string> encrypt_in_place(std::span<std::uint8_t> data,
                                                  std::array<std::uint8_t, kVaultNonceLen>& nonce,
                                                  std::span<std::uint8_t, kGcmTagLen> tag, const VaultKey& key) {
  auto failed = [] { return std::unexpected(std::string("[CRYPTO] ENCRYPT_FAILED: ") + kAeadError); };
  if (!fill_random(nonce)) return failed();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return failed();
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce loaded, since the nonce is read at the length in force.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kVaultNonceLen, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return failed();
  }
  int len = 0;
  std::size_t done = 0;
  // EVP takes int lengths; feed large inputs in slices. GCM encrypts in place when input and
  // output are the same bytes.
  constexpr std::size_t kSlice = 1 << 30;
  // 2.5 GiB goes through as slices of 1, 1 and 0.5 GiB. Empty data skips the loop and still gets a
  // tag.
  while (done < data.size()) {
    std::size_t n = std::min(kSlice, data.size() - done);
    if (EVP_EncryptUpdate(ctx.get(), data.data() + done, &len, data.data() + done, static_cast<int>(n)) != 1) {
      return failed();
    }
    done += static_cast<std::size_t>(len);
  }
  // GCM holds nothing back: the final step writes no bytes.
  if (EVP_EncryptFinal_ex(ctx.get(), data.data() + done, &len) != 1) return failed();
  // The tag exists only once the final step has succeeded.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagLen, tag.data()) != 1) return failed();
  return {};
}

std::expected<EncryptedBlob, std::string> encrypt_blob(std::span<const std::uint8_t> plaintext, const VaultKey& key) {
  EncryptedBlob out;
  // Reserving the full size first keeps the resize below from reallocating, which would leave a
  // plaintext copy in freed memory.
  out.ciphertext.reserve(plaintext.size() + kGcmTagLen);
  out.ciphertext.assign(plaintext.begin(), plaintext.end());
  out.ciphertext.resize(plaintext.size() + kGcmTagLen);
  auto body = std::span<std::uint8_t>(out.ciphertext).first(plaintext.size());
  auto tag = std::span<std::uint8_t>(out.ciphertext).subspan(plaintext.size()).first<kGcmTagLen>();
  if (auto r = encrypt_in_place(body, out.nonce, tag, key); !r) {
    // The buffer may still hold plaintext and does not wipe itself.
    OPENSSL_cleanse(out.ciphertext.data(), out.ciphertext.size());
    return std::unexpected(r.error());
  }
  return out;
}

std::expected<SecretBytes, std::string> decrypt_blob(std::span<const std::uint8_t> ciphertext,
                                                     std::span<const std::uint8_t> nonce, const VaultKey& key) {
  // The cipher reads kVaultNonceLen bytes from a bare pointer, so a shorter span would be read
  // past its end.
  if (nonce.size() != kVaultNonceLen) return std::unexpected(std::string("[CRYPTO] NONCE_LEN_INVALID"));
  auto failed = [] { return std::unexpected(std::string(kDecryptFailure) + kAeadError); };
  // Without this check the subtraction below would wrap around. An input of exactly the tag's
  // length is valid and decrypts to nothing.
  if (ciphertext.size() < kGcmTagLen) return failed();
  std::size_t body = ciphertext.size() - kGcmTagLen;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return failed();
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kVaultNonceLen, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return failed();
  }
  SecretBytes out(body);
  int len = 0;
  std::size_t done = 0;
  constexpr std::size_t kSlice = 1 << 30;
  // The bytes written here are unauthenticated until the final step accepts the tag, so they must
  // not leave this function earlier.
  while (done < body) {
    std::size_t n = std::min(kSlice, body - done);
    if (EVP_DecryptUpdate(ctx.get(), out.data() + done, &len, ciphertext.data() + done, static_cast<int>(n)) != 1) {
      return failed();
    }
    done += static_cast<std::size_t>(len);
  }
  // The tag comparison inside the final step is constant-time.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagLen,
                          const_cast<std::uint8_t*>(ciphertext.data() + body)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + done, &len) != 1) {
    // Drops what OpenSSL queued for this thread, so a later call doesn't report this failure as
    // its own.
    ERR_clear_error();
    return failed();
  }
  return out;
}

}  // namespace tessaline::vault
