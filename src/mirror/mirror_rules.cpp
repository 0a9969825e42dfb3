#include "mirror/mirror_rules.hpp"

#include <array>
#include <cstdio>
#include <vector>

#include "lib/unicode_space.hpp"
#include "lib/utf8.hpp"

namespace tessaline::mirror {

namespace {

// Folders and files that never belong in a mirror, matched anywhere in a path.
constexpr std::array<std::string_view, 4> kDefaultMirrorExcludes = {".git/", "node_modules/", ".DS_Store", "Thumbs.db"};
// Editor swap files, temporary and partial downloads, and our own files in transit.
constexpr std::array<std::string_view, 5> kExcludedEndings = {".swp", ".swo", ".tmp", ".part", kMirrorTempSuffix};

std::string slashes_forward(std::string text) {
  for (auto& c : text)
    if (c == '\\') c = '/';
  return text;
}

}  // namespace

bool is_mirror_excluded(std::string_view relative_path, const std::vector<std::string>& excludes) {
  const std::string p = slashes_forward(std::string(relative_path));
  for (auto pattern : kDefaultMirrorExcludes)
    if (p.find(pattern) != std::string::npos) return true;
  for (auto ending : kExcludedEndings)
    if (p.ends_with(ending)) return true;
  for (const auto& raw : excludes) {
    std::string_view pattern = trim_unicode(raw);
    if (pattern.empty()) continue;
    if (pattern.starts_with("*.")) {
      std::string suffix = "." + std::string(pattern.substr(2));
      if (p.ends_with(suffix)) return true;
    } else if (p.find(pattern) != std::string::npos) {
      return true;
    }
  }
  return false;
}

namespace {

// The components of `path` below `root`; none when it does not lie under the root.
std::optional<std::vector<std::filesystem::path>> names_below(const std::filesystem::path& path,
                                                              const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    // A trailing separator of the root is an empty last component: nothing to match.
    if (r->empty() && std::next(r) == root.end()) break;
    if (p == path.end() || *p != *r) return std::nullopt;
    ++p;
  }
  std::vector<std::filesystem::path> out;
  for (; p != path.end(); ++p)
    if (!p->empty()) out.push_back(*p);
  return out;
}

}  // namespace

std::optional<std::string> relative_mirror_path(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto names = names_below(path, root);
  if (!names) return std::nullopt;
  std::string rest;
  for (const auto& n : *names) {
    if (!rest.empty()) rest += '/';
    rest += n.native();
  }
  return slashes_forward(lossy_utf8_per_byte(rest));
}

bool holds_backslash_name(const std::filesystem::path& local_path, const std::filesystem::path& local_root) {
  auto names = names_below(local_path, local_root);
  if (!names) return false;
  for (const auto& n : *names)
    if (n.native().find('\\') != std::string::npos) return true;
  return false;
}

std::optional<std::string> mirror_remote_path(const std::filesystem::path& local_path,
                                              const std::filesystem::path& local_root, std::string_view remote_root) {
  auto names = names_below(local_path, local_root);
  if (!names) return std::nullopt;
  for (const auto& n : *names)
    if (n == "." || n == ".." || n.native().find('\\') != std::string::npos) return std::nullopt;
  auto rest = relative_mirror_path(local_path, local_root);
  if (!rest) return std::nullopt;
  std::string root = without_trailing_slashes(remote_root);
  if (rest->empty()) return root;
  return root + "/" + *rest;
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string_view default_conflict_resolution() { return "local"; }

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::string quoted_path(const std::filesystem::path& path) {
  const std::string text = lossy_utf8_per_byte(path.native());
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace tessaline::mirror
