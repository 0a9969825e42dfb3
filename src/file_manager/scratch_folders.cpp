#include "file_manager/scratch_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>
#include <vector>

#include "file_manager/folder_paths.hpp"
#include "file_manager/local_file.hpp"
#include "lib/random_hex.hpp"
#include "lib/utf8.hpp"

namespace tessaline::file_manager {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr std::size_t kScratchNameBytes = 12;
constexpr std::string_view kUnsafeName = "refusing file with unsafe name: ";

fs::path make_scratch_dir() {
  // Unpredictable enough to be ours alone, also without the secure random source.
  const std::string name = "tessaline-" + unguessable_hex(kScratchNameBytes);
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  fs::path dir = base / name;
  // Ours alone: other users of the machine can neither read the copies nor plant a link in it.
  ::mkdir(dir.c_str(), kPrivateFolderMode);  // a later sub-folder creation tries again
  return dir;
}

// `dir` made with the private mode when missing; an existing one must be a real folder of ours.
std::expected<void, std::string> private_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), kPrivateFolderMode) == 0) return {};
  const int err = errno;
  struct stat st {};
  if (err != EEXIST || ::lstat(dir.c_str(), &st) != 0) return std::unexpected(os_error_text(err));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected("not a private folder: " + lossy_utf8_per_byte(dir.native()));
  if ((st.st_mode & 0777) != kPrivateFolderMode && ::chmod(dir.c_str(), kPrivateFolderMode) != 0)
    return std::unexpected(os_error_text(errno));
  return {};
}

std::optional<fs::path> session_dir(std::string_view prefix, std::string_view session_id) {
  if (!is_plain_name(session_id)) return std::nullopt;
  fs::path dir = process_scratch_dir() / (std::string(prefix) + std::string(session_id));
  // A plain name is one component, so the folder is a direct child of the scratch folder.
  if (dir.parent_path() != process_scratch_dir()) return std::nullopt;
  return dir;
}

void remove_tree(const std::optional<fs::path>& dir) {
  if (!dir) return;
  std::error_code ec;
  if (fs::symlink_status(*dir, ec).type() == fs::file_type::not_found || ec) return;
  fs::remove_all(*dir, ec);
}

}  // namespace

const fs::path& process_scratch_dir() {
  static const fs::path dir = make_scratch_dir();
  return dir;
}

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::optional<fs::path> drag_staging_dir(std::string_view session_id) { return session_dir("drag_", session_id); }

std::optional<fs::path> remote_open_temp_dir(std::string_view session_id) { return session_dir("sftp_", session_id); }

std::expected<std::string, std::string> check_file_name(std::string_view remote_path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= remote_path.size()) {
    std::size_t end = remote_path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = remote_path.size();
    std::string_view part = remote_path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  std::string name;
  if (!parts.empty() && parts.back() != "..") name = std::string(parts.back());
  // A copy's name shows in local programs and listings, where a terminal would act on a control
  // character; the refusal shows such characters escaped, as a log line would.
  if (!is_plain_name(name) || control_character_in(name))
    return std::unexpected(std::string(kUnsafeName) + printable_name(name));
  return name;
}

std::expected<void, std::string> create_scratch_folders(const fs::path& dir) {
  const fs::path& base = process_scratch_dir();
  std::error_code ec;
  const fs::path rel = dir.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..")
    return std::unexpected("not below the scratch folder: " + lossy_utf8_per_byte(dir.native()));
  if (auto made = private_folder(base); !made) return made;
  fs::path at = base;
  for (const auto& part : rel) {
    if (part == ".") continue;
    at /= part;
    if (auto made = private_folder(at); !made) return made;
  }
  return {};
}

void remove_session_scratch_folders(std::string_view session_id) {
  remove_tree(remote_open_temp_dir(session_id));
  remove_tree(drag_staging_dir(session_id));
}

}  // namespace tessaline::file_manager
