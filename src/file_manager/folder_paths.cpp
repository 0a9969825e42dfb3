/*
 * Works on path text alone, without touching the disk or following links: it decides which names
 * may become local path components and derives the names and roots that folder transfers use. The
 * checks build on each other, from is_local_component_name through is_plain_remote_name to
 * download_folder_name, which falls back to a fixed name on failure. No function keeps state, so
 * they can be called in any order.
 */
#include "file_manager/folder_paths.hpp"

#include <cstdio>

#include "lib/utf8.hpp"

namespace tessaline::file_manager {

namespace {

// Only the platform's own separator splits a local path; a backslash is an ordinary character of
// a name here.
constexpr char kLocalSeparator = '/';
constexpr char kDelete = 0x7f;

// The cast is needed where char is signed: a UTF-8 byte such as 0xc3 would otherwise be negative
// and count as below 0x20.
bool is_control_character(char c) { return static_cast<unsigned char>(c) < 0x20 || c == kDelete; }

}  // namespace

bool is_local_component_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find(kLocalSeparator) == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<char> control_character_in(std::string_view name) {
  for (char c : name)
    if (is_control_character(c)) return c;
  return std::nullopt;
}

std::string printable_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (!is_control_character(c)) {
      out += c;
      continue;
    }
    // Room for the backslash, the x, two hex digits and the closing NUL; the cast below keeps the
    // value at most 0xff.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
    out += escaped;
  }
  return out;
}

bool is_plain_remote_name(std::string_view name) {
  return is_local_component_name(name) && name.find('\\') == std::string_view::npos && !control_character_in(name);
}

std::optional<std::string> local_name_refusal(std::string_view local_path) {
  const auto cut = local_path.rfind(kLocalSeparator);
  const auto control = control_character_in(cut == std::string_view::npos ? local_path : local_path.substr(cut + 1));
  if (!control) return std::nullopt;
  char label[7];
  std::snprintf(label, sizeof label, "U+%04X", static_cast<unsigned char>(*control));
  return "Refusing a local name that holds the control character " + std::string(label) + ": " +
         lossy_utf8_per_byte(printable_name(local_path));
}

bool stays_in_named_folder(std::string_view local_path) {
  // Checked on the whole path, since the final component test sees only the last part.
  if (local_path.find('\0') != std::string_view::npos) return false;
  std::string_view last;
  std::size_t start = 0;
  // With <= a trailing separator still yields one last, empty component: "a/b/" gives "a", "b" and
  // "", so it is refused. An empty path gives one empty component and is refused too.
  while (start <= local_path.size()) {
    std::size_t end = local_path.find(kLocalSeparator, start);
    if (end == std::string_view::npos) end = local_path.size();
    last = local_path.substr(start, end - start);
    if (last == "..") return false;
    start = end + 1;
  }
  return is_local_component_name(last);
}

std::string trim_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::string download_folder_name(std::string_view remote_path) {
  std::string trimmed = trim_trailing_slashes(remote_path);
  auto slash = trimmed.rfind('/');
  std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (!is_plain_remote_name(last)) return "folder";
  return last;
}

std::string join_local(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != kLocalSeparator) out += kLocalSeparator;
  out += name;
  return out;
}

std::string upload_root_name(std::string_view local_path) {
  while (local_path.size() > 1 && local_path.back() == kLocalSeparator) local_path.remove_suffix(1);
  auto slash = local_path.rfind(kLocalSeparator);
  std::string_view last = slash == std::string_view::npos ? local_path : local_path.substr(slash + 1);
  // A path of "/" keeps its one character in the loop above, leaves nothing after the slash and so
  // becomes "folder".
  if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) return "folder";
  return std::string(last);
}

std::string upload_remote_root(std::string_view remote_path, std::string_view root_name) {
  return trim_trailing_slashes(remote_path) + "/" + std::string(root_name);
}

}  // namespace tessaline::file_manager
