/*
 * Checks the encrypted profile file from both ends: the header, cipher and inflate steps on
 * hand-made bytes, then whole saves to a real folder. Reading runs header check, decryption,
 * inflation, then loading the image into SQLite, and rows_of chains these steps to prove that a
 * saved file opens. Saving goes through a temporary file that is renamed over the target, and the
 * later tests make single steps of that fail. They then compare the error text and look at what is
 * left on disk.
 */
#include "vault/vault_file.hpp"

#include <sys/stat.h>
#include <zstd.h>

#include "test_support/vault_test_support.hpp"
#include "vault/blob_cipher.hpp"

namespace tessaline::test {
namespace {

using namespace tessaline::vault;
namespace fs = std::filesystem;

// Pads with 0x11 up to total, so total must be at least the magic's length plus one; a smaller
// value would cut the version or magic off again.
std::vector<std::uint8_t> header_bytes(std::string magic, std::uint8_t version, std::size_t total) {
  std::vector<std::uint8_t> b(magic.begin(), magic.end());
  b.push_back(version);
  b.resize(total, 0x11);
  return b;
}

TEST(VaultHeader, RefusesShortWrongMagicAndWrongVersion) {
  struct Case {
    std::vector<std::uint8_t> content;
    std::string error;
  };
  // The third case has both a wrong magic and an unsupported version and expects BAD_MAGIC, which
  // pins the order of the checks: length, then magic, then version.
  std::vector<Case> cases{
      {{}, "[VAULT] INVALID_FORMAT: Data too short"},
      {header_bytes("OMNV", 1, 32), "[VAULT] INVALID_FORMAT: Data too short"},
      {header_bytes("XMNV", 2, 64), "[VAULT] BAD_MAGIC"},
      {header_bytes("OMNV", 2, 64), "[VAULT] UNSUPPORTED_VERSION: 2"},
      {header_bytes("OMNV", 0, 64), "[VAULT] UNSUPPORTED_VERSION: 0"},
  };
  for (const auto& c : cases) {
    auto r = check_vault_header(c.content);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
  // 33 bytes is the exact minimum, one more than the refused 32. It leaves no ciphertext, and the
  // header check accepts that; refusing such input is left to decryption.
  auto ok = check_vault_header(header_bytes("OMNV", 1, 33));
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->ciphertext.empty());
}

TEST(BlobCipher, RejectsBadNonceShortCiphertextAndTampering) {
  VaultKey key;
  key.bytes.fill(7);
  std::vector<std::uint8_t> plain{1, 2, 3, 4, 5};
  auto sealed = encrypt_blob(plain, key);
  ASSERT_TRUE(sealed.has_value());
  // Sealing adds 16 bytes, so 5 plain bytes become 21. The 15-byte input below is therefore one
  // byte too short to hold even an empty message.
  EXPECT_EQ(sealed->ciphertext.size(), plain.size() + 16);

  auto opened = decrypt_blob(sealed->ciphertext, sealed->nonce, key);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plain.begin(), plain.end()));

  // Short ciphertext, a changed bit and a wrong key share this prefix; only a nonce of the wrong
  // length has its own error. The detail after the prefix is left unchecked.
  const std::string failure = "[CRYPTO] DECRYPT_FAILURE: Possible wrong key or corrupted data. Details: ";
  std::vector<std::uint8_t> short_nonce(11, 0);
  EXPECT_EQ(decrypt_blob(sealed->ciphertext, short_nonce, key).error(), "[CRYPTO] NONCE_LEN_INVALID");
  std::vector<std::uint8_t> too_short(15, 0);
  EXPECT_TRUE(decrypt_blob(too_short, sealed->nonce, key).error().starts_with(failure));
  auto flipped = sealed->ciphertext;
  flipped[0] ^= 1;
  EXPECT_TRUE(decrypt_blob(flipped, sealed->nonce, key).error().starts_with(failure));
  VaultKey other;
  other.bytes.fill(8);
  EXPECT_TRUE(decrypt_blob(sealed->ciphertext, sealed->nonce, other).error().starts_with(failure));
}

// Allocates the worst-case size first, then shrinks to the length ZSTD_compress returns, since
// leftover bytes after the frame would be part of the input under test. With n of 0 the result is
// still a complete frame, not an empty vector.
std::vector<std::uint8_t> zstd_of_zeros(std::size_t n) {
  std::vector<std::uint8_t> zeros(n, 0);
  std::vector<std::uint8_t> out(ZSTD_compressBound(n));
  out.resize(ZSTD_compress(out.data(), out.size(), zeros.data(), zeros.size(), 3));
  return out;
}

// The limit is inclusive and counts inflated bytes: zeros compress to a tiny frame, so the input's
// own size could not trigger the refusal.
TEST(InflateVault, AcceptsExactlyTheCeilingAndRefusesOneByteMore) {
  auto exact = inflate_vault(zstd_of_zeros(kMaxImageBytes));
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ(exact->size(), kMaxImageBytes);
  auto over = inflate_vault(zstd_of_zeros(kMaxImageBytes + 1));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "[VAULT] DECOMPRESS_TOO_LARGE: refusing to inflate past 64 MiB");
}

TEST(InflateVault, RefusesDamagedAndTruncatedStreamsAndEmptyImages) {
  auto frame = zstd_of_zeros(100000);
  auto truncated = std::vector<std::uint8_t>(frame.begin(), frame.end() - 3);
  EXPECT_TRUE(inflate_vault(truncated).error().starts_with("[VAULT] DECOMPRESS_FAILED: "));
  std::vector<std::uint8_t> garbage{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(inflate_vault(garbage).error().starts_with("[VAULT] DECOMPRESS_FAILED: "));
  // A frame holding nothing inflates successfully; the empty image is refused one step later, when
  // it is copied for SQLite.
  auto empty = inflate_vault(zstd_of_zeros(0));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(copy_to_sqlite_buffer(*empty).error(), "[DATABASE] SQLITE_MALLOC_FAILED");
}

struct WrittenProfile {
  fs::path dir;
  fs::path file;
  Database db;
  VaultKey key;
  VaultSalt salt{};
};

// Nothing is written to file yet; each test makes its own first save. Key and salt are fixed, so
// two saves of the same database can differ only by what the writer itself varies. EXPECT is used
// because gtest's ASSERT macros cannot return from a non-void function.
WrittenProfile small_profile(const std::string& label) {
  WrittenProfile p;
  p.dir = fresh_dir(label);
  p.file = p.dir / "work.tessaline";
  p.db = std::move(*Database::open_memory());
  EXPECT_TRUE(p.db.exec("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('first');").has_value());
  p.key.bytes.fill(3);
  p.salt.fill(9);
  return p;
}

std::vector<std::string> rows_of(const std::vector<std::uint8_t>& file, const VaultKey& key) {
  auto h = check_vault_header(file);
  EXPECT_TRUE(h.has_value());
  auto plain = decrypt_blob(h->ciphertext, h->nonce, key);
  EXPECT_TRUE(plain.has_value());
  auto image = inflate_vault(*plain);
  EXPECT_TRUE(image.has_value());
  auto db = Database::open_memory();
  auto buf = copy_to_sqlite_buffer(*image);
  // FREEONCLOSE hands the buffer to SQLite, which frees it when the database closes, so it must
  // come from SQLite's allocator and must not be freed here.
  EXPECT_EQ(sqlite3_deserialize(db->handle(), "main", buf->data, buf->size, buf->size,
                                SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE),
            SQLITE_OK);
  // Ordering by rowid gives insertion order, so callers can compare against an exact list.
  auto st = db->prepare("SELECT v FROM t ORDER BY rowid");
  std::vector<std::string> out;
  while (*st->step()) out.push_back(*st->column_text(0));
  return out;
}

TEST(WriteVaultFile, WritesAPrivateFileThatReadsBackWithAFreshNonceEachTime) {
  auto p = small_profile("write");
  ASSERT_TRUE(write_vault_file(p.db, p.key, p.salt, p.file).has_value());
  auto first = read_bytes(p.file);
  ASSERT_TRUE(write_vault_file(p.db, p.key, p.salt, p.file).has_value());
  auto second = read_bytes(p.file);
  // The 21 leading bytes, starting with the 4-byte magic and 1-byte version, stay the same between
  // saves. The remaining 12 of the 33-byte header hold the nonce, which must differ although
  // database, key and salt did not change.
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 21, second.begin()));
  EXPECT_NE(first, second);
  EXPECT_EQ(rows_of(second, p.key), std::vector<std::string>{"first"});
  struct stat st {};
  ASSERT_EQ(::stat(p.file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(p.dir / "work.tessaline.tmp"));
  EXPECT_EQ(vault_temp_path(p.dir / "work"), p.dir / "work.tessaline.tmp");
}

TEST(WriteVaultFile, AFailedRenameLeavesThePreviousProfileOpenable) {
  auto p = small_profile("crash");
  ASSERT_TRUE(write_vault_file(p.db, p.key, p.salt, p.file).has_value());
  ASSERT_TRUE(p.db.exec("INSERT INTO t VALUES ('second')").has_value());
  VaultWriteOptions crash;
  // Stands in for the final rename and touches nothing, so the save stops with the new temporary
  // file complete and the old target still in place.
  crash.rename = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::io_error); };
  auto r = write_vault_file(p.db, p.key, p.salt, p.file, crash);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("[FILE] VAULT_RENAME_FAILED " + (p.dir / "work.tessaline.tmp").string() + " -> " +
                                    p.file.string() + ": "))
      << r.error();
  EXPECT_EQ(rows_of(read_bytes(p.file), p.key), std::vector<std::string>{"first"});
  EXPECT_TRUE(fs::exists(p.dir / "work.tessaline.tmp"));
  // The next save reuses the temporary file and gets the change to disk.
  ASSERT_TRUE(write_vault_file(p.db, p.key, p.salt, p.file).has_value());
  EXPECT_EQ(rows_of(read_bytes(p.file), p.key), (std::vector<std::string>{"first", "second"}));
}

TEST(WriteVaultFile, AFailedFolderFlushAfterTheRenameIsReported) {
  auto p = small_profile("flush");
  // The folder is moved away right after the rename: flushing its entries fails with ENOENT.
  VaultWriteOptions vanish;
  const fs::path moved = p.dir.string() + "-moved";
  // Does the real rename first, so the new file is in place before its folder disappears.
  // Capturing by reference works because the hook runs inside the call below.
  vanish.rename = [&](const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) fs::rename(p.dir, moved, ec);
    return ec;
  };
  auto r = write_vault_file(p.db, p.key, p.salt, p.file, vanish);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "[FILE] VAULT_SYNC_FAILED at " + p.file.string() + ": No such file or directory (os error 2)");
  // An error here does not mean the old content survived: the new file already carries the final
  // name.
  EXPECT_EQ(rows_of(read_bytes(moved / p.file.filename()), p.key), std::vector<std::string>{"first"});
  fs::rename(moved, p.dir);
}

TEST(WriteVaultFile, RefusesAnImagePastTheCeilingAndKeepsThePreviousFile) {
  auto p = small_profile("ceiling");
  ASSERT_TRUE(write_vault_file(p.db, p.key, p.salt, p.file).has_value());
  auto before = read_bytes(p.file);
  // 70,000,000 bytes exceeds 64 MiB (67,108,864). Zeros would compress far below that, so the
  // limit must apply to the image before compression.
  ASSERT_TRUE(p.db.exec("CREATE TABLE big (b BLOB); INSERT INTO big VALUES (zeroblob(70000000));").has_value());
  auto r = write_vault_file(p.db, p.key, p.salt, p.file);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("[VAULT] IMAGE_TOO_LARGE: ")) << r.error();
  EXPECT_EQ(read_bytes(p.file), before);
}

TEST(WriteVaultFile, ANewProfileNeverReplacesAnExistingFile) {
  auto p = small_profile("noreplace");
  write_bytes(p.file, {1, 2, 3});
  VaultWriteOptions first;
  // The refusal surfaces as a rename failure, so callers see a name already taken under the same
  // error prefix as a disk error.
  first.replace_existing = false;
  auto r = write_vault_file(p.db, p.key, p.salt, p.file, first);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("[FILE] VAULT_RENAME_FAILED ")) << r.error();
  EXPECT_EQ(read_bytes(p.file), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(WriteVaultFile, ReportsAnUncreatableTemporaryFile) {
  auto p = small_profile("nodir");
  // The writer does not create missing parent folders, and the error names the temporary path, not
  // the requested one.
  auto r = write_vault_file(p.db, p.key, p.salt, p.dir / "missing" / "work.tessaline");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("[FILE] VAULT_TMP_CREATE_FAILED at " +
                                    (p.dir / "missing" / "work.tessaline.tmp").string() + ": "))
      << r.error();
}

}  // namespace
}  // namespace tessaline::test
