#include "vault/vault_file.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "lib/os_error.hpp"
#include "lib/unique_fd.hpp"

namespace tessaline::vault {

namespace fs = std::filesystem;

static_assert(kVaultHeaderLen + ZSTD_COMPRESSBOUND(kMaxImageBytes) + kGcmTagLen <= kMaxVaultFileBytes,
              "a profile the writer may produce must pass the reader's size ceiling");

namespace {

std::error_code last_errno() { return std::error_code(errno, std::generic_category()); }

std::error_code default_rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_errno();
  return {};
}

struct DStreamDeleter {
  void operator()(ZSTD_DStream* d) const { ZSTD_freeDStream(d); }
};

}  // namespace

std::expected<VaultHeader, std::string> check_vault_header(std::span<const std::uint8_t> content) {
  if (content.size() < kVaultHeaderLen) return std::unexpected(std::string("[VAULT] INVALID_FORMAT: Data too short"));
  // A file of exactly the header passes with an empty ciphertext and fails at decryption.
  if (!std::equal(kVaultMagic.begin(), kVaultMagic.end(), content.begin())) {
    return std::unexpected(std::string("[VAULT] BAD_MAGIC"));
  }
  if (content[4] != kVaultVersion) {
    return std::unexpected("[VAULT] UNSUPPORTED_VERSION: " + std::to_string(static_cast<unsigned>(content[4])));
  }
  VaultHeader h;
  std::copy_n(content.begin() + 5, kVaultSaltLen, h.salt.begin());
  std::copy_n(content.begin() + 21, kVaultNonceLen, h.nonce.begin());
  h.ciphertext.assign(content.begin() + kVaultHeaderLen, content.end());
  return h;
}

std::expected<SecretBytes, std::string> inflate_vault(std::span<const std::uint8_t> payload) {
  std::unique_ptr<ZSTD_DStream, DStreamDeleter> ds(ZSTD_createDStream());
  if (!ds) return std::unexpected(std::string("[VAULT] DECOMPRESS_INIT_FAILED: out of memory"));
  std::size_t rc = ZSTD_initDStream(ds.get());
  if (ZSTD_isError(rc)) return std::unexpected(std::string("[VAULT] DECOMPRESS_INIT_FAILED: ") + ZSTD_getErrorName(rc));

  SecretBytes out;
  SecretBytes chunk(kInflateChunk);
  ZSTD_inBuffer in{payload.data(), payload.size(), 0};
  std::size_t last = 1;  // nonzero: a frame is still open
  while (true) {
    ZSTD_outBuffer ob{chunk.data(), chunk.size(), 0};
    std::size_t consumed_before = in.pos;
    std::size_t rc2 = ZSTD_decompressStream(ds.get(), &ob, &in);
    if (ZSTD_isError(rc2)) return std::unexpected(std::string("[VAULT] DECOMPRESS_FAILED: ") + ZSTD_getErrorName(rc2));
    // A call that moved nothing says nothing about whether the frame is complete.
    if (ob.pos > 0 || in.pos != consumed_before) last = rc2;
    if (ob.pos == 0) {
      if (in.pos < in.size) continue;
      break;
    }
    if (out.size() + ob.pos > kMaxImageBytes) {
      return std::unexpected(std::string("[VAULT] DECOMPRESS_TOO_LARGE: refusing to inflate past 64 MiB"));
    }
    out.append(chunk.data(), ob.pos);
  }
  if (last != 0) return std::unexpected(std::string("[VAULT] DECOMPRESS_FAILED: truncated input"));
  return out;
}

std::expected<SqliteImage, std::string> copy_to_sqlite_buffer(std::span<const std::uint8_t> image) {
  if (image.empty()) return std::unexpected(std::string("[DATABASE] SQLITE_MALLOC_FAILED"));
  auto* p = static_cast<unsigned char*>(sqlite3_malloc64(image.size()));
  if (!p) return std::unexpected(std::string("[DATABASE] SQLITE_MALLOC_FAILED"));
  std::memcpy(p, image.data(), image.size());
  return SqliteImage{p, image.size()};
}

fs::path vault_temp_path(const fs::path& profile_path) {
  fs::path p = profile_path;
  p.replace_extension(kTempExtension);
  return p;
}

SealedFile::SealedFile(std::size_t capacity) : capacity_(capacity) {
  void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t*>(p);
}

SealedFile::SealedFile(SealedFile&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      capacity_(std::exchange(o.capacity_, 0)),
      size_(std::exchange(o.size_, 0)) {}

SealedFile& SealedFile::operator=(SealedFile&& o) noexcept {
  if (this != &o) {
    release();
    data_ = std::exchange(o.data_, nullptr);
    capacity_ = std::exchange(o.capacity_, 0);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

SealedFile::~SealedFile() { release(); }

void SealedFile::release() {
  if (!data_) return;
  OPENSSL_cleanse(data_, size_);
  ::munmap(data_, capacity_);
  data_ = nullptr;
}

std::expected<SealedFile, std::string> seal_vault_image(std::span<const std::uint8_t> image, const VaultKey& key,
                                                        const VaultSalt& salt) {
  const std::size_t bound = ZSTD_compressBound(image.size());
  SealedFile file(kVaultHeaderLen + bound + kGcmTagLen);
  std::uint8_t* const out = file.data();
  std::uint8_t* const body = out + kVaultHeaderLen;
  std::size_t n = ZSTD_compress(body, bound, image.data(), image.size(), kZstdLevel);
  if (ZSTD_isError(n)) return std::unexpected(std::string("[VAULT] COMPRESS_FAILED: ") + ZSTD_getErrorName(n));
  file.set_size(kVaultHeaderLen + n);
  // The compressed image is overwritten by its ciphertext: no plaintext copy of it is left.
  std::array<std::uint8_t, kVaultNonceLen> nonce{};
  auto tag = std::span<std::uint8_t, kGcmTagLen>(body + n, kGcmTagLen);
  if (auto r = encrypt_in_place(std::span<std::uint8_t>(body, n), nonce, tag, key); !r) {
    return std::unexpected(r.error());
  }
  file.set_size(kVaultHeaderLen + n + kGcmTagLen);
  std::copy(kVaultMagic.begin(), kVaultMagic.end(), out);
  out[kVaultMagic.size()] = kVaultVersion;
  std::copy(salt.begin(), salt.end(), out + kVaultMagic.size() + 1);
  std::copy(nonce.begin(), nonce.end(), out + kVaultMagic.size() + 1 + kVaultSaltLen);
  return file;
}

std::expected<void, FileWriteError> write_private_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  using Step = FileWriteError::Step;
  auto fail = [](Step step) { return std::unexpected(FileWriteError{step, last_errno()}); };
  // Each failure's errno is read before the descriptor closes.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return fail(Step::kCreate);
  // A file left by an earlier run may carry wider permissions.
  if (::fchmod(fd.get(), 0600) != 0) return fail(Step::kCreate);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(Step::kWrite);
    }
    done += static_cast<std::size_t>(w);
  }
  if (::fsync(fd.get()) != 0) return fail(Step::kSync);
  if (fd.close() != 0) return fail(Step::kWrite);
  return {};
}

std::error_code sync_folder(const fs::path& folder) {
  const UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return last_errno();
  if (::fsync(fd.get()) != 0) return last_errno();
  return {};
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_errno();
  // File systems without the flag: a hard link fails on an existing target just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return last_errno();
  ::unlink(from.c_str());
  return {};
}

std::expected<void, std::string> write_vault_file(Database& db, const VaultKey& key, const VaultSalt& salt,
                                                  const fs::path& path, const VaultWriteOptions& options) {
  sqlite3_int64 size = 0;
  // A profile opened from its file lives in one contiguous image already (it was deserialised):
  // that is sealed where it lies, under the caller's connection lock. A database made in memory
  // from nothing has no such image and is copied out page by page.
  unsigned char* raw = sqlite3_serialize(db.handle(), "main", &size, SQLITE_SERIALIZE_NOCOPY);
  const bool copied = raw == nullptr;
  if (copied) raw = sqlite3_serialize(db.handle(), "main", &size, 0);
  if (!raw) return std::unexpected("[DATABASE] SERIALIZE_FAILED: " + db.last_error());
  // The reader refuses images past the ceiling, so such a file could never be opened again:
  // refuse to write it and keep the previous good copy.
  auto release = [&] {
    if (!copied) return;
    OPENSSL_cleanse(raw, static_cast<std::size_t>(size));
    sqlite3_free(raw);
  };
  if (static_cast<std::uint64_t>(size) > kMaxImageBytes) {
    release();
    return std::unexpected("[VAULT] IMAGE_TOO_LARGE: the profile database has grown to " + std::to_string(size) +
                           " bytes, past the 64 MiB a profile file may hold; the previous file is kept");
  }
  auto file = seal_vault_image(std::span<const std::uint8_t>(raw, static_cast<std::size_t>(size)), key, salt);
  release();
  if (!file) return std::unexpected(file.error());

  fs::path tmp = vault_temp_path(path);
  fs::path folder = path.parent_path();
  if (auto w = write_private_file(tmp, file->bytes()); !w) {
    const char* what = "VAULT_TMP_WRITE_FAILED";
    if (w.error().step == FileWriteError::Step::kCreate) what = "VAULT_TMP_CREATE_FAILED";
    if (w.error().step == FileWriteError::Step::kSync) what = "VAULT_TMP_SYNC_FAILED";
    return std::unexpected(std::string("[FILE] ") + what + " at " + tmp.string() + ": " +
                           os_error_text(w.error().error));
  }
  // The temporary file's entry must be durable before it replaces the profile file.
  if (auto ec = sync_folder(folder); ec) {
    return std::unexpected("[FILE] VAULT_TMP_SYNC_FAILED at " + tmp.string() + ": " + os_error_text(ec));
  }
  std::error_code ec;
  if (options.rename) {
    ec = options.rename(tmp, path);
  } else if (options.replace_existing) {
    ec = default_rename(tmp, path);
  } else {
    ec = rename_no_replace(tmp, path);
  }
  if (ec) {
    return std::unexpected("[FILE] VAULT_RENAME_FAILED " + tmp.string() + " -> " + path.string() + ": " +
                           os_error_text(ec));
  }
  // Until the folder's entries are flushed, a crash may bring back the previous file: the save
  // is not done, just as when the flush before the rename fails.
  if (auto synced = sync_folder(folder); synced) {
    return std::unexpected("[FILE] VAULT_SYNC_FAILED at " + path.string() + ": " + os_error_text(synced));
  }
  return {};
}

}  // namespace tessaline::vault
