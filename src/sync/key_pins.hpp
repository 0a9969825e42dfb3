// The public sharing keys of other accounts as this machine first used them. The service hands
// out the key of every invitee and member; remembering each address's key at first use means a
// key the service swaps in later (its own, to read a share) is noticed instead of sealed to.
//
// Kept in one small JSON file of the data folder, {"<address, lower case>": "<key, hex>"},
// written whole through a temporary file and a rename. The calls block (file reads and writes):
// run them on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaline::sync {

inline constexpr const char* kKeyPinsFile = "share_keys.json";

// What the user compares: the first 16 hex digits of the key's SHA-256, in groups of four.
std::string key_fingerprint(std::span<const std::uint8_t> public_key);

// The remembered key of an address (hex), or none.
std::expected<std::optional<std::string>, std::string> pinned_key(const std::filesystem::path& file,
                                                                  std::string_view email);

// Checks the key the service gave for an address against the remembered one. No key remembered:
// this one is remembered now. The same key: fine. Another key: refused with "[SHARE] KEY_CHANGED:
// …" naming both fingerprints, unless `confirmed` is the new key's fingerprint (the user agreed
// to exactly this key), in which case it replaces the old one.
std::expected<void, std::string> check_pinned_key(const std::filesystem::path& file, std::string_view email,
                                                  std::span<const std::uint8_t> public_key,
                                                  const std::optional<std::string>& confirmed);

}  // namespace tessaline::sync
