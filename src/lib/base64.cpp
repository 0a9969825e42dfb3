#include "lib/base64.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

namespace tessaline {

namespace {

// OpenSSL's block calls take an int length: large inputs go through in slices of whole groups.
constexpr std::size_t kEncodeSlice = 3 * (std::size_t{1} << 20);
constexpr std::size_t kDecodeSlice = 4 * (std::size_t{1} << 20);

constexpr std::size_t encoded_size(std::size_t n) { return 4 * ((n + 2) / 3); }

bool is_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool is_skippable_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// How many "=" end the text, or nothing when "=" stands anywhere else or a character is outside
// the alphabet. EVP_DecodeBlock alone would read "=" anywhere as zero bits and trim blanks and
// dashes at the ends, so the text is checked here first.
std::optional<std::size_t> padding_of(std::string_view text) {
  std::size_t pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') {
      if (i + 2 < text.size()) return std::nullopt;
      ++pad;
    } else if (pad > 0 || !is_alphabet(c)) {
      return std::nullopt;
    }
  }
  return pad;
}

}  // namespace

void append_base64(std::string& out, std::span<const std::uint8_t> bytes, Base64Padding padding) {
  std::size_t start = out.size();
  // One spare byte for the terminator EVP_EncodeBlock writes after its output.
  out.resize(start + encoded_size(bytes.size()) + 1);
  std::size_t done = start;
  for (std::size_t in = 0; in < bytes.size(); in += kEncodeSlice) {
    std::size_t n = std::min(kEncodeSlice, bytes.size() - in);
    done += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + done), bytes.data() + in, static_cast<int>(n)));
  }
  out.resize(done);
  if (padding == Base64Padding::kOmit) {
    while (out.size() > start && out.back() == '=') out.pop_back();
  }
}

std::string encode_base64(std::span<const std::uint8_t> bytes, Base64Padding padding) {
  std::string out;
  append_base64(out, bytes, padding);
  return out;
}

std::string encode_base64(std::string_view text, Base64Padding padding) {
  return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), padding);
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, Base64Spaces spaces) {
  std::string compact;
  if (spaces == Base64Spaces::kSkip && std::any_of(text.begin(), text.end(), is_skippable_space)) {
    compact.reserve(text.size());
    for (char c : text) {
      if (!is_skippable_space(c)) compact += c;
    }
    text = compact;
  }
  // The compacted copy may hold key material: it is wiped on every way out.
  struct WipeCompact {
    std::string& s;
    ~WipeCompact() { OPENSSL_cleanse(s.data(), s.capacity()); }
  } wipe_compact{compact};

  if (text.size() % 4 != 0) return std::nullopt;
  auto pad = padding_of(text);
  if (!pad) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  std::size_t done = 0;
  for (std::size_t in = 0; in < text.size(); in += kDecodeSlice) {
    std::size_t n = std::min(kDecodeSlice, text.size() - in);
    int got = EVP_DecodeBlock(out.data() + done, reinterpret_cast<const unsigned char*>(text.data() + in),
                              static_cast<int>(n));
    if (got < 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  // EVP_DecodeBlock turns the padding into zero bytes of its own.
  out.resize(done - *pad);
  return out;
}

}  // namespace tessaline
