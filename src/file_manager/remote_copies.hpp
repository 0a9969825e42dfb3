// Local copies of remote files that a local program takes: a staged copy for a drag out of the
// window, and a live-edit copy that is opened in the default application and uploaded again after
// every save.
//
// Live-edit copies live one per remote path (a sub-folder of the session's live-edit folder named
// by a digest of the path, holding the file under its own name), so two remote files of the same
// name never share a copy and a copy is only ever uploaded to the file it came from. The watch is
// on that sub-folder, filtered by the copy's name: editors save by writing a new file and renaming
// it over the old one, which a watch on the file itself would not survive.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"

namespace tessaline::sftp {
class SftpClient;
}
namespace tessaline::ssh {
class SshConnection;
}

namespace tessaline::file_manager {

// What the copies need of the SFTP side of a session.
struct RemoteCopyAccess {
  // The session's shared client (open_session_sftp): its error text is answered unchanged.
  std::function<asio::awaitable<std::expected<std::shared_ptr<sftp::SftpClient>, std::string>>(App&, std::string)>
      open_client;
  // Opens the path for reading and reads it whole, in reads of at most 32768 bytes until one
  // answers nothing; the failing call's error text unchanged.
  std::function<asio::awaitable<std::expected<std::string, std::string>>(std::shared_ptr<sftp::SftpClient>,
                                                                         std::string)>
      read_whole;
  // One live-edit upload over a new "sftp" channel of `connection`: the local copy read whole and
  // written over the remote path (open WRITE|CREAT|TRUNC, write from 0, close). The reason text
  // of "Auto-sync failed: {}" on failure. The app lends its blocking pool for the local read.
  std::function<asio::awaitable<std::expected<void, std::string>>(App&, std::shared_ptr<ssh::SshConnection>,
                                                                  std::string, std::filesystem::path)>
      upload;
};
// The composition root installs the SFTP client's side in each App it builds; until then both
// commands answer kNoRemoteCopyAccess.
void set_remote_copy_access(App& app, RemoteCopyAccess access);
inline constexpr const char* kNoRemoteCopyAccess = "SFTP client unavailable";
// The access through our SFTP client: the session's shared client for reads, a channel of its own
// for every live-edit upload.
RemoteCopyAccess sftp_remote_copy_access();

// The live-edit copy of `remote_path` in the session: the session's live-edit folder, the
// remote path's sub-folder and `name`; none for a session id that is not a plain name.
std::optional<std::filesystem::path> live_edit_copy_path(std::string_view session_id, std::string_view remote_path,
                                                         std::string_view name);

struct LiveEditTiming {
  std::chrono::milliseconds debounce{750};
  std::chrono::seconds lifetime{7200};  // from the start of the watch; never moved
};
// Tests shorten the lifetime; the window keeps the defaults.
void set_live_edit_timing(LiveEditTiming timing);

struct LiveEdit {
  std::filesystem::path local_copy;
  std::string session_id;
  std::string file_name;
  std::string remote_path;
};

// The live-edit task (sftp_live_edit_sync): watches the copy until its lifetime ends, the copy is
// gone at a change, or the session is gone at a change; uploads the copy after every change and
// reports each upload on "sftp-sync-status-" + the session id. Deletes the copy at its end.
void start_live_edit_sync(App& app, LiveEdit edit);

void register_remote_copy_commands(CommandTable& t);

}  // namespace tessaline::file_manager
