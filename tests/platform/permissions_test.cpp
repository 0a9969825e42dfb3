#include "platform/builtin_commands.hpp"
#include "platform/permissions.hpp"

#include "test_support/test_app.hpp"

#include <gtest/gtest.h>

namespace tessaline::platform {
namespace {

TEST(Permissions, AllowListHasTheResolvedCommands) {
  const auto& list = allowed_builtin_commands();
  EXPECT_EQ(list.size(), 106u);
  std::map<std::string, int> per_group;
  for (const auto& n : list) per_group[n.substr(7, n.find('|') - 7)]++;
  EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 8},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"opener", 1},
                                                    {"path", 8},
                                                    {"resources", 1},
                                                    {"tray", 12},
                                                    {"webview", 4},
                                                    {"window", 38},
                                                    {"window-state", 3}}));
}

TEST(Permissions, AllowedAndRefusedTable) {
  struct Case {
    const char* name;
    bool allowed;
  };
  for (const auto& c : std::vector<Case>{{"plugin:window|start_dragging", true},
                                         {"plugin:window|toggle_maximize", true},
                                         {"plugin:window|set_size", true},
                                         {"plugin:window|close", true},
                                         {"plugin:window|destroy", true},
                                         {"plugin:window-state|save_window_state", true},
                                         {"plugin:opener|open_url", true},
                                         {"plugin:window|set_position", false},
                                         {"plugin:window|set_focus", false},
                                         {"plugin:window|set_min_size", false},
                                         {"plugin:window|set_always_on_top", false},
                                         {"plugin:window|hide", false},
                                         {"plugin:window|show", false},
                                         {"plugin:webview|create_webview_window", false},
                                         {"plugin:opener|reveal_item_in_dir", false},
                                         {"plugin:fs|read_file", false},
                                         {"plugin:shell|execute", false},
                                         {"plugin:Window|close", false}}) {
    auto r = check_builtin_command(c.name, "main");
    EXPECT_EQ(r.has_value(), c.allowed) << c.name;
    if (!c.allowed) {
      EXPECT_EQ(r.error(), std::string("Command ") + c.name + " not allowed by ACL");
    }
  }
}

class FakeWindow final : public WindowControl {
 public:
  void minimize() override { ops.push_back("minimize"); }
  void maximize() override { max = true; }
  void unmaximize() override { max = false; }
  bool is_maximized() override { return max; }
  bool is_minimized() override { return false; }
  bool is_fullscreen() override { return false; }
  bool is_focused() override { return true; }
  bool is_visible() override { return true; }
  void request_close() override { ops.push_back("close"); }
  void destroy() override { ops.push_back("destroy"); }
  void start_dragging() override { ops.push_back("drag"); }
  void start_resize_dragging(const std::string&) override {}
  void set_size(double w, double h) override { ops.push_back("size " + std::to_string(int(w)) + "x" + std::to_string(int(h))); }
  void set_title(const std::string&) override {}
  std::string title() override { return "Tessaline"; }
  Size inner_size() override { return {2160, 1440}; }
  Size outer_size() override { return {2160, 1440}; }
  double scale_factor() override { return 2; }
  void set_close_listener(bool) override {}
  bool max = false;
  std::vector<std::string> ops;
};

TEST(BuiltinCommands, WindowOperationsRunAndRefusalsDoNothing) {
  test::TestApp t;
  FakeWindow w;
  auto call = [&](const std::string& n, Json a = Json::object()) {
    return handle_builtin_command(t.app, w, "main", n, Args(n, std::move(a)));
  };
  EXPECT_EQ(*call("plugin:window|toggle_maximize"), "null");
  EXPECT_EQ(*call("plugin:window|is_maximized"), "true");
  EXPECT_EQ(*call("plugin:window|inner_size"), R"({"height":1440.0,"width":2160.0})");
  EXPECT_EQ(*call("plugin:window|scale_factor"), "2.0");
  EXPECT_EQ(*call("plugin:window|set_size", Json{{"width", 900}, {"height", 700}}), "null");
  EXPECT_EQ(call("plugin:window|set_position", Json{{"x", 1}}).error(),
            "Command plugin:window|set_position not allowed by ACL");
  EXPECT_EQ(*call("plugin:window|minimize"), "null");
  EXPECT_EQ(w.ops, (std::vector<std::string>{"size 900x700", "minimize"}));
  // The opener hands out only the link schemes of the page's link hook.
  EXPECT_FALSE(call("plugin:opener|open_url", Json{{"url", "file:///etc/passwd"}}).has_value());
  EXPECT_TRUE(call("plugin:opener|open_url", Json{{"url", "https://example.org/"}}).has_value());
  EXPECT_EQ(t.platform.opened, (std::vector<std::string>{"https://example.org/"}));
}

}  // namespace
}  // namespace tessaline::platform
