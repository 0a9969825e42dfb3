#include "monitor/monitor_poll.hpp"

#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>

#include "lib/own_strand.hpp"
#include "lib/utf8.hpp"
#include "monitor/monitor_connection.hpp"

namespace tessaline::monitor {

namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

constexpr const char* kProbeTimedOut = "probe script timed out";

std::string output_too_large() { return "probe output exceeded " + std::to_string(kMaxProbeOutputBytes) + " bytes"; }

asio::awaitable<void> drop_connection(App& app, std::shared_ptr<ssh::SshConnection>& slot) {
  if (!slot) co_return;
  auto conn = std::exchange(slot, nullptr);
  // Closing joins the connection's owner thread, which blocks: it is done on the blocking pool.
  auto job = [conn]() mutable {
    conn->disconnect();
    conn.reset();
  };
  co_await run_blocking(app.runtime().blocking_pool(), std::move(job));
}

}  // namespace

asio::awaitable<std::expected<ProbeReading, std::string>> run_monitor_probe(ssh::SshConnection& conn,
                                                                            const std::vector<CustomMetric>& customs,
                                                                            std::uint64_t poll_timeout_secs) {
  std::string script = build_probe_script(customs);
  // Opening the channel and sending the request have no limit of their own beyond the idle
  // limit of the connection, which ends a connection that has stopped answering.
  auto opened = co_await run_on_own_strand(conn.open_session() || sleep_for(kMonitorIdleLimit));
  if (opened.index() == 1) co_return std::unexpected(std::string("open session: timed out"));
  auto& channel = std::get<0>(opened);
  if (!channel) co_return std::unexpected("open session: " + channel.error().text);
  auto started = co_await run_on_own_strand((*channel)->request_exec(script) || sleep_for(kMonitorIdleLimit));
  if (started.index() == 1) co_return std::unexpected(std::string("exec: timed out"));
  if (auto& r = std::get<0>(started); !r) co_return std::unexpected("exec: " + r.error().text);
  std::vector<std::uint8_t> out;
  out.reserve(kProbeBufferStart);
  bool overflowed = false;
  auto read = co_await read_monitor_probe_output(ssh::channel_byte_source(*channel), out,
                                                 std::chrono::seconds(poll_timeout_secs), overflowed);
  (*channel)->close();
  if (read == ssh::ReadOutcome::TimedOut) co_return std::unexpected(std::string(kProbeTimedOut));
  if (overflowed) co_return std::unexpected(output_too_large());
  std::string text = lossy_utf8_per_byte(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
  co_return parse_probe_output(text);
}

asio::awaitable<void> emit_monitor_outage(App& app, MonitorEntry& entry, const std::string& node_name,
                                          const std::string& error, std::uint32_t threshold, bool notify, bool beep) {
  std::uint32_t failures = 0;
  std::uint64_t since = 0;
  {
    auto st = co_await entry.status.lock();
    if (st->consecutive_failures < std::numeric_limits<std::uint32_t>::max()) ++st->consecutive_failures;
    if (!st->outage_since_ms) st->outage_since_ms = unix_millis_now();
    failures = st->consecutive_failures;
    since = *st->outage_since_ms;
  }
  if (failures != threshold) co_return;
  nlohmann::json payload = {{"beep", beep},           {"consecutive_failures", threshold},
                            {"last_error", error},    {"node_id", entry.node_id},
                            {"node_name", node_name}, {"notify", notify},
                            {"since_ms", since}};
  app.emit_json_noexcept("monitor-outage-" + std::to_string(entry.node_id), payload);
}

asio::awaitable<void> emit_monitor_recovered(App& app, MonitorEntry& entry, const std::string& node_name, bool notify,
                                             bool reported) {
  std::optional<std::uint64_t> since;
  std::uint64_t duration = 0;
  {
    auto st = co_await entry.status.lock();
    since = st->outage_since_ms;
    st->consecutive_failures = 0;
    st->outage_since_ms.reset();
    if (since) {
      std::uint64_t now = unix_millis_now();
      duration = now > *since ? now - *since : 0;
    }
  }
  if (!since || !reported) co_return;
  nlohmann::json payload = {{"duration_ms", duration},
                            {"node_id", entry.node_id},
                            {"node_name", node_name},
                            {"notify", notify},
                            {"since_ms", *since}};
  app.emit_json_noexcept("monitor-recovered-" + std::to_string(entry.node_id), payload);
}

asio::awaitable<void> monitor_poll_loop(std::shared_ptr<PollInputs> in) {
  App& app = *in->app;
  MonitorEntry& entry = *in->entry;
  std::shared_ptr<ssh::SshConnection> slot;
  Clock::time_point slot_used;
  Clock::duration backoff = kBackoffStart;
  std::optional<ProbeReading> previous;
  for (;;) {
    const auto cycle_start = Clock::now();
    if (in->stop.fired()) break;
    // The entry has left the registry and nobody else holds it: nothing can resume or stop it.
    if (in->entry.use_count() == 1) break;
    bool paused = false;
    {
      auto p = co_await entry.paused.lock();
      paused = *p;
    }
    if (paused) {
      const std::optional<std::string> no_error;
      co_await emit_monitor_status(app, entry, no_error);
      co_await drop_connection(app, slot);
      {
        auto st = co_await entry.status.lock();
        st->consecutive_failures = 0;
        st->outage_since_ms.reset();
      }
      if (co_await in->stop.wait_for(kPausedCheckInterval)) break;
      continue;
    }
    MonitorSettings cycle;
    {
      auto s = co_await in->settings->settings.lock();
      cycle = *s;
    }
    if (slot && (!slot->is_alive() || Clock::now() - slot_used >= kMonitorIdleLimit))
      co_await drop_connection(app, slot);
    if (!slot) {
      auto made = co_await connect_monitor_session(in->params, cycle.connect_timeout_secs, in->conn);
      if (!made) {
        const std::optional<std::string> error = made.error();
        co_await emit_monitor_outage(app, entry, in->node_name, *error, cycle.outage_threshold, cycle.notify_on_outage,
                                     cycle.beep_on_outage);
        co_await emit_monitor_status(app, entry, error);
        if (co_await in->stop.wait_for(backoff)) break;
        backoff = std::min<Clock::duration>(backoff * 2, kBackoffMax);
        continue;
      }
      slot = std::move(*made);
      slot_used = Clock::now();
      backoff = kBackoffStart;
      std::uint32_t failures = 0;
      {
        auto st = co_await entry.status.lock();
        failures = st->consecutive_failures;
      }
      co_await emit_monitor_recovered(app, entry, in->node_name, cycle.notify_on_outage,
                                      failures >= cycle.outage_threshold);
      {
        auto st = co_await entry.status.lock();
        st->connected = true;
        st->last_error.reset();
      }
      co_await send_monitor_status(app, entry);
    }
    std::vector<CustomMetric> customs;
    {
      auto l = co_await entry.custom_metrics.lock();
      customs = *l;
    }
    auto probe = co_await run_monitor_probe(*slot, customs, cycle.poll_timeout_secs);
    slot_used = Clock::now();
    if (!probe) {
      const std::optional<std::string> error = probe.error();
      std::cout << "[monitor] poll failed for node " << entry.node_id << ": " << *error << "\n" << std::flush;
      co_await drop_connection(app, slot);
      co_await emit_monitor_outage(app, entry, in->node_name, *error, cycle.outage_threshold, cycle.notify_on_outage,
                                   cycle.beep_on_outage);
      co_await emit_monitor_status(app, entry, error);
    } else {
      std::vector<std::string> enabled;
      {
        auto l = co_await entry.enabled_metrics.lock();
        enabled = *l;
      }
      MonitorSample sample = eval_custom_metric(entry.node_id, *probe, previous, enabled, customs);
      previous = std::move(*probe);
      {
        auto st = co_await entry.status.lock();
        st->last_sample_ts = sample.ts;
        st->connected = true;
        st->last_error.reset();
      }
      std::uint32_t failures = 0;
      {
        auto st = co_await entry.status.lock();
        failures = st->consecutive_failures;
      }
      co_await emit_monitor_recovered(app, entry, in->node_name, cycle.notify_on_outage,
                                      failures >= cycle.outage_threshold);
      app.emit_noexcept("monitor-sample-" + std::to_string(entry.node_id), record_json(sample));
    }
    const auto next = cycle_start + std::chrono::seconds(cycle.interval_secs);
    if (co_await in->stop.wait_for(next - Clock::now())) break;
  }
  const std::optional<std::string> no_error;
  co_await emit_monitor_status(app, entry, no_error);
  co_await drop_connection(app, slot);
}

asio::awaitable<void> monitor_start_node(App& app, MonitorMap& map, const std::shared_ptr<vault::ConnectionLock>& conn,
                                         const std::shared_ptr<MonitorSettingsState>& settings, std::int32_t node_id,
                                         const std::string& node_name, const ssh::ConnectTarget& params,
                                         const std::vector<std::string>& enabled_metrics,
                                         const std::vector<CustomMetric>& custom_metrics, bool paused) {
  std::shared_ptr<MonitorEntry> old;
  {
    auto entries = co_await map.entries.lock();
    if (auto it = entries->find(node_id); it != entries->end()) {
      old = std::move(it->second);
      entries->erase(it);
    }
  }
  if (old) {
    auto stop = co_await old->stop.lock();
    if (*stop) (*stop)->fire();
    stop->reset();
  }
  old.reset();
  auto ex = app.runtime().executor();
  auto [tx, rx] = make_stop_signal(ex);
  auto entry = std::make_shared<MonitorEntry>(ex, node_id, enabled_metrics, custom_metrics, paused, std::move(tx));
  std::shared_ptr<MonitorEntry> displaced;
  {
    auto entries = co_await map.entries.lock();
    auto& slot = (*entries)[node_id];
    displaced = std::exchange(slot, entry);
  }
  displaced.reset();
  auto in = std::make_shared<PollInputs>();
  in->app = &app;
  in->entry = std::move(entry);
  in->conn = conn;
  in->settings = settings;
  in->node_name = node_name;
  in->params = params;
  in->stop = std::move(rx);
  app.runtime().spawn(monitor_poll_loop(in));
}

}  // namespace tessaline::monitor
