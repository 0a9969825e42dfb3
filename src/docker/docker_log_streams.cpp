#include "docker/docker_log_streams.hpp"

#include <optional>
#include <random>

#include "docker/docker_command_lines.hpp"
#include "docker/docker_runner.hpp"
#include "lib/json_value.hpp"
#include "lib/unicode_space.hpp"
#include "lib/utf8.hpp"
#include "ssh_manager/session_access.hpp"

namespace tessaline::docker {

void flush_docker_logs(App& app, const std::string& event, std::vector<std::uint8_t>& pending, bool final_flush) {
  if (pending.empty()) return;
  const std::string_view bytes(reinterpret_cast<const char*>(pending.data()), pending.size());
  std::size_t cut = bytes.size();
  if (!final_flush) {
    const bool drain_all = pending.size() >= kDockerLogFlushBytes;
    std::size_t i = 0;
    while (i < bytes.size()) {
      const Utf8Step step = utf8_step(bytes.substr(i));
      if (step.kind == Utf8StepKind::Incomplete) break;  // only ever at the very end
      i += step.length;
      if (step.kind == Utf8StepKind::Invalid && !drain_all) break;
    }
    cut = i;
    if (cut == 0) return;
  }
  app.emit_json_noexcept(event, Json(lossy_utf8_per_subpart(bytes.substr(0, cut))));
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(cut));
}

namespace {

using Clock = std::chrono::steady_clock;

asio::awaitable<std::optional<ssh::ChannelChunk>> next_chunk(std::shared_ptr<ssh::SshChannel> channel) {
  co_return co_await channel->read();
}

// One stream's task. Its three sources (the channel's output, the tick, the stop signal) each
// deliver into a slot of their own and wake the loop; nothing is cancelled half-way, so no
// output is lost between a read and a tick. Everything runs on one strand.
class LogStreamTask : public std::enable_shared_from_this<LogStreamTask> {
 public:
  LogStreamTask(App& app, std::string stream_id, std::shared_ptr<ssh::SshChannel> channel,
                std::shared_ptr<DockerStreams> streams, std::shared_ptr<LogStream> handle)
      : app_(app),
        strand_(asio::make_strand(app.runtime().io())),
        stream_id_(std::move(stream_id)),
        data_event_("docker-logs-" + stream_id_),
        closed_event_("docker-logs-closed-" + stream_id_),
        channel_(std::move(channel)),
        streams_(std::move(streams)),
        handle_(std::move(handle)),
        wake_(strand_),
        rng_(std::random_device{}()) {}

  asio::strand<asio::io_context::executor_type>& strand() { return strand_; }

  asio::awaitable<void> run() {
    pending_.reserve(kDockerLogFlushBytes + kDockerLogReadBytes);
    next_tick_ = Clock::now();
    for (;;) {
      if (handle_->stopped || stop_seen_) {
        release();
        co_return;
      }
      if (output_slot_ && !take_chunk()) break;
      start_sources();
      const bool data_ready = offset_ < held_.size();
      const bool tick_due = Clock::now() >= next_tick_;
      if (!data_ready && !tick_due) {
        wake_.expires_at(next_tick_);
        co_await wake_.async_wait(use_tuple);
        continue;
      }
      // Both ready: either may go first, so neither starves the other.
      const bool take_data = data_ready && (!tick_due || (rng_() & 1U) != 0);
      if (take_data) {
        const std::size_t n = std::min(kDockerLogReadBytes, held_.size() - offset_);
        pending_.insert(pending_.end(), held_.begin() + static_cast<std::ptrdiff_t>(offset_),
                        held_.begin() + static_cast<std::ptrdiff_t>(offset_ + n));
        offset_ += n;
        if (pending_.size() >= kDockerLogFlushBytes) flush_docker_logs(app_, data_event_, pending_, false);
      } else {
        flush_docker_logs(app_, data_event_, pending_, false);
        // Ticks missed while busy follow back to back.
        next_tick_ += kDockerLogTick;
      }
    }
    flush_docker_logs(app_, data_event_, pending_, true);
    app_.emit_noexcept(closed_event_, "{}");
    {
      auto m = co_await streams_->streams->lock();
      // Only this stream's own entry: a newer stream under the same id stays registered.
      if (auto it = m->find(stream_id_); it != m->end() && it->second == handle_) m->erase(it);
    }
    release();
  }

 private:
  void start_sources() {
    auto self = shared_from_this();
    if (!output_slot_ && !output_pending_ && offset_ == held_.size()) {
      output_pending_ = true;
      asio::co_spawn(strand_, next_chunk(channel_),
                     asio::bind_executor(strand_, [self](std::exception_ptr e, std::optional<ssh::ChannelChunk> chunk) {
                       self->output_pending_ = false;
                       self->output_slot_.emplace(e ? std::nullopt : std::move(chunk));
                       self->wake_.cancel();
                     }));
    }
    if (!stop_pending_ && !stop_seen_) {
      stop_pending_ = true;
      handle_->stop_signal->async_receive(asio::bind_executor(strand_, [self](asio::error_code, bool) {
        self->stop_pending_ = false;
        self->stop_seen_ = true;
        self->wake_.cancel();
      }));
    }
  }

  // Moves a delivered chunk into the read position; false at the end of the output.
  bool take_chunk() {
    std::optional<ssh::ChannelChunk> chunk = std::move(*output_slot_);
    output_slot_.reset();
    if (!chunk) return false;
    // Only standard output is the log; the command merges its standard error into it.
    if (!chunk->is_stderr) {
      held_ = std::move(chunk->data);
      offset_ = 0;
    }
    return true;
  }

  void release() {
    channel_->close();
    channel_.reset();
    // Ends the wait on the stop signal, whose handler holds this task.
    handle_->stop_signal->close();
  }

  App& app_;
  asio::strand<asio::io_context::executor_type> strand_;
  std::string stream_id_;
  std::string data_event_;
  std::string closed_event_;
  std::shared_ptr<ssh::SshChannel> channel_;
  std::shared_ptr<DockerStreams> streams_;
  std::shared_ptr<LogStream> handle_;
  asio::steady_timer wake_;
  std::mt19937 rng_;
  std::vector<std::uint8_t> pending_;
  std::vector<std::uint8_t> held_;
  std::size_t offset_ = 0;
  Clock::time_point next_tick_;
  std::optional<std::optional<ssh::ChannelChunk>> output_slot_;
  bool output_pending_ = false;
  bool stop_pending_ = false;
  bool stop_seen_ = false;
};

// Puts `handle` under the id; a stream registered there before is stopped.
asio::awaitable<void> register_stream(DockerStreams& streams, const std::string& stream_id,
                                      std::shared_ptr<LogStream> handle) {
  std::shared_ptr<LogStream> earlier;
  {
    auto m = co_await streams.streams->lock();
    auto& slot = (*m)[stream_id];
    earlier = std::move(slot);
    slot = std::move(handle);
    if (earlier) earlier->abort();
  }
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> start_docker_log_stream(App& app, std::string session_id,
                                                                          std::string stream_id, std::string container,
                                                                          std::uint32_t tail) {
  if (!is_valid_docker_name(container)) co_return std::unexpected(std::string("invalid container name"));
  auto state = app.state<ssh::SshState>();
  auto streams = app.state<DockerStreams>();
  auto conn = co_await ssh::find_session(*state, session_id);
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  auto channel = co_await (*conn)->open_session();
  if (!channel) co_return std::unexpected(channel.error().text);
  conn->reset();

  // Plain docker only when it can see the container; anything else (no access, no container, no
  // answer in time) runs the stream through "sudo -n", whose messages then arrive as log text.
  auto probe = co_await docker_exec(*state, session_id, log_stream_probe_line(container), kLogStreamProbeTimeoutSecs);
  const std::string probe_text = probe ? std::string(trim_unicode(probe->output)) : std::string("1");
  const bool use_sudo = probe_text != "0";

  auto started = co_await (*channel)->request_exec(log_stream_line(container, tail, use_sudo));
  if (!started) co_return std::unexpected(started.error().text);

  // Registered before the task starts, so a stream that ends at once still finds its own entry.
  auto handle = std::make_shared<LogStream>(app.runtime().executor());
  co_await register_stream(*streams, stream_id, handle);
  auto task = std::make_shared<LogStreamTask>(app, std::move(stream_id), std::move(*channel), streams, handle);
  asio::co_spawn(
      task->strand(), [task]() -> asio::awaitable<void> { co_await task->run(); },
      [](std::exception_ptr e) {
        if (e) Runtime::report_task_exception(e);
      });
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> stop_docker_log_stream(DockerStreams& streams, const std::string& stream_id) {
  std::shared_ptr<LogStream> stopped;
  {
    auto m = co_await streams.streams->lock();
    auto it = m->find(stream_id);
    if (it == m->end()) co_return;
    stopped = std::move(it->second);
    m->erase(it);
    if (stopped) stopped->abort();
  }
}

}  // namespace tessaline::docker
