// The profile's data key: records leave the device only encrypted under it. Kept as hex in
// sync_meta, inside the encrypted profile file. Also the record blob form and the escrow copy.
#include "sync/sync.hpp"
#include "vault/vault.hpp"

namespace tessaline::sync {

namespace {
constexpr std::size_t kEscrowMinLen = 45;
constexpr std::size_t kBlobMinLen = vault::kVaultNonceLen + vault::kGcmTagLen;

// The stored key's text, or nothing when no key was ever stored. A row that is there but cannot
// be read is an error, never "no key": the caller would otherwise write a new key over it.
std::expected<std::optional<std::string>, std::string> read_stored_dek(Database& db) {
  auto st = db.prepare("SELECT value FROM sync_meta WHERE key='dek'");
  if (!st) return std::unexpected("[SHARE] DEK_READ: " + st.error());
  auto row = st->step();
  if (!row) return std::unexpected("[SHARE] DEK_READ: " + row.error());
  if (!*row) return std::nullopt;
  auto text = st->column_text(0);
  if (!text) return std::unexpected("[SHARE] DEK_READ: " + text.error());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

std::expected<DataKey, std::string> get_or_create_dek(Database& db) {
  // Every record already sent is encrypted under the stored key: one that cannot be used is
  // reported and left where it is, so that it can still be recovered.
  auto stored = read_stored_dek(db);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) {
    auto bytes = hex_decode(**stored);
    wipe_string(**stored);
    if (!bytes) return std::unexpected("[SHARE] DEK_HEX: " + bytes.error());
    const std::size_t length = bytes->size();
    if (length != vault::kVaultKeyLen) {
      OPENSSL_cleanse(bytes->data(), bytes->size());
      return std::unexpected("[SHARE] DEK_LENGTH: the stored data key holds " + std::to_string(length) +
                             " bytes instead of " + std::to_string(vault::kVaultKeyLen) + "; it is kept as it is");
    }
    DataKey k;
    std::copy(bytes->begin(), bytes->end(), k.key.bytes.begin());
    OPENSSL_cleanse(bytes->data(), bytes->size());
    return k;
  }
  DataKey k;
  k.created = true;
  if (!vault::fill_random(k.key.bytes)) return std::unexpected(std::string(vault::kRandomSourceFailed));
  std::string hex = hex_encode(k.key.bytes);
  // Reached only when the read found no row, under the caller's connection lock: the conflict
  // branch never meets a stored key.
  auto r = db.execute(
      "INSERT INTO sync_meta(key,value) VALUES('dek',?1)\nON CONFLICT(key) DO UPDATE SET value=excluded.value", hex);
  wipe_string(hex);
  if (!r) return std::unexpected("[SHARE] DEK_STORE: " + r.error());
  return k;
}

std::expected<std::string, std::string> encrypt_record_blob(std::span<const std::uint8_t> plaintext,
                                                            const vault::VaultKey& key) {
  auto e = vault::encrypt_blob(plaintext, key);
  if (!e) return std::unexpected(e.error());
  std::vector<std::uint8_t> bytes(e->nonce.begin(), e->nonce.end());
  bytes.insert(bytes.end(), e->ciphertext.begin(), e->ciphertext.end());
  return hex_encode(bytes);
}

std::expected<SecretBytes, std::string> decrypt_record_blob(std::string_view blob, const vault::VaultKey& key) {
  auto bytes = hex_decode(blob);
  if (!bytes) return std::unexpected("[SYNC] BLOB_HEX: " + bytes.error());
  if (bytes->size() < kBlobMinLen) return std::unexpected(std::string("[SYNC] BLOB_TOO_SHORT"));
  std::span<const std::uint8_t> all(*bytes);
  return vault::decrypt_blob(all.subspan(vault::kVaultNonceLen), all.first(vault::kVaultNonceLen), key);
}

std::expected<SyncRecord, std::string> build_escrow_record(const vault::VaultKey& escrow_key,
                                                           const vault::VaultSalt& salt,
                                                           const vault::VaultKey& data_key) {
  auto e = vault::encrypt_blob(data_key.bytes, escrow_key);
  if (!e) return std::unexpected(e.error());
  std::vector<std::uint8_t> blob{kEscrowVersion};
  blob.insert(blob.end(), salt.begin(), salt.end());
  blob.insert(blob.end(), e->nonce.begin(), e->nonce.end());
  blob.insert(blob.end(), e->ciphertext.begin(), e->ciphertext.end());
  return SyncRecord{kEscrowUuid, kEscrowEntity, kZeroStamp, false, hex_encode(blob)};
}

std::expected<vault::VaultKey, std::string> unwrap_escrow(std::string_view blob, std::string password) {
  SecretString secret = SecretString::take(password);
  auto bytes = hex_decode(blob);
  if (!bytes) return std::unexpected(std::string("[SYNC] ESCROW_BAD_HEX"));
  if (bytes->size() < kEscrowMinLen) return std::unexpected(std::string("[SYNC] ESCROW_TOO_SHORT"));
  if ((*bytes)[0] != kEscrowVersion) {
    return std::unexpected("[SYNC] ESCROW_BAD_VERSION: " + std::to_string((*bytes)[0]));
  }
  std::span<const std::uint8_t> all(*bytes);
  auto key = vault::derive_key_now(secret, all.subspan(1, vault::kVaultSaltLen));
  secret.clear();
  if (!key) return std::unexpected(key.error());
  auto plain = vault::decrypt_blob(all.subspan(29), all.subspan(17, vault::kVaultNonceLen), *key);
  if (!plain) return std::unexpected(plain.error());
  if (plain->size() != vault::kVaultKeyLen) return std::unexpected(std::string("[SYNC] ESCROW_BAD_DEK_LEN"));
  vault::VaultKey dek;
  std::copy(plain->begin(), plain->end(), dek.bytes.begin());
  return dek;
}

}  // namespace tessaline::sync
