// The app behind a real window in the window tests: runtime, event pump, stand-in platform
// services and the app context, built as the program builds them, with no endpoint reachable.
#pragma once

#include <filesystem>

#include "compose.hpp"
#include "lib/startup.hpp"
#include "platform/gtk/event_pump.hpp"
#include "test_support/test_app.hpp"

namespace tessaline::platform {

struct WindowTestApp {
  explicit WindowTestApp(const std::filesystem::path& dir)
      : app(runtime, pump, services, dir, Endpoints{"http://127.0.0.1:9", "http://127.0.0.1:9"}) {
    build_app(app);
    run_on_context_thread([&] { ctx = create_app_context(); });
  }

  Runtime runtime;
  GtkEventPump pump;
  test::StubPlatform services;
  App app;
  AppContext ctx;
};

}  // namespace tessaline::platform
