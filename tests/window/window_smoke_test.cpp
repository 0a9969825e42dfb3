// The real window under a display: the page loads from the program's own scheme and completes a
// command round trip through the script message handler; events reach the page's hook.
#include "platform/gtk/window_shell.hpp"

#include "lib/version.hpp"
#include "platform/gtk/gl_renderer.hpp"
#include "test_support/window_test_app.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace tessaline::platform {
namespace {

struct PageRun {
  std::vector<std::string> results;
};

TEST(Window, PageLoadsAndRoundTripsACommand) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (the suite runs under xvfb-run)";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto dir = std::filesystem::temp_directory_path() / ("tessaline-window-" + std::to_string(::getpid()));
  // A state file left by an earlier run with the same process id would let the last check pass
  // without this run saving anything.
  std::filesystem::remove_all(dir);
  WindowTestApp t(dir);
  App& app = t.app;

  std::vector<std::string> steps;
  // The ready callback must exist before the shell does, so it reaches the shell through this
  // pointer, which is set before run() starts the loop.
  WindowShell* shell_ptr = nullptr;
  bool timed_out = false;
  // Runs one script in the page, records its outcome and then calls next, so the nested calls
  // below run strictly in order. next is captured by copy because step has returned by the time
  // the page answers.
  auto step = [&](const std::string& body, std::function<void()> next) {
    shell_ptr->call_page_function(body, [&, next](std::expected<std::string, std::string> r) {
      // A failed script still adds an entry and the chain goes on, so the index of each result
      // stays fixed.
      steps.push_back(r ? *r : "ERROR: " + r.error());
      next();
    });
  };
  WindowShellOptions opts{
      dir, [&] {
        step(
            "return await window.webkit.messageHandlers.ipc.postMessage("
            "JSON.stringify({cmd: 'app_info', args: {}}));",
            [&] {
              step(
                  "return await window.webkit.messageHandlers.ipc.postMessage("
                  "JSON.stringify({cmd: 'plugin:window|set_position', args: {}}));",
                  [&] {
                    // Wait until the interface has mounted and shows the version it asked for.
                    step(
                        "for (let i = 0; i < 100; i++) {"
                        "  const el = document.querySelector('[data-testid=app-version]');"
                        "  if (el && el.textContent.includes('" TESSALINE_VERSION "')) return el.textContent;"
                        "  await new Promise(r => setTimeout(r, 100)); }"
                        "return 'missing';",
                        [&] {
                          // The double negation turns a context or null into a plain boolean,
                          // which arrives as the text true or false.
                          step("return !!document.createElement('canvas').getContext('webgl2');", [&] {
                            app.emit("window-test-event", R"({"n":1})");
                            step("return typeof window.__TESSALINE_EVENTS__;", [&] {
                              step(
                                  "location.href = 'https://example.org/';"
                                  "await new Promise(r => setTimeout(r, 500)); return location.href;",
                                  [&] { shell_ptr->quit(); });
                            });
                          });
                        });
                  });
            });
      }};
  WindowShell shell(app, t.ctx, t.pump, command_table(), opts);
  shell_ptr = &shell;
  // If a step never answers, this ends the loop after 60 seconds, and the flag tells that ending
  // from a normal quit.
  g_timeout_add_seconds(
      60,
      +[](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  shell.run();
  ASSERT_FALSE(timed_out) << "steps done: " << steps.size();
  // This must stop the test on a mismatch, since the checks below index up to steps[5].
  ASSERT_EQ(steps.size(), 6u);
  // The reply is JSON inside JSON: the outer parse unwraps the string the script returned, the
  // inner one reads the command's own answer. An "ERROR: " entry is not JSON and makes the parse
  // throw.
  auto first = nlohmann::json::parse(nlohmann::json::parse(steps[0]).get<std::string>());
  EXPECT_EQ(first["ok"]["version"], TESSALINE_VERSION);
  auto refused = nlohmann::json::parse(nlohmann::json::parse(steps[1]).get<std::string>());
  EXPECT_EQ(refused["err"], "Command plugin:window|set_position not allowed by ACL");
  EXPECT_NE(steps[2].find(TESSALINE_VERSION), std::string::npos) << steps[2];
  // Under a software rasterizer (as under Xvfb) the page is offered no WebGL.
  const auto gl = default_gl_renderer();
  // With a GPU renderer, or when no renderer name is available, the WebGL answer is left
  // unchecked.
  if (gl && is_software_gl_renderer(*gl)) {
    EXPECT_EQ(steps[3], "false") << *gl;
  }
  EXPECT_EQ(steps[4], "\"function\"");
  // The last step tried to leave for another site and waited half a second; the address must still
  // be the program's own. The leading quote is there because results arrive as JSON text.
  EXPECT_TRUE(steps[5].starts_with("\"tessaline://localhost/")) << steps[5];
  // Closing the window saved its state.
  EXPECT_TRUE(std::filesystem::exists(dir / ".window-state.json"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessaline::platform
