#include "ssh_manager/private_keys.hpp"

#include <libssh/libssh.h>

#include <cstdint>
#include <vector>

#include "lib/base64.hpp"

namespace tessaline::ssh {

namespace {

constexpr std::string_view kOpenSshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpenSshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kRsaBegin = "-----BEGIN RSA PRIVATE KEY-----";
constexpr std::string_view kDsaBegin = "-----BEGIN DSA PRIVATE KEY-----";
constexpr std::string_view kEcBegin = "-----BEGIN EC PRIVATE KEY-----";
constexpr std::string_view kOpenSshMagic{"openssh-key-v1\0", 15};

// A SEC1 or DSA PEM key becomes an OpenSSH-format key when ssh-keygen rewrites it with a
// (possibly unchanged) passphrase: -p without -m writes the OpenSSH format.
constexpr const char* kUnsupportedPem =
    "[SSH] UNSUPPORTED_KEY_FORMAT: DSA / SEC1 ECDSA PEM keys aren't supported. Convert to OpenSSH format with "
    "`ssh-keygen -p -f <file>` and re-import, or generate a fresh Ed25519 key.";

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

struct Reader {
  const std::vector<std::uint8_t>& b;
  std::size_t pos = 0;
  std::optional<std::uint32_t> u32() {
    if (pos + 4 > b.size()) return std::nullopt;
    std::uint32_t v = (std::uint32_t{b[pos]} << 24) | (std::uint32_t{b[pos + 1]} << 16) |
                      (std::uint32_t{b[pos + 2]} << 8) | std::uint32_t{b[pos + 3]};
    pos += 4;
    return v;
  }
  std::optional<std::string> str() {
    auto len = u32();
    if (!len || pos + *len > b.size()) return std::nullopt;
    std::string s(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + *len));
    pos += *len;
    return s;
  }
};

struct OpenSshHeader {
  std::string cipher;
  std::string algorithm;
};

std::optional<OpenSshHeader> decode_openssh(std::string_view text) {
  text = trim(text);
  if (!text.starts_with(kOpenSshBegin)) return std::nullopt;
  auto body = text.substr(kOpenSshBegin.size());
  auto end = body.find(kOpenSshEnd);
  if (end == std::string_view::npos) return std::nullopt;
  // The armour wraps its lines: blanks and line breaks between the characters are skipped.
  auto bytes = decode_base64(body.substr(0, end), Base64Spaces::kSkip);
  if (!bytes || bytes->size() < kOpenSshMagic.size()) return std::nullopt;
  if (std::string_view(reinterpret_cast<const char*>(bytes->data()), kOpenSshMagic.size()) != kOpenSshMagic)
    return std::nullopt;
  Reader r{*bytes, kOpenSshMagic.size()};
  auto cipher = r.str();
  auto kdf = r.str();
  auto kdf_opts = r.str();
  auto nkeys = r.u32();
  if (!cipher || !kdf || !kdf_opts || !nkeys || *nkeys < 1) return std::nullopt;
  auto pub = r.str();
  if (!pub) return std::nullopt;
  std::vector<std::uint8_t> pub_bytes(pub->begin(), pub->end());
  Reader pr{pub_bytes};
  auto algo = pr.str();
  if (!algo || algo->empty()) return std::nullopt;
  return OpenSshHeader{*cipher, *algo};
}

bool is_pem_encrypted(std::string_view text) {
  return text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos ||
         text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos;
}

}  // namespace

std::string normalize_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::optional<std::string> openssh_key_algorithm(std::string_view text) {
  auto h = decode_openssh(text);
  if (!h) return std::nullopt;
  return h->algorithm;
}

std::expected<void, std::string> check_private_key(std::string_view text) {
  auto t = trim(text);
  if (t.starts_with(kRsaBegin)) return {};
  if (t.starts_with(kDsaBegin) || t.starts_with(kEcBegin)) return std::unexpected(std::string(kUnsupportedPem));
  if (!t.starts_with(kOpenSshBegin)) {
    return std::unexpected("[SSH] UNRECOGNIZED_KEY_FORMAT: Expected an OpenSSH-format private key (begins with " +
                           std::string(kOpenSshBegin) + ") or RSA PEM.");
  }
  auto algo = openssh_key_algorithm(t);
  if (!algo) return {};  // not decodable: the SSH layer has the last word when it is used
  static constexpr std::string_view kAccepted[] = {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                                   "ecdsa-sha2-nistp521", "ssh-rsa"};
  for (auto a : kAccepted) {
    if (*algo == a) return {};
  }
  return std::unexpected("[SSH] UNSUPPORTED_KEY_TYPE: " + *algo + " keys are not supported.");
}

SshResult<std::shared_ptr<PrivateKey>> parse_private_key(std::string_view text,
                                                         const std::optional<std::string>& passphrase) {
  std::string normalized = normalize_crlf(trim(text));
  normalized += '\n';
  ssh_key key = nullptr;
  int rc = ssh_pki_import_privkey_base64(normalized.c_str(), passphrase ? passphrase->c_str() : nullptr, nullptr,
                                         nullptr, &key);
  bool encrypted = false;
  if (auto h = decode_openssh(normalized)) {
    encrypted = h->cipher != "none";
  } else {
    encrypted = is_pem_encrypted(normalized);
  }
  std::fill(normalized.begin(), normalized.end(), '\0');
  if (rc == SSH_OK && key) return std::make_shared<PrivateKey>(key);
  if (key) ssh_key_free(key);
  if (encrypted && !passphrase)
    return std::unexpected(
        SshError{SshErrorKind::KeyError, "the private key is encrypted and no passphrase was given"});
  if (encrypted) return std::unexpected(SshError{SshErrorKind::KeyError, "wrong passphrase for the private key"});
  return std::unexpected(SshError{SshErrorKind::KeyError, "the private key could not be decoded"});
}

std::optional<std::string> key_header_for_log(std::string_view text) {
  // Only the armour marker itself, cut at its own closing dashes: a key pasted with spaces for
  // line breaks is one long "first line" whose body follows the marker.
  constexpr std::string_view kArmourStart = "-----BEGIN ";
  constexpr std::string_view kArmourClose = "-----";
  constexpr std::size_t kMaxArmourLabel = 40;
  if (!text.starts_with(kArmourStart)) return std::nullopt;
  auto close = text.find(kArmourClose, kArmourStart.size());
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view label = text.substr(kArmourStart.size(), close - kArmourStart.size());
  // Labels are upper-case words ("OPENSSH PRIVATE KEY", "RSA PRIVATE KEY"); anything else may be
  // key material and is not shown.
  if (label.empty() || label.size() > kMaxArmourLabel || label.front() == ' ' || label.back() == ' ')
    return std::nullopt;
  for (char c : label) {
    if ((c < 'A' || c > 'Z') && (c < '0' || c > '9') && c != ' ') return std::nullopt;
  }
  return std::string(text.substr(0, close + kArmourClose.size()));
}

}  // namespace tessaline::ssh
