// The program's start-up with the window.
#pragma once

#include <functional>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"

namespace tessaline::platform {

// How the program composes itself, handed in by its composition root: `build` registers the
// states and hooks of the window's App and gives the command table; `setup` runs once on the main
// thread when the event loop is ready.
struct AppComposition {
  std::function<const CommandTable&(App&)> build;
  std::function<void(App&)> setup;
};

// Composes the App, builds the context on its own thread, runs the window until it closes.
// Returns the process exit code.
int run_window_app(const AppComposition& compose);

}  // namespace tessaline::platform
