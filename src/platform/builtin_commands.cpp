#include "platform/builtin_commands.hpp"

#include "lib/startup.hpp"
#include "platform/permissions.hpp"

namespace tessaline::platform {

namespace {

Json size_json(Size s) { return Json{{"height", s.height}, {"width", s.width}}; }

bool opener_scope_admits(const std::string& url) {
  std::string lower;
  for (char c : url.substr(0, 8)) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  return lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:") ||
         lower.starts_with("tel:");
}

}  // namespace

CommandResult handle_builtin_command(App& app, WindowControl& w, std::string_view window_label, const std::string& name,
                                     const Args& args) {
  if (auto ok = check_builtin_command(name, window_label); !ok) return fail(ok.error());
  std::string_view cmd = std::string_view(name).substr(std::string_view("plugin:").size());

  if (cmd == "window|minimize") return w.minimize(), ok_null();
  if (cmd == "window|maximize") return w.maximize(), ok_null();
  if (cmd == "window|unmaximize") return w.unmaximize(), ok_null();
  if (cmd == "window|toggle_maximize" || cmd == "window|internal_toggle_maximize") {
    if (w.is_maximized())
      w.unmaximize();
    else
      w.maximize();
    return ok_null();
  }
  if (cmd == "window|is_maximized") return ok_json(w.is_maximized());
  if (cmd == "window|is_minimized") return ok_json(w.is_minimized());
  if (cmd == "window|is_fullscreen") return ok_json(w.is_fullscreen());
  if (cmd == "window|is_focused") return ok_json(w.is_focused());
  if (cmd == "window|is_visible") return ok_json(w.is_visible());
  if (cmd == "window|is_decorated") return ok_json(false);
  if (cmd == "window|is_resizable" || cmd == "window|is_maximizable" || cmd == "window|is_minimizable" ||
      cmd == "window|is_closable" || cmd == "window|is_enabled")
    return ok_json(true);
  if (cmd == "window|is_always_on_top") return ok_json(false);
  if (cmd == "window|close") return w.request_close(), ok_null();
  if (cmd == "window|destroy") return w.destroy(), ok_null();
  if (cmd == "window|start_dragging") return w.start_dragging(), ok_null();
  if (cmd == "window|start_resize_dragging") {
    auto dir = args.get<std::string>("value");
    if (!dir) return fail(dir.error());
    w.start_resize_dragging(*dir);
    return ok_null();
  }
  if (cmd == "window|set_size") {
    auto width = args.get<double>("width");
    if (!width) return fail(width.error());
    auto height = args.get<double>("height");
    if (!height) return fail(height.error());
    w.set_size(*width, *height);
    return ok_null();
  }
  if (cmd == "window|set_title") {
    auto t = args.get<std::string>("value");
    if (!t) return fail(t.error());
    w.set_title(*t);
    return ok_null();
  }
  if (cmd == "window|title") return ok_json(w.title());
  if (cmd == "window|inner_size") return ok_json(size_json(w.inner_size()));
  if (cmd == "window|outer_size") return ok_json(size_json(w.outer_size()));
  if (cmd == "window|scale_factor") return ok_json(w.scale_factor());
  if (cmd == "event|listen" || cmd == "event|unlisten") {
    auto ev = args.get<std::string>("event");
    if (!ev) return fail(ev.error());
    if (*ev == kCloseRequestedEvent) w.set_close_listener(cmd == "event|listen");
    return ok_null();
  }
  if (cmd == "app|name") return ok_json("Tessaline");
  if (cmd == "app|version") return ok_json(kAppVersion);
  if (cmd == "app|identifier") return ok_json(kAppIdentifier);
  if (cmd == "opener|open_url") {
    auto url = args.get<std::string>("url");
    if (!url) return fail(url.error());
    if (!opener_scope_admits(*url)) return fail("Not allowed to open url " + *url);
    auto r = app.platform().open_url(*url);
    if (!r) return fail(r.error());
    return ok_null();
  }
  return fail(command_not_found(name));
}

}  // namespace tessaline::platform
