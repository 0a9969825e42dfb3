// The file manager's command answers (see lib/response_encoders.hpp).
#pragma once

#include <vector>

#include "file_manager/file_records.hpp"
#include "lib/response_encoders.hpp"

namespace tessaline::file_manager {

CommandResult serialize_dir_listing(DirListing r);
CommandResult encode_local_listing_response(std::vector<LocalFileEntry> r);
CommandResult encode_quick_dirs_response(std::vector<QuickDir> r);

}  // namespace tessaline::file_manager
