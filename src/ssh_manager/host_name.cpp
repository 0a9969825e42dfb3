#include "ssh_manager/host_name.hpp"

#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>

namespace tessaline::ssh {

namespace {

constexpr std::size_t kMaxDnsName = 253;
constexpr std::size_t kMaxDnsLabel = 63;
// A refused name is shown only this far: enough to recognise it, never a page of pasted text.
constexpr std::size_t kMaxShownBytes = 100;

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_label_char(char c) { return is_alnum(c) || c == '-' || c == '_'; }

bool is_dns_name(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > kMaxDnsName) return false;
  while (true) {
    auto dot = name.find('.');
    std::string_view label = name.substr(0, dot);
    if (label.empty() || label.size() > kMaxDnsLabel) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!is_label_char(c)) return false;
    }
    if (dot == std::string_view::npos) return true;
    name.remove_prefix(dot + 1);
  }
}

bool is_ipv4(std::string_view text) {
  asio::error_code ec;
  (void)asio::ip::make_address_v4(std::string(text), ec);
  return !ec;
}

// An IPv6 address with an optional zone ("%eth0"); the zone names an interface, never more.
bool is_ipv6(std::string_view text) {
  auto pct = text.find('%');
  if (pct != std::string_view::npos) {
    std::string_view zone = text.substr(pct + 1);
    if (zone.empty()) return false;
    for (char c : zone) {
      if (!is_alnum(c) && c != '-' && c != '_' && c != '.') return false;
    }
    text = text.substr(0, pct);
  }
  if (text.find(':') == std::string_view::npos) return false;
  asio::error_code ec;
  (void)asio::ip::make_address_v6(std::string(text), ec);
  return !ec;
}

bool only_digits_and_dots(std::string_view text) {
  for (char c : text) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  return true;
}

// The name in quotes, printable ASCII as it is and every other byte escaped, so that no control
// character reaches a log line or the page.
std::string quoted_for_message(std::string_view host) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < host.size() && i < kMaxShownBytes; ++i) {
    auto b = static_cast<unsigned char>(host[i]);
    switch (b) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (b < 0x20 || b > 0x7E) {
          out += "\\x";
          out += kHex[b >> 4];
          out += kHex[b & 0x0F];
        } else {
          out += static_cast<char>(b);
        }
    }
  }
  out += '"';
  if (host.size() > kMaxShownBytes) out += "...";
  return out;
}

}  // namespace

bool is_valid_host_name(std::string_view host) {
  if (host.empty()) return false;
  // White space, control characters (NUL included, which would cut the text short for the address
  // parsers) and anything outside ASCII belong to no kind of host name.
  for (char c : host) {
    if (c <= ' ' || c > '~') return false;
  }
  if (host.front() == '[') return host.size() > 2 && host.back() == ']' && is_ipv6(host.substr(1, host.size() - 2));
  if (host.find(':') != std::string_view::npos) return is_ipv6(host);
  // All digits and dots is an address or nothing: "10.1" or "1.2.3.999" would otherwise go to the
  // resolver as a name, or be read by it as some other address.
  if (only_digits_and_dots(host)) return is_ipv4(host);
  return is_dns_name(host);
}

std::expected<void, std::string> check_host_name(std::string_view host) {
  if (is_valid_host_name(host)) return {};
  return std::unexpected(std::string(kInvalidHostName) + quoted_for_message(host));
}

}  // namespace tessaline::ssh
