#include "platform/user_data_protection.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "lib/base64.hpp"
#include "lib/secret.hpp"
#include "lib/unique_fd.hpp"

namespace tessaline::platform {

namespace {

constexpr std::size_t kKeyLen = 32;
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
constexpr mode_t kKeyFileMode = S_IRUSR | S_IWUSR;

using Key = SecretArray<kKeyLen>;

bool read_exact(int fd, std::uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd, out + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  // A longer file is not a key this code wrote.
  std::uint8_t extra;
  return ::read(fd, &extra, 1) == 0;
}

std::optional<Key> load_key(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  Key key;
  if (!read_exact(fd.get(), key.data(), kKeyLen)) return std::nullopt;
  return key;
}

// Creates the key file exclusively, so two processes starting together agree on one key.
std::expected<Key, std::string> load_or_create_key(const std::filesystem::path& folder) {
  auto path = folder / kProtectionKeyFileName;
  if (auto k = load_key(path)) return *k;
  Key key;
  if (RAND_bytes(key.data(), static_cast<int>(kKeyLen)) != 1) return std::unexpected("no random source");
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kKeyFileMode));
  if (!fd) {
    if (errno == EEXIST) {
      if (auto k = load_key(path)) return *k;
      return std::unexpected("the protection key at " + path.string() + " cannot be read");
    }
    return std::unexpected(std::string(std::strerror(errno)));
  }
  (void)::fchmod(fd.get(), kKeyFileMode);
  std::size_t done = 0;
  while (done < kKeyLen) {
    ssize_t w = ::write(fd.get(), key.data() + done, kKeyLen - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      std::string err = std::strerror(errno);
      fd.reset();
      ::unlink(path.c_str());
      return std::unexpected(err);
    }
    done += static_cast<std::size_t>(w);
  }
  if (::fsync(fd.get()) != 0 || fd.close() != 0) {
    std::string err = std::strerror(errno);
    ::unlink(path.c_str());
    return std::unexpected(err);
  }
  return key;
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

bool is_protected_text(std::string_view text) { return text.starts_with(kProtectedTextPrefix); }

std::expected<std::string, std::string> protect_text(const std::filesystem::path& folder, std::string_view plain) {
  auto key = load_or_create_key(folder);
  if (!key) return std::unexpected(key.error());
  std::vector<std::uint8_t> out(kNonceLen + plain.size() + kTagLen);
  if (RAND_bytes(out.data(), static_cast<int>(kNonceLen)) != 1) return std::unexpected("no random source");
  CipherCtx c;
  int len = 0;
  if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key->data(), out.data()) != 1 ||
      EVP_EncryptUpdate(c.ctx, out.data() + kNonceLen, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, out.data() + kNonceLen + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen),
                          out.data() + kNonceLen + plain.size()) != 1) {
    return std::unexpected("encryption failed");
  }
  std::string text(kProtectedTextPrefix);
  text += encode_base64(std::span<const std::uint8_t>(out));
  return text;
}

std::optional<std::string> unprotect_text(const std::filesystem::path& folder, std::string_view protected_text) {
  if (!is_protected_text(protected_text)) return std::nullopt;
  auto raw = decode_base64(protected_text.substr(kProtectedTextPrefix.size()));
  if (!raw || raw->size() < kNonceLen + kTagLen) return std::nullopt;
  auto key = load_key(folder / kProtectionKeyFileName);
  if (!key) return std::nullopt;
  const std::size_t n = raw->size() - kNonceLen - kTagLen;
  std::string out(n, '\0');
  CipherCtx c;
  int len = 0;
  bool ok =
      c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key->data(), raw->data()) == 1 &&
      EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(out.data()), &len, raw->data() + kNonceLen,
                        static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), raw->data() + kNonceLen + n) == 1 &&
      EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
  OPENSSL_cleanse(raw->data(), raw->size());
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

}  // namespace tessaline::platform
