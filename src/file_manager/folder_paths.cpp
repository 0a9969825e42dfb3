#include "file_manager/folder_paths.hpp"

#include "lib/utf8.hpp"

namespace tessaline::file_manager {

namespace {

// Only the platform's own separator splits a local path; a backslash is an ordinary character of
// a name here.
constexpr char kLocalSeparator = '/';

}  // namespace

bool is_local_component_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find(kLocalSeparator) == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool is_plain_remote_name(std::string_view name) {
  return is_local_component_name(name) && name.find('\\') == std::string_view::npos;
}

bool stays_in_named_folder(std::string_view local_path) {
  if (local_path.find('\0') != std::string_view::npos) return false;
  std::string_view last;
  std::size_t start = 0;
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
  if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) return "folder";
  return std::string(last);
}

std::string upload_remote_root(std::string_view remote_path, std::string_view root_name) {
  return trim_trailing_slashes(remote_path) + "/" + std::string(root_name);
}

}  // namespace tessaline::file_manager
