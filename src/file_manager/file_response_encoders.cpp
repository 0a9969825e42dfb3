/*
 * Passes listings to the shared encoders: a remote folder as one record, local files and quick
 * folders as record lists.
 */
#include "file_manager/file_response_encoders.hpp"

namespace tessaline::file_manager {

CommandResult serialize_dir_listing(DirListing r) { return encode_record(r); }
CommandResult encode_local_listing_response(std::vector<LocalFileEntry> r) { return encode_record_list(r); }
CommandResult encode_quick_dirs_response(std::vector<QuickDir> r) { return encode_record_list(r); }

}  // namespace tessaline::file_manager
