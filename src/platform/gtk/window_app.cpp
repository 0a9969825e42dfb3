/*
 * Hosts the program on GTK: owns the event pump, the desktop services and the window shell, and
 * hands them to the start-up through AppHost. The shell exists only after open(), so run() must
 * come later.
 */
#include "platform/gtk/window_app.hpp"

#include <gtk/gtk.h>

#include <optional>

#include "lib/startup.hpp"
#include "platform/gtk/event_pump.hpp"
#include "platform/gtk/gtk_platform.hpp"
#include "platform/gtk/window_shell.hpp"
#include "platform/user_folders.hpp"

namespace tessaline::platform {

namespace {

class WindowHost final : public AppHost {
 public:
  EventSink& events() override { return pump_; }
  PlatformServices& services() override { return platform_; }
  std::filesystem::path data_dir() override { return data_dir_; }
  Endpoints endpoints() override { return Endpoints{kDefaultCloudBaseUrl, kDefaultReleaseApiBaseUrl}; }

  void open(App& app, const CommandTable& commands, const AppContext& context) override {
    shell_.emplace(app, context, pump_, commands, WindowShellOptions{data_dir_, {}});
  }

  void post_to_main_loop(std::function<void()> step) override {
    // GLib carries only a raw pointer, so the step moves to the heap; the callback takes it back,
    // runs it once and frees it.
    g_idle_add(
        +[](gpointer p) -> gboolean {
          std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(p));
          (*owned)();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(step)));
  }

  void run() override { shell_->run(); }

 private:
  // Members are destroyed in reverse order, so the shell goes before the pump it refers to.
  GtkEventPump pump_;
  GtkPlatform platform_;
  std::filesystem::path data_dir_ = default_data_dir();
  std::optional<WindowShell> shell_;
};

}  // namespace

std::unique_ptr<AppHost> make_window_host() {
  // GTK is initialized before the host's members are constructed.
  gtk_init(nullptr, nullptr);
  return std::make_unique<WindowHost>();
}

}  // namespace tessaline::platform
