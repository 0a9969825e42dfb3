// Start-up facts and the context thread, shared by the window and the test bridge. What is
// registered at start-up is the composition root's (app/compose.hpp).
#pragma once

#include <functional>

#include "lib/app.hpp"
#include "lib/version.hpp"

namespace tessaline {

inline constexpr const char* kAppIdentifier = "com.tessaline.app";
inline constexpr const char* kDefaultCloudBaseUrl = "https://cloud.tessaline.app";
inline constexpr const char* kDefaultReleaseApiBaseUrl = "https://api.github.com";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr int kContextPanicExitCode = 101;

// Runs `body` on a thread with an 8 MiB stack and waits for it. A failure to start the thread is
// fatal; an exception inside `body` writes one line to standard error and ends the process with
// exit code 101.
void run_on_context_thread(const std::function<void()>& body);

}  // namespace tessaline
