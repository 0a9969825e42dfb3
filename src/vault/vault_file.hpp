// The profile file: "OMNV", version 1, 16-byte salt, 12-byte nonce, then the AES-256-GCM
// encryption of one zstd frame holding the SQLite image of the profile database.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "vault/blob_cipher.hpp"
#include "vault/database.hpp"
#include "vault/secret_bytes.hpp"

namespace tessaline::vault {

inline constexpr std::array<std::uint8_t, 4> kVaultMagic{'O', 'M', 'N', 'V'};
inline constexpr std::uint8_t kVaultVersion = 1;
inline constexpr std::size_t kVaultHeaderLen = 33;
inline constexpr std::size_t kMaxImageBytes = 64u * 1024 * 1024;
// The largest file the writer can produce: the header, the image ceiling after zstd's worst-case
// growth (a 256th for inputs this large) and the cipher's tag. A larger file is no profile.
inline constexpr std::size_t kMaxVaultFileBytes = kVaultHeaderLen + kMaxImageBytes + (kMaxImageBytes >> 8) + kGcmTagLen;
inline constexpr std::size_t kInflateChunk = 64u * 1024;
inline constexpr int kZstdLevel = 3;
inline constexpr const char* kProfileExtension = "tessaline";
inline constexpr const char* kTempExtension = "tessaline.tmp";

struct VaultHeader {
  VaultSalt salt{};
  std::array<std::uint8_t, kVaultNonceLen> nonce{};
  std::vector<std::uint8_t> ciphertext;
};

std::expected<VaultHeader, std::string> check_vault_header(std::span<const std::uint8_t> content);
std::expected<SecretBytes, std::string> inflate_vault(std::span<const std::uint8_t> payload);

// A buffer from SQLite's allocator holding the image, for handing to sqlite3_deserialize (which
// then owns it). Zero bytes is refused like any other allocation failure.
struct SqliteImage {
  unsigned char* data = nullptr;
  std::size_t size = 0;
};
std::expected<SqliteImage, std::string> copy_to_sqlite_buffer(std::span<const std::uint8_t> image);

// Replaces `to` with `from`; returns the failure, if any. A parameter so that a failing rename
// can be simulated.
using RenameFn = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

struct VaultWriteOptions {
  // A new profile must not replace a file that appeared meanwhile: its first save refuses to.
  bool replace_existing = true;
  RenameFn rename;  // empty: the operating system's rename
};

std::filesystem::path vault_temp_path(const std::filesystem::path& profile_path);

// Serialises, compresses, encrypts and replaces the profile file through a temporary file
// beside it. The caller holds the connection lock for the whole call.
std::expected<void, std::string> write_vault_file(Database& db, const VaultKey& key, const VaultSalt& salt,
                                                  const std::filesystem::path& path,
                                                  const VaultWriteOptions& options = {});

// The bytes of a profile file, laid out in one buffer as they are made: the header, the zstd frame
// encrypted where it was compressed, the tag. The buffer is mapped from the operating system for
// this one file and handed back to it whole, the bytes made wiped first: it is never zero-filled
// ahead of the compressor (whose worst-case bound is several times the file), and whatever the
// compressor may have scribbled past its output never comes back to this process.
class SealedFile {
 public:
  SealedFile() = default;
  // Throws std::bad_alloc when no memory can be mapped, as any other allocation does.
  explicit SealedFile(std::size_t capacity);
  SealedFile(SealedFile&& o) noexcept;
  SealedFile& operator=(SealedFile&& o) noexcept;
  SealedFile(const SealedFile&) = delete;
  SealedFile& operator=(const SealedFile&) = delete;
  ~SealedFile();

  std::uint8_t* data() { return data_; }
  std::size_t capacity() const { return capacity_; }
  // The length of the bytes made so far (and wiped on release).
  void set_size(std::size_t n) { size_ = n; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  void release();
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// Builds the file content from a database image (used by the writer).
std::expected<SealedFile, std::string> seal_vault_image(std::span<const std::uint8_t> image, const VaultKey& key,
                                                        const VaultSalt& salt);

// Creates (or truncates) a file readable by its owner only, writes `bytes`, flushes them to the
// storage device and closes it. On failure: which step failed and the operating system's error.
struct FileWriteError {
  enum class Step { kCreate, kWrite, kSync } step;
  std::error_code error;
};
std::expected<void, FileWriteError> write_private_file(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes);
// Flushes a folder's entries (a rename inside it) to the storage device.
std::error_code sync_folder(const std::filesystem::path& folder);
// Renames without replacing an existing target.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tessaline::vault
