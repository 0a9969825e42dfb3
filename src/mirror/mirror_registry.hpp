// Running mirrors: the registry entry of each, its live record and the operations that publish,
// run and stop them. Lock order: the map before a record; nothing locks the map while it holds a
// record, and a stop releases the map before it waits for the mirror's task.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app.hpp"
#include "lib/channels.hpp"
#include "mirror/mirror.hpp"
#include "mirror/mirror_records.hpp"
#include "ssh_manager/ssh_connection.hpp"

namespace tessaline::mirror {

using MirrorStatus = std::shared_ptr<AsyncLocked<MirrorInfo>>;

// The stop signal carries nothing: the stop closes the channel, so a worker sees it on every wait
// from then on, and a sender dropped unsent reads the same.
using MirrorStopSender = OneShotSender<bool>;
using MirrorStopReceiver = OneShotReceiver<bool>;

struct ActiveMirror {
  MirrorStatus status;
  std::optional<MirrorStopSender> stop_tx;    // taken out by the first stop
  std::optional<OneShotReceiver<bool>> task;  // closes when the mirror's task has ended; taken out by the first stop
};

// Milliseconds since the Unix epoch, 0 when the clock reads earlier.
std::uint64_t mirror_now_ms();

// "mir-{ms}-{n}" with the next number of the process-wide sequence.
std::string next_mirror_id();

void emit_mirror_update(App& app, const MirrorInfo& info);
void emit_mirror_log(App& app, std::string_view session_id, std::string_view mirror_id, std::string_view level,
                     std::string_view event, std::optional<std::string> path, std::optional<std::string> message);
// Sets the state (and the error, when one is given; a missing one keeps the recorded one) and
// sends the record.
asio::awaitable<void> mirror_set_state(App& app, MirrorStatus status, std::string state,
                                       std::optional<std::string> error);

// What a mirror's task keeps for its whole life.
struct MirrorTaskInputs {
  App* app = nullptr;
  std::string session_id;
  std::string mirror_id;
  MirrorSpec spec;
  std::shared_ptr<ssh::SshConnection> conn;
  MirrorStatus status;
  std::shared_ptr<MirrorMap> mirrors;
  MirrorStopReceiver stop;
  OneShotSender<bool> finished;  // dropped when the task has ended
};

// Runs the worker to its end, sets the final state with its log line and removes the entry.
asio::awaitable<void> run_mirror_task(MirrorTaskInputs in);

// Fires the mirror's stop and waits until its task has ended; "no mirror {id}" when it is not
// registered.
asio::awaitable<std::expected<void, std::string>> stop_mirror_entry(MirrorMap& mirrors, std::string id);

// Stops, one after another, every mirror whose session id is exactly `session_id`.
asio::awaitable<void> stop_session_mirrors(MirrorMap& mirrors, std::string session_id);

}  // namespace tessaline::mirror
