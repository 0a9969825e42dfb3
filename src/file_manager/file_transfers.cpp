// Single-file transfers: the checks, the two ends, and the send or receive step through a 256 KiB
// buffer with the cancel looked at before every read.
#include <sys/stat.h>

#include <vector>

#include "file_manager/download_target.hpp"
#include "file_manager/folder_paths.hpp"
#include "file_manager/local_file.hpp"
#include "file_manager/local_path_check.hpp"
#include "file_manager/session_sftp.hpp"
#include "file_manager/transfer_commands.hpp"
#include "file_manager/transfer_progress.hpp"
#include "file_manager/transfer_steps.hpp"
#include "lib/utf8.hpp"

namespace tessaline::file_manager {

namespace {

constexpr const char* kOutsideFolder = "Refusing download outside its folder: ";
constexpr const char* kNotRegularRemote = "Not a regular file: ";

bool local_entry_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::uint64_t local_file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

asio::awaitable<CommandResult> download_file(App& app, TransferRequest req) {
  auto& state = *app.state<ssh::SshState>();
  auto& pool = app.runtime().blocking_pool();
  // The page joins a listed remote name to the folder it chose: a name a terminal would act on is
  // refused before anything is asked about an existing file.
  if (auto refusal = local_name_refusal(req.local_path)) co_return fail(std::move(*refusal));
  if (!req.overwrite && local_entry_exists(req.local_path)) co_return fail("EXISTS:" + req.local_path);
  // The page names a folder and a file in it; a path that climbs out of that folder is refused.
  if (!stays_in_named_folder(req.local_path)) co_return fail(kOutsideFolder + lossy_utf8_per_byte(req.local_path));
  if (auto guard = check_local_path(req.local_path, true); !guard) co_return fail(guard.error());
  auto client = co_await open_session_sftp(app, req.session_id);
  if (!client) co_return fail(client.error());

  auto remote_stat = co_await (*client)->stat(req.remote_path);
  // Opening a pipe or a device blocks the server's SFTP process, and every later request of the
  // session waits behind it: only regular files are downloaded.
  if (remote_stat && remote_stat->permissions && !remote_stat->is_regular())
    co_return fail(kNotRegularRemote + req.remote_path);
  std::optional<std::uint64_t> remote_size = remote_stat ? remote_stat->size : std::nullopt;
  std::optional<std::uint32_t> remote_mode = remote_stat ? remote_stat->permissions : std::nullopt;
  auto ev = TransferEvents::start(app, req.session_id, transfer_file_name(req.remote_path), "download",
                                  remote_size.value_or(0));
  auto reg = co_await register_transfer(state, ev.id);
  ev.emit(0, "progress");

  auto source = co_await (*client)->open(req.remote_path, sftp::kOpenRead);
  if (!source) {
    ev.emit(0, "error", source.error().text);
    co_return fail("Failed to open remote file: " + source.error().text);
  }
  if (remote_size) (*source)->set_size_hint(*remote_size);
  auto dest = co_await DownloadFile::create(pool, req.local_path, remote_mode);
  if (!dest) {
    ev.emit(0, "error", dest.error());
    co_return fail("Failed to create local file: " + dest.error());
  }

  std::vector<std::uint8_t> buffer(kTransferChunk);
  TransferMeter meter(ev);
  CopyControl control{buffer, reg.cancel_check(), meter.on_chunk()};
  auto received = co_await receive_file(**source, *dest, std::move(control));
  if (!received.done()) {
    auto answer = single_file_answer(ev, meter.bytes(), received, "flush: ");
    if (received.end == StepEnd::Cancelled) (void)co_await (*source)->close();
    co_return answer;
  }
  ev.emit(meter.bytes(), "done");
  (void)co_await (*source)->close();
  co_return ok_null();
}

asio::awaitable<CommandResult> upload_file(App& app, TransferRequest req) {
  auto& state = *app.state<ssh::SshState>();
  auto& pool = app.runtime().blocking_pool();
  auto client = co_await open_session_sftp(app, req.session_id);
  if (!client) co_return fail(client.error());
  if (!req.overwrite) {
    auto existing = co_await (*client)->stat(req.remote_path);
    if (existing) co_return fail("EXISTS:" + req.remote_path);
  }
  if (auto guard = check_local_path(req.local_path, false); !guard) co_return fail(guard.error());

  auto ev = TransferEvents::start(app, req.session_id, transfer_file_name(req.local_path), "upload",
                                  local_file_size(req.local_path));
  auto reg = co_await register_transfer(state, ev.id);
  ev.emit(0, "progress");

  // A pipe or device as the source would block the read beyond any cancel.
  auto source = co_await LocalFile::open_regular(pool, req.local_path, true);
  if (!source) {
    ev.emit(0, "error", source.error());
    co_return fail("Failed to read local file: " + source.error());
  }
  std::vector<std::uint8_t> buffer(kTransferChunk);
  TransferMeter meter(ev);
  // A refused write may show only at a later write or at the close; its event carries the bytes
  // counted before the failing call, so it never shows less than the last progress event did.
  CopyControl control{buffer, reg.cancel_check(), meter.on_chunk()};
  auto sent = co_await send_file(**client, req.remote_path, *source, std::move(control));
  if (!sent.done()) co_return single_file_answer(ev, meter.bytes(), sent, "Failed to close remote file: ");
  ev.emit(meter.bytes(), "done");
  source->close();
  co_return ok_null();
}

}  // namespace tessaline::file_manager
