// The program's start-up with the window.
#pragma once

namespace tessaline::platform {

// Registers the states, builds the context on its own thread, runs the window until it closes.
// Returns the process exit code.
int run_window_app();

}  // namespace tessaline::platform
