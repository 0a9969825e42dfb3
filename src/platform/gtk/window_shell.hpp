// The window shell on GTK 3 and WebKitGTK: one frameless window whose web view shows the
// built-in page from the program's own scheme, talks to the dispatcher through a script message
// handler and hears events through a batched pump.
#pragma once

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "platform/app_description.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tessaline::platform {

// Events from runtime threads wait here and reach the page in batches on the main thread.
class GtkEventPump final : public EventSink {
 public:
  GtkEventPump();
  ~GtkEventPump() override;
  void emit(std::string_view name, std::string payload_json) override;
  void attach(void* web_view);  // WebKitWebView*
  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Dialogs and the opener; dialogs are shown on the main thread while the caller waits.
class GtkPlatform final : public PlatformServices {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
  std::expected<void, std::string> reveal_path(const std::filesystem::path& path) override;
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override;
  std::optional<std::filesystem::path> pick_open_file(const std::string& title,
                                                      const std::vector<FileFilter>& filters) override;
  std::optional<std::filesystem::path> pick_save_file(const std::string& title, const std::vector<FileFilter>& filters,
                                                      const std::string& suggested_name) override;
};

struct WindowShellOptions {
  std::filesystem::path data_dir;      // window state and the web view's storage
  std::function<void()> on_page_ready;  // called once the entry page has loaded
};

class WindowShell {
 public:
  WindowShell(App& app, const AppContext& ctx, GtkEventPump& pump, const CommandTable& commands,
              WindowShellOptions options);
  ~WindowShell();
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  // Runs the event loop until the window has closed.
  void run();
  void quit();
  // Runs `body` as an async function in the page; the callback gets its result as JSON text.
  void call_page_function(const std::string& body, std::function<void(std::expected<std::string, std::string>)> cb);
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// How the program composes itself, handed in by its composition root: `build` registers the
// states and hooks of the window's App and gives the command table; `setup` runs once on the main
// thread when the event loop is ready.
struct AppComposition {
  std::function<const CommandTable&(App&)> build;
  std::function<void(App&)> setup;
};

// The program's start-up with the window: composes the App, builds the context on its own thread,
// runs the window until it closes. Returns the process exit code.
int run_window_app(const AppComposition& compose);

}  // namespace tessaline::platform
