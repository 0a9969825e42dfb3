/*
 * Keeps a map from address to public key in a JSON file and compares offered keys against it. A
 * check holds one mutex while it reads the whole map, decides and writes the whole map back, so
 * two checks in this process cannot lose each other's entries. A matching key ends without a
 * write. A changed key gets in only with its own fingerprint, so agreeing to one key does not
 * admit a different one.
 */
#include "sync/key_pins.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

#include "lib/bounded_file.hpp"
#include "lib/hex.hpp"
#include "lib/sha256.hpp"
#include "lib/unique_fd.hpp"

namespace tessaline::sync {

namespace {

namespace fs = std::filesystem;

// Far more than any number of accounts a person shares with; a larger file is not ours.
constexpr std::size_t kMaxPinsFileBytes = 1 << 20;
constexpr std::size_t kFingerprintDigits = 16;
constexpr std::size_t kFingerprintGroup = 4;
constexpr mode_t kPinsFileMode = S_IRUSR | S_IWUSR;

// One reader-writer at a time: a check reads, may add, and writes the file back.
std::mutex g_pins_mutex;

// Spellings that differ only in case share one entry. The unsigned char parameter matters, since
// tolower is undefined for negative values other than EOF.
std::string address_key(std::string_view email) {
  std::string out(email);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// A missing file is an empty list, but one that cannot be read or parsed is an error. Taken as
// empty, it would let a changed key pass as a first use, and the next write would wipe the other
// entries.
std::expected<nlohmann::json, std::string> read_pins(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return nlohmann::json::object();
  auto text = read_regular_file(file, kMaxPinsFileBytes);
  if (!text) return std::unexpected("[SHARE] KEY_PINS_READ: " + text.error().error.message());
  auto pins = nlohmann::json::parse(*text, nullptr, false);
  if (!pins.is_object()) return std::unexpected(std::string("[SHARE] KEY_PINS_READ: the file is not a key list"));
  return pins;
}

// The text is flushed to disk before the rename, so the file's name leads to the old list or the
// complete new one, never to half of it. A temporary file left from an earlier run is emptied on
// opening.
std::expected<void, std::string> write_pins(const fs::path& file, const nlohmann::json& pins) {
  const std::string text = pins.dump();
  const fs::path temp = file.string() + ".tmp";
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPinsFileMode));
  if (!fd) return std::unexpected(std::string("[SHARE] KEY_PINS_WRITE: ") + std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t w = ::write(fd.get(), text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) break;
    done += static_cast<std::size_t>(w);
  }
  const bool written = done == text.size() && ::fsync(fd.get()) == 0;
  // Closing and removing the file can change errno, so the cause is kept before either happens.
  const int err = errno;
  fd.reset();
  std::error_code ec;
  if (!written) {
    fs::remove(temp, ec);
    return std::unexpected(std::string("[SHARE] KEY_PINS_WRITE: ") + std::strerror(err));
  }
  fs::rename(temp, file, ec);
  if (ec) return std::unexpected("[SHARE] KEY_PINS_WRITE: " + ec.message());
  return {};
}

}  // namespace

// The digits come out in a form like 0123 4567 89ab cdef. A confirmation is compared with this
// exact text, spaces included.
std::string key_fingerprint(std::span<const std::uint8_t> public_key) {
  const auto digest = sha256(public_key);
  if (!digest) return {};
  const std::string hex = hex_encode(*digest).substr(0, kFingerprintDigits);
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += kFingerprintGroup) {
    if (i) out += ' ';
    out += hex.substr(i, kFingerprintGroup);
  }
  return out;
}

std::expected<std::optional<std::string>, std::string> pinned_key(const fs::path& file, std::string_view email) {
  std::lock_guard lock(g_pins_mutex);
  auto pins = read_pins(file);
  if (!pins) return std::unexpected(pins.error());
  auto it = pins->find(address_key(email));
  // An entry that is not a string reads as no key here, while check_pinned_key still treats it as
  // present.
  if (it == pins->end() || !it->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<void, std::string> check_pinned_key(const fs::path& file, std::string_view email,
                                                  std::span<const std::uint8_t> public_key,
                                                  const std::optional<std::string>& confirmed) {
  std::lock_guard lock(g_pins_mutex);
  auto pins = read_pins(file);
  if (!pins) return std::unexpected(pins.error());
  const std::string address = address_key(email);
  const std::string key_hex = hex_encode(public_key);
  auto it = pins->find(address);
  if (it != pins->end() && it->is_string() && it->get<std::string>() == key_hex) return {};
  const std::string fresh = key_fingerprint(public_key);
  // An entry that is not a string needs a confirmation too, and its old fingerprint is shown as
  // unreadable. Without an entry the confirmation is not looked at and the key is simply added.
  if (it != pins->end() && (!confirmed || *confirmed != fresh)) {
    std::string old = "unreadable";
    if (it->is_string()) {
      if (auto bytes = hex_decode(it->get<std::string>())) old = key_fingerprint(*bytes);
    }
    return std::unexpected("[SHARE] KEY_CHANGED: the sharing key of " + address + " is now " + fresh + ", not the " +
                           old + " used before. Confirm it only if they told you they reset their sharing identity.");
  }
  (*pins)[address] = key_hex;
  return write_pins(file, *pins);
}

}  // namespace tessaline::sync
