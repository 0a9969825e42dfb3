// What a host gives the program's one start-up (start_app in app/compose.hpp): where the page's
// events go, the desktop services, the data folder and outside addresses, and a main loop. The
// window and the test bridge are the two hosts; the start-up itself is the same for both.
#pragma once

#include <filesystem>
#include <functional>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "platform/app_description.hpp"

namespace tessaline::platform {

class AppHost {
 public:
  virtual ~AppHost() = default;

  virtual EventSink& events() = 0;
  virtual PlatformServices& services() = 0;
  virtual std::filesystem::path data_dir() = 0;
  virtual Endpoints endpoints() = 0;
  // Once the App is composed and the context built: the host builds what serves the page (the
  // window, the bridge's server). The three outlive the host's main loop.
  virtual void open(App& app, const CommandTable& commands, const AppContext& context) = 0;
  // Runs `step` once on the main thread when the main loop is ready.
  virtual void post_to_main_loop(std::function<void()> step) = 0;
  // Runs the main loop until the program ends.
  virtual void run() = 0;
};

}  // namespace tessaline::platform
