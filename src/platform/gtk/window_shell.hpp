// The window shell on GTK 3 and WebKitGTK: one frameless window whose web view shows the
// built-in page from the program's own scheme, talks to the dispatcher through a script message
// handler and hears events through a batched pump.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "platform/app_description.hpp"
#include "platform/gtk/event_pump.hpp"

namespace tessaline::platform {

struct WindowShellOptions {
  std::filesystem::path data_dir;       // window state and the web view's storage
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

}  // namespace tessaline::platform
