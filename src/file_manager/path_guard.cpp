#include "file_manager/path_guard.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "file_manager/unicode_lower.hpp"
#include "lib/utf8.hpp"

namespace tessaline::file_manager {

namespace fs = std::filesystem;

namespace {

// Folders of drive C whose contents no file command may touch, with everything below them. The
// lists are the same on every platform: a profile synced from another machine carries its paths.
constexpr std::array<std::string_view, 6> kSystemFolders = {
    "c:/windows",      "c:/program files", "c:/program files (x86)", "c:/programdata", "c:/system volume information",
    "c:/$recycle.bin",
};

// Places whose contents start by themselves at log-in; matched anywhere in a path, on any drive and
// below any user folder.
constexpr std::array<std::string_view, 6> kAutoRunFragments = {
    "/start menu/programs/startup",     "/appdata/roaming/microsoft/windows",
    "/appdata/local/microsoft/windows", "/library/launchagents",
    "/library/launchdaemons",           "/.config/autostart",
};

constexpr std::string_view kUncPrefix = "//?/unc/";
constexpr std::string_view kExtendedPrefix = "//?/";
constexpr std::string_view kDevicePrefix = "//./";

// The path as the page sees it in messages: broken bytes shown as U+FFFD.
std::string display(const fs::path& p) { return lossy_utf8_per_byte(p.native()); }

// A path taken apart the way the guard needs it for a target that may not exist yet: the path
// without its last component, and that component when it is a plain name. Empty and "." pieces
// do not count as components (a leading "." of a relative path does), so "/a/b/" and "/a/b/."
// both end in "b".
struct PathTail {
  std::optional<std::string> parent;  // none for a path that is only a root, or empty
  std::optional<std::string> name;    // none when the last component is "..", "." or a root
};

PathTail split_tail(std::string_view text) {
  const bool absolute = text.starts_with('/');
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    const bool leading_dot = piece == "." && !absolute && pieces.empty() && start == 0;
    if (!piece.empty() && (piece != "." || leading_dot)) pieces.push_back(piece);
    start = end + 1;
  }
  PathTail tail;
  if (pieces.empty()) return tail;
  std::string parent = absolute ? "/" : "";
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (i > 0) parent += '/';
    parent += pieces[i];
  }
  tail.parent = std::move(parent);
  if (pieces.back() != ".." && pieces.back() != ".") tail.name = std::string(pieces.back());
  return tail;
}

// The system's own canonicalisation (realpath): links, "." and ".." resolved against the current
// folder for a relative path; the path must exist.
std::expected<fs::path, std::error_code> canonical(const std::string& text) {
  char* resolved = ::realpath(text.c_str(), nullptr);
  if (!resolved) return std::unexpected(std::error_code(errno, std::generic_category()));
  fs::path p(resolved);
  std::free(resolved);
  return p;
}

std::expected<fs::path, std::string> resolve(std::string_view text, bool allow_missing) {
  // The system's calls end a path at its first NUL: what they saw would not be what was checked.
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected("Invalid path: " + os_error_text(std::make_error_code(std::errc::invalid_argument)));
  auto whole = canonical(std::string(text));
  if (whole) return *whole;
  const std::error_code ec = whole.error();
  if (!allow_missing) return std::unexpected("Invalid path: " + os_error_text(ec));
  // Whatever kept the path itself from resolving, a target about to be created needs only its
  // folder to exist.
  const PathTail tail = split_tail(text);
  if (!tail.parent) return std::unexpected("Invalid path: " + std::string(text));
  auto parent = canonical(*tail.parent);
  if (!parent) return std::unexpected("Invalid parent directory: " + os_error_text(parent.error()));
  if (!tail.name) return std::unexpected("Invalid path: " + std::string(text));
  return *parent / *tail.name;
}

// The form the lists are matched against: lower case, forward slashes, no extended-length or
// device prefix, no trailing separator.
std::string match_form(const fs::path& p) {
  std::string s = lowercase_unicode(p.native());
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  if (s.size() >= kUncPrefix.size() && s.starts_with(kUncPrefix)) {
    s.replace(0, kUncPrefix.size(), "//");
  } else if (s.size() >= kExtendedPrefix.size() && s.starts_with(kExtendedPrefix)) {
    s.erase(0, kExtendedPrefix.size());
  } else if (s.starts_with(kDevicePrefix)) {
    s.erase(0, kDevicePrefix.size());
  }
  while (s.ends_with('/')) s.pop_back();
  return s;
}

bool is_at_or_below(std::string_view path, std::string_view folder) {
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

}  // namespace

std::optional<std::string> listed_path_refusal(const fs::path& resolved) {
  const std::string form = match_form(resolved);
  for (std::string_view folder : kSystemFolders) {
    if (is_at_or_below(form, folder)) return "Refusing operation on system path: " + display(resolved);
  }
  for (std::string_view fragment : kAutoRunFragments) {
    if (form.find(fragment) != std::string::npos)
      return "Refusing operation on auto-run / persistence path: " + display(resolved);
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> guard_path(std::string_view path, bool allow_missing) {
  auto resolved = resolve(path, allow_missing);
  if (!resolved) return resolved;
  const fs::path& result = *resolved;
  if (!result.has_relative_path()) return std::unexpected("Refusing to operate on filesystem root: " + display(result));
  if (auto refusal = listed_path_refusal(result)) return std::unexpected(std::move(*refusal));
  return resolved;
}

std::expected<fs::path, std::string> guard_entry_path(std::string_view path, bool allow_missing) {
  auto target = guard_path(path, allow_missing);
  if (!target) return target;
  const PathTail tail = split_tail(path);
  if (!tail.parent || !tail.name) return target;
  auto folder = canonical(tail.parent->empty() ? std::string(".") : *tail.parent);
  if (!folder) return target;
  fs::path entry = *folder / *tail.name;
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(entry, ec))) return target;
  if (!entry.has_relative_path()) return std::unexpected("Refusing to operate on filesystem root: " + display(entry));
  if (auto refusal = listed_path_refusal(entry)) return std::unexpected(std::move(*refusal));
  return entry;
}

}  // namespace tessaline::file_manager
