// Proposes the sessions of text pasted from another SSH client as import records: a JSON array
// of session objects, a registry export of PuTTY's saved sessions, or a MobaXterm sessions block.
#include <array>

#include "inventory/import_text.hpp"
#include "inventory/inventory.hpp"
#include "inventory/record_frame.hpp"
#include "lib/record_readers.hpp"
#include "ssh_manager/host_name.hpp"

namespace tessaline::inventory {

namespace {

// Searched for in lower-cased text, so it has to stay in lower case itself; the other markers are
// matched exactly as written.
constexpr std::string_view kRegistryHeaderMarker = "windows registry editor";
constexpr std::string_view kPuttySessionsKey = "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions";
constexpr std::string_view kPuttySessionsTail = "SimonTatham\\PuTTY\\Sessions";
constexpr std::string_view kOtherHiveMarker = "[HKEY_USERS\\";
constexpr std::string_view kMobaBookmarks = "[Bookmarks";
constexpr std::string_view kMobaSessionName = ";SessionName";
constexpr std::string_view kMobaSshType = "#109#";

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The pieces between "%" characters, empty ones kept.
std::vector<std::string_view> collect_percent_pieces(std::string_view text) {
  // Keeping empty pieces keeps positions fixed: "h%%u" gives "h", "" and "u", so the user is still
  // the third piece. The pieces are views into the text and must not outlive it.
  std::vector<std::string_view> out;
  while (true) {
    std::size_t p = text.find('%');
    out.push_back(text.substr(0, p));
    if (p == std::string_view::npos) break;
    text.remove_prefix(p + 1);
  }
  return out;
}

// ---- JSON array -------------------------------------------------------------------------

std::optional<std::string> first_usable(const Json& obj, std::initializer_list<const char*> names) {
  // Names are tried in order of preference. An empty string or a value of another type counts as
  // absent, so {"host": "", "address": "a"} gives "a".
  for (const char* n : names) {
    auto it = obj.find(n);
    if (it != obj.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return it->get<std::string>();
  }
  return std::nullopt;
}

std::uint16_t json_port(const Json& obj) {
  auto it = obj.find("port");
  if (it == obj.end()) return kDefaultSshPort;
  if (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
    auto v = it->get<std::uint64_t>();
    // Too large a number falls back to the default instead of being cut to 16 bits, where 70000
    // would turn into 4464. Negative and fractional numbers end at the last return with the same
    // default.
    return v < 65536 ? static_cast<std::uint16_t>(v) : kDefaultSshPort;
  }
  if (it->is_string()) return parse_decimal_u16(it->get_ref<const std::string&>()).value_or(kDefaultSshPort);
  return kDefaultSshPort;
}

Result<std::vector<ImportedHost>> import_json_sessions(std::string_view text) {
  auto list = parse_json_array(text);
  if (!list) return std::unexpected("JSON parse failed: " + list.error());
  std::vector<ImportedHost> out;
  std::size_t count = 0;
  for (const Json& e : *list) {
    ++count;
    // One bad entry refuses the whole list, named by its position counted from 1, so no list is
    // imported in part.
    if (!e.is_object()) return std::unexpected("Entry #" + std::to_string(count) + " is not an object");
    ImportedHost h;
    auto host = first_usable(e, {"host", "hostname", "address"});
    auto alias = first_usable(e, {"name", "label", "title", "alias", "host_alias"});
    // Alias and host stand in for each other: {"name": "db"} gives "db" for both, and so does
    // {"host": "db"}. With neither, the third entry becomes "imported-3" in both fields.
    h.host_alias = alias ? *alias : host ? *host : "imported-" + std::to_string(count);
    h.hostname = host ? *host : h.host_alias;
    // Checks the host after the fallback, so an alias that stands in for it must be a valid host
    // name too.
    if (auto valid = ssh::check_host_name(h.hostname); !valid)
      return std::unexpected("Entry #" + std::to_string(count) + ": " + valid.error());
    h.port = json_port(e);
    h.user = first_usable(e, {"user", "username"}).value_or("");
    h.identity_file = first_usable(e, {"identity_file", "identityFile", "key", "privateKey"});
    h.proxy_jump = first_usable(e, {"proxy_jump", "proxyJump", "jump"});
    out.push_back(std::move(h));
  }
  if (out.empty()) return std::unexpected("JSON array was valid but contained no entries.");
  return out;
}

// ---- PuTTY registry export --------------------------------------------------------------

struct PuttySession {
  std::string name, host;
  // 0 means that no usable port was read; emit_putty_session puts the default in its place, also
  // for a stored port of 0.
  std::uint16_t port = 0;
  std::string user;
};

// Moves the open session to the result and resets it, so calling this at every header and once
// more at the end adds each session once. With none open it does nothing. A session without a host
// name takes its own name as the host.
void emit_putty_session(std::optional<PuttySession>& open, std::vector<ImportedHost>& out) {
  if (!open) return;
  ImportedHost h;
  h.host_alias = open->name;
  // As written ("user@host" included): the save refuses a host it cannot use and the import
  // dialog names the session, where leaving it out here would say nothing.
  h.hostname = open->host.empty() ? open->name : open->host;
  h.port = open->port != 0 ? open->port : kDefaultSshPort;
  h.user = open->user;
  out.push_back(std::move(h));
  open.reset();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // The callers test for -1 before they use the value as a digit.
  return -1;
}

// "%XX" stands for one byte; each byte becomes the character of that code point (Latin-1).
std::string decode_session_name(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    // Both digits must lie within the string, otherwise the "%" stays as written: "my%20box"
    // becomes "my box", while "a%2" is left alone.
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      b = static_cast<unsigned char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    }
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      // Two bytes are enough for values up to 0xFF: 0xE9 has 3 as its upper bits and 0x29 as its
      // lower six, which gives C3 A9.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

std::optional<std::string> unquote_reg_string(std::string_view v) {
  v = trim_unicode(v);
  // The length test keeps a lone quote from serving as both the opening and the closing one.
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
  v = v.substr(1, v.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\') {
      // The character after a backslash is taken as it stands and stepped over, so a doubled
      // backslash yields one and an escaped quote yields a quote.
      if (i + 1 < v.size()) out += v[++i];
      continue;  // a backslash right before the closing quote is dropped
    }
    out += v[i];
  }
  return out;
}

std::optional<std::uint16_t> parse_dword_port(std::string_view v) {
  v = trim_unicode(v);
  // "dword:" is six characters long, so a value must have at least one more to be a number.
  if (v.size() <= 6 || !starts_with(v, "dword:")) return std::nullopt;
  v.remove_prefix(6);
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    // The digits are hexadecimal: "dword:00000016" adds up to 1 * 16 + 6 = 22.
    n = n * 16 + static_cast<std::uint64_t>(d);
    // Tested after every digit, so n is at most 0xFFFFFFFF before the next multiplication and
    // cannot wrap, however many digits follow.
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  // "dword:00010000" is 65536 and is refused here, where the cast would have made it 0.
  if (n >= 65536) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

std::string_view strip_double_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

Result<std::vector<ImportedHost>> import_putty_sessions(std::string_view text) {
  std::vector<ImportedHost> out;
  std::optional<PuttySession> open;
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = trim_unicode(raw);
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      // Every header closes the session before it, even a header that opens none; otherwise the
      // values below it would land in the earlier session.
      emit_putty_session(open, out);
      std::string_view inner = line.substr(1, line.size() - 2);
      std::size_t at = inner.find("\\Sessions\\");
      // A header that ends in "\Sessions" has no backslash after it, so the parent key opens no
      // session.
      if (at == std::string_view::npos) continue;
      // 10 is the length of "\Sessions\", so what remains is the encoded session name.
      std::string name = decode_session_name(inner.substr(at + 10));
      if (!name.empty()) open = PuttySession{std::move(name), "", 0, ""};
      continue;
    }
    std::size_t eq = line.find('=');
    // Values that stand before the first session header, or under a key that is no session, have
    // nowhere to go and are skipped.
    if (eq == std::string_view::npos || !open) continue;
    std::string_view key = strip_double_quotes(trim_unicode(line.substr(0, eq)));
    std::string_view value = trim_unicode(line.substr(eq + 1));
    if (key == "PortNumber") {
      // A value that does not parse leaves the field as it was, so one bad line does not lose the
      // session; host and user are treated the same way.
      if (auto p = parse_dword_port(value)) open->port = *p;
    } else if (key == "HostName") {
      if (auto v = unquote_reg_string(value)) open->host = std::move(*v);
    } else if (key == "UserName") {
      if (auto v = unquote_reg_string(value)) open->user = std::move(*v);
    }
  }
  // No header follows the last session, so it has to be closed here.
  emit_putty_session(open, out);
  if (out.empty()) return std::unexpected("No PuTTY sessions found in the pasted text.");
  return out;
}

// ---- MobaXterm sessions block -----------------------------------------------------------

Result<std::vector<ImportedHost>> import_mobaxterm_sessions(std::string_view text) {
  std::vector<ImportedHost> out;
  bool in_bookmarks = false;
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = trim_unicode(raw);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // Matching the beginning also takes in headers such as "[Bookmarks_1]"; a header of another
      // kind ends the block.
      in_bookmarks = starts_with(line, kMobaBookmarks);
      continue;
    }
    if (!in_bookmarks) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view entry = line.substr(eq + 1);
    if (entry.size() < kMobaSshType.size() || !starts_with(entry, kMobaSshType)) continue;
    std::size_t pct = entry.find('%');
    // The part before the first "%" is dropped: "#109#0%h1%2222%ann%" leaves "h1", "2222", "ann"
    // and "", read below as host, port and user. An entry without "%" stays one piece and fails
    // the count.
    auto pieces = collect_percent_pieces(pct == std::string_view::npos ? entry : entry.substr(pct + 1));
    if (pieces.size() < 3) continue;
    std::string_view host = trim_unicode(pieces[0]);
    // An unusable host drops just this entry without a message, where the JSON reader refuses the
    // whole list and the PuTTY reader keeps the host as written.
    if (!ssh::is_valid_host_name(host)) continue;
    ImportedHost h;
    h.host_alias = std::string(trim_unicode(line.substr(0, eq)));
    h.hostname = std::string(host);
    h.port = parse_decimal_u16(trim_unicode(pieces[1])).value_or(kDefaultSshPort);
    h.user = std::string(trim_unicode(pieces[2]));
    out.push_back(std::move(h));
  }
  if (out.empty()) return std::unexpected("No MobaXterm sessions found in the pasted text.");
  return out;
}

}  // namespace

Result<std::vector<ImportedHost>> import_client_sessions(std::string_view pasted) {
  std::string_view text = trim_unicode(pasted);
  // Leaving on empty text also keeps the text.front() further down valid.
  if (text.empty()) return std::unexpected("Paste an exported session block first.");
  // A text that begins with "[" but carries a registry or MobaXterm marker goes to the reader its
  // marker names: both formats begin with a bracketed header when pasted without their first line.
  const bool putty = contains(ascii_lower(text), kRegistryHeaderMarker) || contains(text, kPuttySessionsKey) ||
                     (contains(text, kOtherHiveMarker) && contains(text, kPuttySessionsTail));
  if (putty) return import_putty_sessions(text);
  // The registry test has already run, so a text with both kinds of marker is read as a PuTTY
  // export.
  if (contains(text, kMobaBookmarks) || contains(text, kMobaSessionName)) return import_mobaxterm_sessions(text);
  if (text.front() == '[') return import_json_sessions(text);
  return std::unexpected(
      "Unrecognised format — paste a JSON array, a PuTTY .reg export, or a MobaXterm .mxtsessions block.");
}

}  // namespace tessaline::inventory
