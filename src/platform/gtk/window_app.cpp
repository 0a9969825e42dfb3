#include "platform/gtk/window_app.hpp"

#include "lib/startup.hpp"
#include "platform/gtk/event_pump.hpp"
#include "platform/gtk/gtk_platform.hpp"
#include "platform/gtk/window_shell.hpp"
#include "platform/user_folders.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace tessaline::platform {

int run_window_app(const AppComposition& compose) {
  gtk_init(nullptr, nullptr);
  Runtime runtime;
  GtkEventPump pump;
  GtkPlatform platform;
  auto data_dir = default_data_dir();
  App app(runtime, pump, platform, data_dir, Endpoints{kDefaultCloudBaseUrl, kDefaultReleaseApiBaseUrl});
  const CommandTable& commands = compose.build(app);
  AppContext ctx;
  run_on_context_thread([&] { ctx = create_app_context(); });
  WindowShell shell(app, ctx, pump, commands, WindowShellOptions{data_dir, {}});
  struct SetupStep {
    const AppComposition* compose;
    App* app;
  } setup{&compose, &app};
  g_idle_add(
      +[](gpointer p) -> gboolean {
        auto* step = static_cast<SetupStep*>(p);
        step->compose->setup(*step->app);
        return G_SOURCE_REMOVE;
      },
      &setup);
  shell.run();
  // Nothing is torn down: sessions, tunnels and tasks end with the process.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace tessaline::platform
