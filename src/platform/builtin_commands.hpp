// The shell's own built-in commands ("plugin:group|command"): the permission check and the
// window, app and opener operations the page uses. Each shell supplies its WindowControl.
#pragma once

#include "lib/app.hpp"
#include "lib/dispatch.hpp"

namespace tessaline::platform {

struct Size {
  double width = 0;
  double height = 0;
};

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void minimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual bool is_maximized() = 0;
  virtual bool is_minimized() = 0;
  virtual bool is_fullscreen() = 0;
  virtual bool is_focused() = 0;
  virtual bool is_visible() = 0;
  virtual void request_close() = 0;  // raises the close request; the page may hold it
  virtual void destroy() = 0;
  virtual void start_dragging() = 0;
  virtual void start_resize_dragging(const std::string& direction) = 0;
  virtual void set_size(double logical_width, double logical_height) = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual std::string title() = 0;
  virtual Size inner_size() = 0;  // physical pixels
  virtual Size outer_size() = 0;  // physical pixels
  virtual double scale_factor() = 0;
  virtual void set_close_listener(bool listening) = 0;
};

// Checks the permission set, then runs the command. Allowed commands that this shell does not
// carry answer "Command {} not found".
CommandResult handle_builtin_command(App& app, WindowControl& window, std::string_view window_label,
                                     const std::string& name, const Args& args);

// The event the shell raises when the window is asked to close.
inline constexpr const char* kCloseRequestedEvent = "window-close-requested";
// The event the shell raises after the window was resized (payload: inner size in physical px).
inline constexpr const char* kResizedEvent = "window-resized";

}  // namespace tessaline::platform
