// The mirror commands of the page: start, stop and list mirrors, and the dry run that shows what a
// mirror would transfer if it started now.
#include <filesystem>

#include "lib/json_value.hpp"
#include "mirror/mirror.hpp"
#include "mirror/mirror_record_readers.hpp"
#include "mirror/mirror_registry.hpp"
#include "mirror/mirror_response_encoders.hpp"
#include "mirror/mirror_scan.hpp"
#include "mirror/mirror_sftp_session.hpp"
#include "mirror/mirror_worker.hpp"
#include "ssh_manager/session_access.hpp"
#include "ssh_manager/session_dependents.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::mirror {

namespace fs = std::filesystem;

namespace {

// Whether `local` names an existing folder (links followed); a path that cannot be examined does not.
asio::awaitable<bool> is_local_folder(App& app, const std::string& local) {
  auto check = [local] {
    std::error_code ec;
    return fs::is_directory(fs::path(local), ec);
  };
  co_return co_await run_blocking(app.runtime().blocking_pool(), std::move(check));
}

std::string not_a_folder(const std::string& local) { return "local path not a directory: " + local; }

asio::awaitable<CommandResult> start_mirror(App& app, Args args) {
  auto state = app.state<ssh::SshState>();
  auto mirrors = app.state<MirrorMap>();
  auto session_id = args.get<std::string>("sessionId");
  if (!session_id) co_return fail(session_id.error());
  auto spec = parse_mirror_spec_arg(args);
  if (!spec) co_return fail(spec.error());
  auto conn = co_await ssh::find_session(*state, *session_id);
  if (!conn) co_return fail(conn.error());
  const std::string id = next_mirror_id();
  if (auto guarded = co_await guard_mirror_root(app.runtime().blocking_pool(), spec->local); !guarded)
    co_return fail(guarded.error());
  if (!co_await is_local_folder(app, spec->local)) co_return fail(not_a_folder(spec->local));

  auto ex = co_await asio::this_coro::executor;
  MirrorInfo info;
  info.id = id;
  info.session_id = *session_id;
  info.local = spec->local;
  info.remote = spec->remote;
  info.state = "starting";
  info.last_event_ms = mirror_now_ms();
  auto status = std::make_shared<AsyncLocked<MirrorInfo>>(ex, info);
  auto [stop_tx, stop_rx] = make_oneshot<bool>(ex);
  auto [done_tx, done_rx] = make_oneshot<bool>(ex);
  emit_mirror_update(app, info);
  emit_mirror_log(app, *session_id, id, "info", "start", spec->local, "Mirror starting \xE2\x86\x92 " + spec->remote);

  MirrorTaskInputs in;
  in.app = &app;
  in.session_id = *session_id;
  in.mirror_id = id;
  in.spec = *spec;
  in.conn = std::move(*conn);
  in.status = status;
  in.mirrors = mirrors;
  in.stop = std::move(stop_rx);
  in.finished = std::move(done_tx);
  auto entry = std::make_shared<ActiveMirror>();
  entry->status = status;
  entry->stop_tx.emplace(std::move(stop_tx));
  entry->task.emplace(std::move(done_rx));
  {
    // Registered before the task can reach its end, which removes the entry under this lock.
    auto m = co_await mirrors->mirrors.lock();
    app.runtime().spawn(run_mirror_task(std::move(in)));
    (*m)[id] = std::move(entry);
  }
  co_return Json(id).dump();
}

asio::awaitable<CommandResult> stop_mirror(App& app, Args args) {
  auto mirrors = app.state<MirrorMap>();
  auto mirror_id = args.get<std::string>("mirrorId");
  if (!mirror_id) co_return fail(mirror_id.error());
  auto stopped = co_await stop_mirror_entry(*mirrors, *mirror_id);
  if (!stopped) co_return fail(stopped.error());
  co_return ok_null();
}

asio::awaitable<CommandResult> list_mirrors(App& app, Args args) {
  auto mirrors = app.state<MirrorMap>();
  auto session_id = args.get_opt<std::string>("sessionId");
  if (!session_id) co_return fail(session_id.error());
  std::vector<MirrorInfo> out;
  {
    auto m = co_await mirrors->mirrors.lock();
    for (const auto& [id, entry] : *m) {
      auto r = co_await entry->status->lock();
      if (!*session_id || r->session_id == **session_id) out.push_back(*r);
    }
  }
  co_return encode_mirror_list_response(std::move(out));
}

asio::awaitable<CommandResult> mirror_dry_run(App& app, Args args) {
  auto state = app.state<ssh::SshState>();
  auto session_id = args.get<std::string>("sessionId");
  if (!session_id) co_return fail(session_id.error());
  auto spec = parse_mirror_spec_arg(args);
  if (!spec) co_return fail(spec.error());
  auto conn = co_await ssh::find_session(*state, *session_id);
  if (!conn) co_return fail(conn.error());
  auto guarded = co_await guard_mirror_root(app.runtime().blocking_pool(), spec->local);
  if (!guarded) co_return fail(guarded.error());
  if (!co_await is_local_folder(app, spec->local)) co_return fail(not_a_folder(spec->local));
  auto sftp = co_await open_mirror_sftp(std::move(*conn));
  if (!sftp) co_return fail(sftp.error());
  auto remote = co_await resolve_remote_root(**sftp, spec->remote);
  if (!remote) co_return fail(remote.error());
  ScanContext ctx{*sftp,          std::move(*guarded),       std::move(*remote),
                  spec->excludes, spec->conflict_resolution, &app.runtime().blocking_pool()};
  ScanAccumulators acc;
  auto scanned = co_await run_mirror_scan(ctx, acc);
  if (!scanned) co_return fail(scanned.error());
  co_return serialize_dry_run_plan(DryRunPlan{std::move(acc.entries), acc.total_bytes});
}

asio::awaitable<void> stop_mirrors_of_session(App& app, std::string session_id) {
  auto mirrors = app.state<MirrorMap>();
  if (!mirrors) co_return;
  co_await stop_session_mirrors(*mirrors, std::move(session_id));
}

}  // namespace

void add_session_parts(ssh::SessionDependents& parts) { parts.stop_session_mirrors = stop_mirrors_of_session; }

void register_commands(CommandTable& t) {
  t.add_spawned("start_mirror", start_mirror);
  t.add_spawned("stop_mirror", stop_mirror);
  t.add_spawned("list_mirrors", list_mirrors);
  t.add_spawned("mirror_dry_run", mirror_dry_run);
}

}  // namespace tessaline::mirror
