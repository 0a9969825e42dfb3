/*
 * Decides whether a built-in command may run by looking up its full name in a fixed list. A table
 * of groups with short command names is flattened on first use into sorted full names, and each
 * check is a binary search over them. Both lists are function-local statics, built once even when
 * threads race to the first call, and not changed afterwards, so references to them stay valid. A
 * command without an entry in the table is refused.
 */
#include "platform/permissions.hpp"

#include <algorithm>

namespace tessaline::platform {

namespace {

// Holds bare pointers, which is enough because the table is filled from string literals that live
// as long as the program.
struct Group {
  const char* name;
  std::vector<const char*> commands;
};

// Every grant applies to the local page of every window ("*"), with no scope.
const std::vector<Group>& groups() {
  // The table keeps its packed rows: one command a line would make it six times as long.
  // clang-format off
  static const std::vector<Group> g = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"opener", {"open_url"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window-state", {"filename", "restore_state", "save_window_state"}},
      {"window",
       {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "destroy",
        "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
        "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
        "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_size",
        "set_title", "start_dragging", "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize"}},
  };
  // clang-format on
  return g;
}

// The star counts only as the whole pattern: "*" matches any label, while "main*" would match just
// a window labelled "main*".
bool window_pattern_matches(std::string_view pattern, std::string_view label) {
  return pattern == "*" || pattern == label;
}

}  // namespace

const std::vector<std::string>& allowed_builtin_commands() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    for (const auto& g : groups())
      for (const char* c : g.commands) out.push_back(std::string("plugin:") + g.name + "|" + c);
    // The binary search in check_builtin_command depends on this order, so rows may stand in any
    // order in the table. The order is by character of the full name:
    // "plugin:window-state|filename" comes before "plugin:window|close", because '-' sorts before
    // '|'.
    std::sort(out.begin(), out.end());
    return out;
  }();
  return list;
}

// The name must match exactly, prefix and case included: "plugin:event|listen" is found,
// "event|listen" is not.
std::expected<void, std::string> check_builtin_command(std::string_view name, std::string_view window_label) {
  const auto& list = allowed_builtin_commands();
  bool listed = std::binary_search(list.begin(), list.end(), name);
  if (listed && window_pattern_matches("*", window_label)) return {};
  return std::unexpected("Command " + std::string(name) + " not allowed by ACL");
}

}  // namespace tessaline::platform
