// Start-up steps shared by the window and the test bridge.
#pragma once

#include "lib/app.hpp"

#include <functional>

namespace tessaline {

inline constexpr const char* kAppVersion = "0.3.8";
inline constexpr const char* kAppIdentifier = "com.tessaline.app";
inline constexpr const char* kDefaultCloudBaseUrl = "https://cloud.tessaline.app";
inline constexpr const char* kDefaultReleaseApiBaseUrl = "https://api.github.com";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr int kContextPanicExitCode = 101;

// Registers the six managed states, in order: DbState, SshState, DockerStreams, the monitor map,
// the mirror map and the monitor settings with their defaults; then points the connection layer at
// the open profile in DbState.
void register_managed_states(App& app);

// The setup step: builds the cloud client state and registers it (a second registration is
// ignored). Runs once, on the main thread, when the event loop is ready.
void run_setup_step(App& app);

// Runs `body` on a thread with an 8 MiB stack and waits for it. A failure to start the thread is
// fatal; an exception inside `body` writes one line to standard error and ends the process with
// exit code 101.
void run_on_context_thread(const std::function<void()>& body);

}  // namespace tessaline
