// Where profiles live and what they may be called. A profile is one file in one folder; there is
// no other registry of profiles.
#include <algorithm>

#include "lib/utf8.hpp"
#include "platform/private_files.hpp"
#include "vault/vault.hpp"

namespace tessaline::vault {

namespace fs = std::filesystem;

namespace {

// Unicode White_Space, as UTF-8 sequences.
constexpr std::string_view kWhiteSpace[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Each pass cuts white space from both ends, and the loop repeats until a pass cuts nothing, since
// the table order need not match the order in the text. For a space, a tab, "ab" and a space, the
// first pass drops both spaces, the second the tab, and the third ends it. The result is a view
// into the caller's text.
std::string_view trim_white_space(std::string_view s) {
  bool again = true;
  while (again && !s.empty()) {
    again = false;
    for (auto w : kWhiteSpace) {
      if (s.starts_with(w)) {
        s.remove_prefix(w.size());
        again = true;
      }
      if (s.ends_with(w)) {
        s.remove_suffix(w.size());
        again = true;
      }
    }
  }
  return s;
}

// The ranges are spelt out so the locale has no say; bytes of a multi-byte UTF-8 character fall
// outside them and are refused.
bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The cast matters: tolower is undefined for a negative char. Used for sort keys, so listed names
// keep their own case.
std::string to_lower_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::expected<fs::path, std::string> profiles_dir(const App& app) {
  // Without this check an empty base would give a relative path, and profiles would land in the
  // working directory.
  if (app.data_dir().empty()) {
    return std::unexpected(std::string("[SYSTEM] APP_DATA_DIR_NOT_FOUND: no application data directory"));
  }
  return app.data_dir() / kProfilesFolder;
}

std::error_code create_profiles_dir(const fs::path& dir) {
  // The parent goes first, because the profiles folder is made inside it.
  if (auto ec = platform::ensure_private_folder(dir.parent_path()); ec) return ec;
  return platform::ensure_private_folder(dir);
}

std::expected<fs::path, std::string> profile_file_path(const App& app, std::string_view name) {
  auto dir = profiles_dir(app);
  if (!dir) return dir;
  return *dir / (std::string(name) + "." + kProfileExtension);
}

VoidResult validate_profile_name(std::string_view name) {
  std::string_view t = trim_white_space(name);
  if (t.empty()) return std::unexpected(std::string("Profile name cannot be empty"));
  if (t.size() > kMaxProfileNameBytes) return std::unexpected(std::string("Profile name too long (max 32 chars)"));
  if (!std::all_of(t.begin(), t.end(), name_char)) {
    return std::unexpected(std::string("Profile name may only contain letters, numbers, '-' and '_'"));
  }
  // Windows ignores case in device names, and an extension does not free them, so the bare name is
  // compared in upper case: "com1" is refused, while "COM10" has five characters and passes.
  std::string upper(t);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  bool device = upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" ||
                (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
                 upper[3] <= '9');
  if (device) return std::unexpected("'" + std::string(t) + "' is a reserved name on Windows");
  return {};
}

// Turns a file's stem into a name to propose, with one output character for each UTF-8 character:
// "Büro 1" becomes "B_ro_1". The lead byte gives the sequence length.
std::string sanitize_profile_name(std::string_view stem) {
  std::string out;
  std::size_t i = 0;
  std::size_t walked = 0;
  while (i < stem.size() && walked < kMaxProfileNameBytes) {
    auto c = static_cast<unsigned char>(stem[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    // Keeps a sequence cut off at the end from moving past the text.
    n = std::min(n, stem.size() - i);
    bool keep = n == 1 && (std::isalnum(c) || c == '-');
    out.push_back(keep ? static_cast<char>(c) : '_');
    i += n;
    ++walked;
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> list_profile_names(const App& app) {
  auto dir = profiles_dir(app);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  (void)fs::status(*dir, ec);
  // A folder that does not exist yet means no profiles, not a failure.
  if (ec) return std::vector<std::string>{};
  fs::directory_iterator it(*dir, ec);
  if (ec) return std::unexpected("[FILE] READ_DIR_FAILED: " + ec.message());
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A separate code, so that one unreadable entry is skipped without ending the loop.
    std::error_code e2;
    if (!fs::is_regular_file(it->path(), e2)) continue;
    std::string file = it->path().filename().string();
    auto dot = file.rfind('.');
    // Skips names with no extension and names whose only dot comes first, which leave no stem.
    if (dot == std::string::npos || dot == 0) continue;
    if (file.substr(dot + 1) != kProfileExtension) continue;
    std::string stem = file.substr(0, dot);
    if (!is_valid_utf8(stem) || !validate_profile_name(stem)) continue;
    names.push_back(stem);
  }
  // Names that differ only in case compare equal and keep the order in which the folder gave them.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return to_lower_ascii(a) < to_lower_ascii(b); });
  return names;
}

}  // namespace tessaline::vault
