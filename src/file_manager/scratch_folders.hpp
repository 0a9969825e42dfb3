// Local copies of remote files live below one scratch folder per process: a drag-out staging
// folder and a live-edit folder per session. Session ids come from the page, so a folder is formed
// only from an id that is a plain name; no other id ever reaches the file system.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline::file_manager {

// "tessaline-" and 24 lower-case hex digits in the system's temporary folder, chosen and created
// on the first call; every later call returns the same path. A failure to create is not reported.
const std::filesystem::path& process_scratch_dir();

// A name that can stand as one path component: not empty, not "." or "..", and holding none of
// '/', '\', ':' and NUL.
bool is_plain_name(std::string_view name);

// The session's drag-out staging folder ("drag_" + id) and live-edit folder ("sftp_" + id); none
// when the id is not a plain name. Nothing is created but the scratch folder itself.
std::optional<std::filesystem::path> drag_staging_dir(std::string_view session_id);
std::optional<std::filesystem::path> remote_open_temp_dir(std::string_view session_id);

// The file name of a remote path ('/' and '\' both separate), or
// "refusing file with unsafe name: {}"; a name that holds a control character is refused too.
// The refused name is shown with each control character written as "\x1b".
std::expected<std::string, std::string> check_file_name(std::string_view remote_path);

// Makes `dir` and every folder between it and the scratch folder (the scratch folder too, when
// it went missing), each readable by this user only; an existing one must be a real folder of
// ours (a link there is refused, never followed). Errors "{message} (os error {number})" or a
// text naming the refused folder.
std::expected<void, std::string> create_scratch_folders(const std::filesystem::path& dir);

// Removes the session's live-edit folder and then its staging folder, each with everything inside
// and only when it exists; failures are ignored.
void remove_session_scratch_folders(std::string_view session_id);

}  // namespace tessaline::file_manager
