// Folders and small files that only their owner may open. The data folder holds the profiles and
// says by their names whose they are, so nothing in it is left to the umask: folders are made
// 0700 and files 0600, whatever the process's umask.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace tessaline::platform {

inline constexpr std::filesystem::perms kPrivateFolderPerms = std::filesystem::perms::owner_all;
inline constexpr std::filesystem::perms kPrivateFilePerms =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Creates `folder` and any missing parent as 0700. An existing `folder` owned by this user and
// open to others is narrowed to 0700 where the file system allows; existing parents are left as
// they are.
std::error_code ensure_private_folder(const std::filesystem::path& folder);

// Creates or replaces the content of `path` with `text`, as a file of mode 0600 (an existing file
// with wider permissions is narrowed too).
std::error_code write_private_text(const std::filesystem::path& path, std::string_view text);

}  // namespace tessaline::platform
