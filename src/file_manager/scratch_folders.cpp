#include "file_manager/scratch_folders.hpp"

#include <openssl/rand.h>

#include <array>
#include <random>
#include <vector>

namespace tessaline::file_manager {

namespace fs = std::filesystem;

namespace {

fs::path make_scratch_dir() {
  std::array<unsigned char, 12> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // Without the secure source the name still has to be unpredictable enough to be ours alone.
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "tessaline-";
  for (unsigned char b : bytes) {
    name += kHex[b >> 4];
    name += kHex[b & 0x0f];
  }
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  fs::path dir = base / name;
  fs::create_directories(dir, ec);  // a later sub-folder creation tries again
  return dir;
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

std::optional<fs::path> remote_open_temp_dir(std::string_view session_id) {
  return session_dir("sftp_", session_id);
}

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
  if (!is_plain_name(name)) return std::unexpected("refusing file with unsafe name: " + name);
  return name;
}

void remove_session_scratch_folders(std::string_view session_id) {
  remove_tree(remote_open_temp_dir(session_id));
  remove_tree(drag_staging_dir(session_id));
}

}  // namespace tessaline::file_manager
