// The remote pane's commands over the session's SFTP client: listing a folder and changing
// entries (make a folder, delete, rename or move, permission bits, owner and group).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "file_manager/file_records.hpp"
#include "file_manager/sftp/sftp_client.hpp"
#include "lib/dispatch.hpp"

namespace tessaline::file_manager {

// The folder's entries as the listing answers them: "." and ".." dropped, folders first, then by
// lower-case name.
std::vector<RemoteFileEntry> listing_entries(const std::string& current_path, std::vector<sftp::DirEntry> names);

// The destination folder that the rename fallback makes: '/' and '\' separate, empty and "."
// components do not count; none for a path without a parent.
std::optional<std::string> rename_parent(std::string_view newpath);

void register_remote_commands(CommandTable& t);

}  // namespace tessaline::file_manager
