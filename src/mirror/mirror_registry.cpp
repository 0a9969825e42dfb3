#include "mirror/mirror_registry.hpp"

#include <atomic>
#include <chrono>

#include "mirror/mirror_snapshots.hpp"
#include "mirror/mirror_worker.hpp"

namespace tessaline::mirror {

namespace {

std::atomic<std::uint64_t> g_mirror_id_seq{0};

}  // namespace

std::uint64_t mirror_now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string next_mirror_id() {
  const std::uint64_t n = g_mirror_id_seq.fetch_add(1);
  return "mir-" + std::to_string(mirror_now_ms()) + "-" + std::to_string(n);
}

void emit_mirror_update(App& app, const MirrorInfo& info) {
  std::string payload;
  write_record(payload, info);
  app.emit_noexcept("mirror-update-" + info.session_id, std::move(payload));
}

void emit_mirror_log(App& app, std::string_view session_id, std::string_view mirror_id, std::string_view level,
                     std::string_view event, std::optional<std::string> path, std::optional<std::string> message) {
  MirrorLogEntry e{std::string(mirror_id), mirror_now_ms(), std::string(level),
                   std::string(event),     std::move(path), std::move(message)};
  std::string payload;
  write_record(payload, e);
  app.emit_noexcept("mirror-log-" + std::string(session_id), std::move(payload));
}

asio::awaitable<void> mirror_set_state(App& app, MirrorStatus status, std::string state,
                                       std::optional<std::string> error) {
  MirrorInfo copy;
  {
    auto r = co_await status->lock();
    r->state = std::move(state);
    if (error) r->error = std::move(error);
    copy = *r;
  }
  emit_mirror_update(app, copy);
}

asio::awaitable<void> run_mirror_task(MirrorTaskInputs in) {
  App& app = *in.app;
  WorkerInputs w{in.app, in.session_id, in.mirror_id, in.conn, in.spec, in.status, std::move(in.stop)};
  auto ended = co_await mirror_worker(std::move(w));
  if (ended) {
    co_await mirror_set_state(app, in.status, "stopped", std::nullopt);
    emit_mirror_log(app, in.session_id, in.mirror_id, "info", "stopped", std::nullopt, std::nullopt);
  } else {
    emit_mirror_log(app, in.session_id, in.mirror_id, "error", "fatal", std::nullopt, ended.error());
    co_await mirror_set_state(app, in.status, "error", ended.error());
  }
  std::shared_ptr<ActiveMirror> removed;
  {
    auto m = co_await in.mirrors->mirrors.lock();
    if (auto it = m->find(in.mirror_id); it != m->end()) {
      removed = std::move(it->second);
      m->erase(it);
    }
  }
}

asio::awaitable<std::expected<void, std::string>> stop_mirror_entry(MirrorMap& mirrors, std::string id) {
  std::optional<MirrorStopSender> stop;
  std::optional<OneShotReceiver<bool>> task;
  {
    auto m = co_await mirrors.mirrors.lock();
    auto it = m->find(id);
    if (it == m->end()) co_return std::unexpected("no mirror " + id);
    stop = std::exchange(it->second->stop_tx, std::nullopt);
    task = std::exchange(it->second->task, std::nullopt);
  }
  // Closing the stop channel leaves it closed for good, so the worker sees the stop on whichever
  // wait comes next, however that wait was raced.
  stop.reset();
  if (task) (void)co_await task->receive();
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> stop_session_mirrors(MirrorMap& mirrors, std::string session_id) {
  std::vector<std::pair<std::string, MirrorStatus>> all;
  {
    auto m = co_await mirrors.mirrors.lock();
    all = collect_mirror_handles(*m);
  }
  std::vector<std::string> ids;
  for (auto& [id, status] : all) {
    auto r = co_await status->lock();
    if (r->session_id == session_id) ids.push_back(id);
  }
  for (auto& id : ids) (void)co_await stop_mirror_entry(mirrors, id);
}

}  // namespace tessaline::mirror
