// The temporary files that a mirror's uploads leave on the server when they are cut off (a lost
// connection, a killed program): "{target}.tessaline-tmp" beside the target. No later upload
// removes one unless it writes the same target, so a mirror looks for them when it starts. One
// whose target is on the server is a leftover and goes into the trash folder; one whose target is
// missing may be the only copy of that file (an upload that removed the old target and was cut
// off before its rename), so it stays where it is until the mirror writes that target again, and
// then goes into the trash folder too, ahead of the upload that would write over it.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "file_manager/sftp/sftp_client.hpp"

namespace tessaline::mirror {

// The search's bounds: past either it stops, and the files it did not reach wait for the next start.
inline constexpr std::size_t kStaleTempSearchEntries = 1'000'000;  // listed entries, all folders together
inline constexpr std::size_t kStaleTempSearchFiles = 10'000;       // temporary files found

struct StaleTemp {
  std::string path;        // the temporary file, absolute
  std::string rel;         // the same below the remote root, "/" between its parts
  std::string target;      // the file it was written for, absolute
  std::string target_rel;  // the same below the remote root
};

struct StaleTempSearch {
  std::vector<StaleTemp> found;
  bool stopped_early = false;  // a bound was reached
};

// Every "*.tessaline-tmp" file below `remote_root` (absolute, without trailing "/"), folders
// before the folders below them; the trash folder, excluded paths and names that are not plain
// are passed over, links are not followed, and folders deeper than the mirror's limit are not
// listed. A folder that cannot be listed contributes nothing.
asio::awaitable<StaleTempSearch> find_stale_temps(sftp::SftpClient& sftp, std::string remote_root,
                                                  std::vector<std::string> excludes);

// What the search's folder in the trash is called: "{root}/.tessaline-trash/{now in ms}".
std::string stale_temp_trash_folder(const std::string& remote_root);

// Moves `temp` into `trash_folder`, at its path below the remote root; answers where it went
// (below the remote root). "mkdir {}: {}" or "sftp rename {} -> {}: {}".
asio::awaitable<std::expected<std::string, std::string>> trash_stale_temp(sftp::SftpClient& sftp,
                                                                          const std::string& remote_root,
                                                                          const std::string& trash_folder,
                                                                          const StaleTemp& temp);

enum class StaleTempCheck { TargetThere, TargetMissing, Unknown };

// Whether `temp`'s target is on the server; Unknown with the text when the server did not say.
asio::awaitable<std::pair<StaleTempCheck, std::string>> check_stale_temp_target(sftp::SftpClient& sftp,
                                                                                const StaleTemp& temp);

}  // namespace tessaline::mirror
