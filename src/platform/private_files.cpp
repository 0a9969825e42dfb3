#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/unique_fd.hpp"

namespace tessaline::platform {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFolderMode = static_cast<mode_t>(kPrivateFolderPerms);
constexpr mode_t kFileMode = static_cast<mode_t>(kPrivateFilePerms);
constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;

std::error_code last_errno() { return {errno, std::generic_category()}; }

// One folder; the umask may have taken bits that the mode asked for, so they are set again.
std::error_code make_private_dir(const fs::path& p) {
  if (::mkdir(p.c_str(), kFolderMode) != 0) return last_errno();
  if (::chmod(p.c_str(), kFolderMode) != 0) return last_errno();
  return {};
}

// Creates `p` and its missing parents; an existing folder is reported as file_exists.
std::error_code create_missing(const fs::path& p) {
  auto ec = make_private_dir(p);
  if (ec != std::errc::no_such_file_or_directory) return ec;
  fs::path parent = p.parent_path();
  if (parent.empty() || parent == p) return ec;
  if (auto pe = create_missing(parent); pe && pe != std::errc::file_exists) return pe;
  return make_private_dir(p);
}

}  // namespace

std::error_code ensure_private_folder(const fs::path& folder) {
  if (folder.empty()) return std::make_error_code(std::errc::invalid_argument);
  auto ec = create_missing(folder);
  if (ec != std::errc::file_exists) return ec;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return last_errno();
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  // Folders made by earlier versions followed the umask; another user's folder is not ours to
  // change. Narrowing is a repair, so a folder that cannot be changed (a read-only mount) is
  // still used.
  if (st.st_uid == ::geteuid() && (st.st_mode & kOthersBits) != 0) (void)::chmod(folder.c_str(), kFolderMode);
  return {};
}

std::error_code write_private_text(const fs::path& path, std::string_view text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
  if (!fd) return last_errno();
  // The mode of a new file is already no wider than 0600; this narrows an older file and gives
  // back owner bits an unusual umask took. A file that is not ours keeps its mode.
  (void)::fchmod(fd.get(), kFileMode);
  std::error_code ec;
  std::size_t done = 0;
  while (!ec && done < text.size()) {
    ssize_t w = ::write(fd.get(), text.data() + done, text.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      ec = last_errno();
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  if (fd.close() != 0 && !ec) ec = last_errno();
  return ec;
}

}  // namespace tessaline::platform
