// The text caret of the real window under a display: once nobody has used the window for the
// desktop's quiet time it stops blinking and stays drawn, whatever phase its blink was in; a key
// brings the desktop's own blink back and still types at the caret; a desktop that turns blinking
// off gets the same steady caret. The caret is read from the window's own pixels, so the window
// must keep the focus and stay uncovered: the suite gives window tests the display one at a time.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/gtk/window_shell.hpp"
#include "test_support/test_app.hpp"
#include "test_support/window_test_app.hpp"

namespace tessaline::platform {
namespace {

constexpr gint kQuietSecs = 2;  // the desktop's quiet time in this test
// The desktop's blink time; not GTK's built-in 1200, so that giving back the desktop's own shows.
constexpr gint kDesktopBlinkMs = 1000;
// Bounds on waits for the window to catch up on a busy machine; not measurements.
constexpr guint kCatchUpMs = 10000;
// How long a resting caret is watched: over two of the desktop's blink cycles.
constexpr int kSteadyShots = 10;
constexpr guint kSteadyShotMs = 250;

// Runs the main loop for `ms`.
void wait_ms(guint ms) {
  bool done = false;
  g_timeout_add(
      ms,
      +[](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

// Runs the main loop until `done` holds, for at most `ms`; says whether it held.
bool wait_until(const std::function<bool()>& done, guint ms) {
  for (guint t = 0; t < ms; t += 20) {
    if (done()) return true;
    wait_ms(20);
  }
  return done();
}

gint blink_time() {
  gint v = 0;
  g_object_get(gtk_settings_get_default(), "gtk-cursor-blink-time", &v, nullptr);
  return v;
}

struct Field {
  int x = 0, y = 0, width = 0, height = 0;
};

class CaretWindow {
 public:
  explicit CaretWindow(std::function<void(CaretWindow&)> body) {
    dir_ = std::filesystem::temp_directory_path() / ("tessaline-caret-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    {
      // A profile, so the first screen asks for its password in a focused field.
      test::TestApp setup(dir_);
      setup.call("create_profile", {{"name", "caret"}, {"password", "caret-password-1"}});
      setup.call("close_profile", nlohmann::json::object());
    }
    WindowTestApp t(dir_);
    WindowShellOptions opts{dir_, [&] {
                              GList* windows = gtk_window_list_toplevels();
                              for (GList* l = windows; l; l = l->next) {
                                GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
                                if (child && WEBKIT_IS_WEB_VIEW(child)) window_ = GTK_WIDGET(l->data), view_ = child;
                              }
                              g_list_free(windows);
                              g_signal_connect(window_, "focus-out-event", G_CALLBACK(&CaretWindow::on_focus_out),
                                               this);
                              body(*this);
                              g_signal_handlers_disconnect_by_data(window_, this);
                              shell_->quit();
                            }};
    WindowShell shell(t.app, t.ctx, t.pump, command_table(), opts);
    shell_ = &shell;
    shell.run();
    t.runtime.stop();
  }
  ~CaretWindow() { std::filesystem::remove_all(dir_); }

  std::string page(const std::string& body) {
    std::optional<std::string> out;
    shell_->call_page_function(
        body, [&](std::expected<std::string, std::string> r) { out = r ? *r : "ERROR: " + r.error(); });
    while (!out) g_main_context_iteration(nullptr, TRUE);
    return *out;
  }

  // The focused text field, in the window's pixels.
  std::optional<Field> focused_field() {
    auto r = page(
        "for (let i = 0; i < 150; i++) {"
        "  const el = document.activeElement;"
        "  if (el && el.tagName === 'INPUT') { const b = el.getBoundingClientRect();"
        "    return JSON.stringify({x: b.x, y: b.y, w: b.width, h: b.height}); }"
        "  await new Promise(r => setTimeout(r, 100)); }"
        "return 'none';");
    auto text = nlohmann::json::parse(r).get<std::string>();
    if (text == "none") return std::nullopt;
    auto b = nlohmann::json::parse(text);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(view_, window_, 0, 0, &x, &y);
    return Field{x + static_cast<int>(b["x"].get<double>()), y + static_cast<int>(b["y"].get<double>()),
                 static_cast<int>(b["w"].get<double>()), static_cast<int>(b["h"].get<double>())};
  }

  // Whether the field shows the caret: the test paints it in a colour nothing else on the page has.
  bool caret_drawn(const Field& f) {
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(gtk_widget_get_window(window_), f.x, f.y, f.width, f.height);
    if (!pb) return false;
    const int stride = gdk_pixbuf_get_rowstride(pb), channels = gdk_pixbuf_get_n_channels(pb);
    const guchar* p = gdk_pixbuf_get_pixels(pb);
    bool found = false;
    for (int y = 0; y < gdk_pixbuf_get_height(pb) && !found; ++y)
      for (int x = 0; x < gdk_pixbuf_get_width(pb) && !found; ++x) {
        const guchar* px = p + y * stride + x * channels;
        found = px[0] > 200 && px[1] < 60 && px[2] > 200;
      }
    g_object_unref(pb);
    return found;
  }

  void paint_caret_magenta() { page("document.activeElement.style.caretColor = 'rgb(255, 0, 255)';"); }

  // Returns once the page has drawn a frame after everything already sent to it has run: scripts
  // reach the page in the order they are sent, and frame callbacks run in the order asked for.
  void frame_after_sent() { page("for (let i = 0; i < 3; i++) await new Promise(r => requestAnimationFrame(r));"); }

  // Shots of the field, `every` ms apart; how many show the caret.
  int drawn_in(const Field& f, int shots, guint every) {
    int drawn = 0;
    for (int shot = 0; shot < shots; ++shot) {
      if (shot) wait_ms(every);
      drawn += caret_drawn(f);
    }
    return drawn;
  }

  // A key as the desktop would deliver it to the focused web view.
  void key(guint keyval) {
    GdkWindow* w = gtk_widget_get_window(view_);
    GdkDisplay* display = gdk_window_get_display(w);
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* ev = gdk_event_new(type);
      ev->key.window = GDK_WINDOW(g_object_ref(w));
      ev->key.send_event = TRUE;
      ev->key.time = GDK_CURRENT_TIME;
      ev->key.keyval = keyval;
      ev->key.hardware_keycode = n ? static_cast<guint16>(keys[0].keycode) : 0;
      ev->key.group = n ? static_cast<guint8>(keys[0].group) : 0;
      gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
      gtk_main_do_event(ev);
      gdk_event_free(ev);
    }
    g_free(keys);
  }

  // Times another window took the focus from this one (it then draws no caret, and may cover it).
  int focus_losses() const { return focus_losses_; }

 private:
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    ++static_cast<CaretWindow*>(self)->focus_losses_;
    return FALSE;
  }

  std::filesystem::path dir_;
  WindowShell* shell_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  int focus_losses_ = 0;
};

// The desktop's settings come from a settings file of the user's, as GTK reads them when no
// settings daemon runs; `blink` is the desktop's "gtk-cursor-blink". GTK reads that file once per
// process, so a second desktop in the same process is refused (the suite runs each test alone).
std::optional<std::string> init_display(bool blink) {
  static std::optional<bool> desktop;
  if (!std::getenv("DISPLAY")) return "no display (the suite runs under xvfb-run)";
  if (desktop) {
    if (*desktop != blink) return "GTK read another desktop's settings in this process: run this test on its own";
    return std::nullopt;
  }
  const auto config = std::filesystem::temp_directory_path() / ("tessaline-caret-config-" + std::to_string(::getpid()));
  std::filesystem::create_directories(config / "gtk-3.0");
  std::ofstream(config / "gtk-3.0" / "settings.ini")
      << "[Settings]\ngtk-cursor-blink=" << (blink ? "true" : "false") << "\ngtk-cursor-blink-time=" << kDesktopBlinkMs
      << "\ngtk-cursor-blink-timeout=" << kQuietSecs << "\n";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const bool ok = gtk_init_check(nullptr, nullptr);
  if (ok) (void)gtk_settings_get_default();  // reads the file now
  std::filesystem::remove_all(config);
  if (!ok) return "the display refused GTK";
  desktop = blink;
  return std::nullopt;
}

TEST(CaretRest, TheCaretRestsDrawnAfterTheQuietTimeAndBlinksAgainOnAKey) {
  if (auto skip = init_display(true)) GTEST_SKIP() << *skip;
  constexpr int kRounds = 10;
  int drawn_at_rest = 0, blinked_after_key = 0, focus_losses = 0;
  std::vector<std::string> notes;
  std::string typed_after_rest, focused_after;
  CaretWindow([&](CaretWindow& w) {
    auto field = w.focused_field();
    ASSERT_TRUE(field) << "no focused field on the first screen";
    w.paint_caret_magenta();
    for (int round = 0; round < kRounds; ++round) {
      // Typing restarts the blink; a key that moves nothing later leaves its phase anywhere when
      // the rest comes.
      w.key(GDK_KEY_a);
      wait_ms(200);
      w.key(GDK_KEY_BackSpace);
      EXPECT_EQ(blink_time(), kDesktopBlinkMs) << "round " << round << ": the desktop's blink time is back";
      bool blinked = false;
      const guint shift_after_ms = 100 + 130 * static_cast<guint>(round);
      for (guint t = 0; t < shift_after_ms; t += 50) {
        wait_ms(50);
        blinked = blinked || !w.caret_drawn(*field);
      }
      w.key(GDK_KEY_Shift_L);
      for (int t = 0; t < kQuietSecs * 1000 - 300; t += 100) {
        wait_ms(100);
        blinked = blinked || !w.caret_drawn(*field);
      }
      blinked_after_key += blinked;
      // The rest begins when the window takes the long blink time; its caret is given back a frame
      // later, and drawn after that.
      const bool rested = wait_until([] { return blink_time() != kDesktopBlinkMs; }, kCatchUpMs);
      w.frame_after_sent();
      const bool shown = wait_until([&] { return w.caret_drawn(*field); }, kCatchUpMs);
      const int drawn = w.drawn_in(*field, kSteadyShots, kSteadyShotMs);
      drawn_at_rest += rested && shown && drawn == kSteadyShots;
      notes.push_back("round " + std::to_string(round) + ": rested " + std::to_string(rested) + ", drawn in " +
                      std::to_string(drawn) + " of " + std::to_string(kSteadyShots) +
                      " shots at rest, blinked after the key: " + std::to_string(blinked));
    }
    // A key on the resting caret types where the caret stands.
    w.key(GDK_KEY_x);
    typed_after_rest = w.page(
        "const el = document.activeElement;"
        "return el.value + ' at ' + el.selectionStart + ' in ' + el.tagName + ' ' + el.type;");
    focus_losses = w.focus_losses();
  });
  std::string all;
  for (auto& n : notes) all += n + "\n";
  ASSERT_EQ(focus_losses, 0) << "another window took the focus: window tests need the display to themselves\n" << all;
  EXPECT_EQ(drawn_at_rest, kRounds) << all;
  EXPECT_EQ(blinked_after_key, kRounds) << all;
  // The field the page focused keeps the focus, and takes the key at its caret.
  EXPECT_EQ(typed_after_rest, "\"x at 1 in INPUT password\"");
  // The desktop's blink time again once the window has gone.
  EXPECT_EQ(blink_time(), kDesktopBlinkMs);
}

TEST(CaretRest, ADesktopWithoutBlinkGetsASteadyDrawnCaret) {
  if (auto skip = init_display(false)) GTEST_SKIP() << *skip;
  GtkSettings* s = gtk_settings_get_default();
  constexpr int kShots = 12;
  int drawn = 0, focus_losses = 0;
  bool shown = false;
  gboolean blink_in_window = FALSE;
  CaretWindow([&](CaretWindow& w) {
    auto field = w.focused_field();
    ASSERT_TRUE(field) << "no focused field on the first screen";
    w.paint_caret_magenta();
    w.key(GDK_KEY_a);
    wait_ms(200);
    w.key(GDK_KEY_BackSpace);
    w.frame_after_sent();
    shown = wait_until([&] { return w.caret_drawn(*field); }, kCatchUpMs);
    drawn = w.drawn_in(*field, kShots, kSteadyShotMs);
    g_object_get(s, "gtk-cursor-blink", &blink_in_window, nullptr);
    focus_losses = w.focus_losses();
  });
  ASSERT_EQ(focus_losses, 0) << "another window took the focus: window tests need the display to themselves";
  EXPECT_TRUE(shown);
  EXPECT_EQ(drawn, kShots);
  // Shown to the engine as a blink too long to see, not as none.
  EXPECT_TRUE(blink_in_window);
  gboolean blink_after = TRUE;
  g_object_get(s, "gtk-cursor-blink", &blink_after, nullptr);
  EXPECT_FALSE(blink_after);
  EXPECT_EQ(blink_time(), kDesktopBlinkMs);
}

}  // namespace
}  // namespace tessaline::platform
