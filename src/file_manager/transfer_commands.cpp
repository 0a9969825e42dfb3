/*
 * Turns four command names into spawned table entries that share one argument reader and differ
 * only in a direction flag and a body function. A call's arguments are read first, and an error in
 * them is answered before the body starts. The cancel entry works from the side: it raises a flag,
 * and the running transfer gives its own answer.
 */
#include "file_manager/transfer_commands.hpp"

#include "file_manager/transfer_progress.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::file_manager {

namespace {

using TransferBody = asio::awaitable<CommandResult> (*)(App&, TransferRequest);

// The arguments in the command's order: "sessionId", then the source, then the destination,
// then the optional "overwrite".
std::expected<TransferRequest, std::string> read_request(const Args& args, bool download) {
  TransferRequest req;
  auto session = args.get<std::string>("sessionId");
  if (!session) return std::unexpected(session.error());
  req.session_id = std::move(*session);
  const char* first = download ? "remotePath" : "localPath";
  const char* second = download ? "localPath" : "remotePath";
  auto a = args.get<std::string>(first);
  if (!a) return std::unexpected(a.error());
  auto b = args.get<std::string>(second);
  if (!b) return std::unexpected(b.error());
  // The source was read first, so a is the remote path for a download and the local one for an
  // upload.
  req.remote_path = download ? std::move(*a) : std::move(*b);
  req.local_path = download ? std::move(*b) : std::move(*a);
  auto overwrite = args.get_opt<bool>("overwrite");
  if (!overwrite) return std::unexpected(overwrite.error());
  req.overwrite = overwrite->value_or(false);
  return req;
}

void add_transfer(CommandTable& t, const char* name, bool download, TransferBody body) {
  t.add_spawned(name, [download, body](App& app, Args args) -> asio::awaitable<CommandResult> {
    // The coroutine reads download and body through the lambda object, not from its own frame, so
    // that object must still exist when the coroutine first runs.
    auto req = read_request(args, download);
    if (!req) co_return fail(req.error());
    co_return co_await body(app, std::move(*req));
  });
}

}  // namespace

void register_transfer_commands(CommandTable& t) {
  add_transfer(t, "sftp_download_file", true, &download_file);
  add_transfer(t, "sftp_upload_file", false, &upload_file);
  add_transfer(t, "sftp_download_dir", true, &download_dir_recursive);
  add_transfer(t, "sftp_upload_dir", false, &upload_dir_recursive);
  t.add_spawned("sftp_cancel_transfer", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto id = args.get<std::string>("transferId");
    if (!id) co_return fail(id.error());
    // Answers null for an unknown id as well, and without waiting for the transfer to stop.
    co_await cancel_transfer(*app.state<ssh::SshState>(), *id);
    co_return ok_null();
  });
}

}  // namespace tessaline::file_manager
