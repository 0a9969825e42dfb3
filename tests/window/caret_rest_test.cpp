// The text caret of the real window under a display: once nobody has used the window for the
// desktop's quiet time it stops blinking and stays drawn, whatever phase its blink was in; a key
// brings the desktop's blink back; a desktop that turns blinking off gets the same steady caret.
// The caret is read from the window's own pixels.
#include "platform/gtk/window_shell.hpp"

#include "test_support/test_app.hpp"
#include "window/window_test_app.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace tessaline::platform {
namespace {

constexpr gint kQuietSecs = 2;  // the desktop's quiet time in this test
constexpr gint kDesktopBlinkMs = 1200;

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
                              body(*this);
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
    shell_->call_page_function(body, [&](std::expected<std::string, std::string> r) {
      out = r ? *r : "ERROR: " + r.error();
    });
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

 private:
  std::filesystem::path dir_;
  WindowShell* shell_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
};

gint blink_time() {
  gint v = 0;
  g_object_get(gtk_settings_get_default(), "gtk-cursor-blink-time", &v, nullptr);
  return v;
}

// The desktop's settings come from a settings file of the user's, as GTK reads them when no
// settings daemon runs; `blink` is the desktop's "gtk-cursor-blink".
bool init_display(bool blink) {
  if (!std::getenv("DISPLAY")) return false;
  const auto config = std::filesystem::temp_directory_path() / ("tessaline-caret-config-" + std::to_string(::getpid()));
  std::filesystem::create_directories(config / "gtk-3.0");
  std::ofstream(config / "gtk-3.0" / "settings.ini")
      << "[Settings]\ngtk-cursor-blink=" << (blink ? "true" : "false") << "\ngtk-cursor-blink-time=" << kDesktopBlinkMs
      << "\ngtk-cursor-blink-timeout=" << kQuietSecs << "\n";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const bool ok = gtk_init_check(nullptr, nullptr);
  if (ok) (void)gtk_settings_get_default();  // reads the file now
  std::filesystem::remove_all(config);
  return ok;
}

TEST(CaretRest, TheCaretRestsDrawnAfterTheQuietTimeAndBlinksAgainOnAKey) {
  if (!init_display(true)) GTEST_SKIP() << "no display (the suite runs under xvfb-run)";
  constexpr int kRounds = 10;
  constexpr int kRestShots = 5;
  int drawn_at_rest = 0, blinked_after_key = 0;
  std::vector<std::string> notes;
  std::string focused_after;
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
      EXPECT_EQ(blink_time(), kDesktopBlinkMs) << "round " << round;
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
      wait_ms(1300);  // past the quiet time and the caret's two frames away
      int drawn = 0;
      for (int shot = 0; shot < kRestShots; ++shot) {
        drawn += w.caret_drawn(*field);
        wait_ms(300);
      }
      drawn_at_rest += drawn == kRestShots;
      notes.push_back("round " + std::to_string(round) + ": drawn in " + std::to_string(drawn) + " of " +
                      std::to_string(kRestShots) + " shots at rest, blinked after the key: " + std::to_string(blinked));
    }
    focused_after = w.page("return document.activeElement.tagName + ' ' + document.activeElement.type;");
  });
  std::string all;
  for (auto& n : notes) all += n + "\n";
  EXPECT_EQ(drawn_at_rest, kRounds) << all;
  EXPECT_EQ(blinked_after_key, kRounds) << all;
  // The field the page focused keeps the focus.
  EXPECT_EQ(focused_after, "\"INPUT password\"");
  // The desktop's blink time again once the window has gone.
  EXPECT_EQ(blink_time(), kDesktopBlinkMs);
}

TEST(CaretRest, ADesktopWithoutBlinkGetsASteadyDrawnCaret) {
  if (!init_display(false)) GTEST_SKIP() << "no display (the suite runs under xvfb-run)";
  GtkSettings* s = gtk_settings_get_default();
  int drawn = 0, shots = 0;
  gboolean blink_in_window = FALSE;
  CaretWindow([&](CaretWindow& w) {
    auto field = w.focused_field();
    ASSERT_TRUE(field) << "no focused field on the first screen";
    w.paint_caret_magenta();
    w.key(GDK_KEY_a);
    wait_ms(200);
    w.key(GDK_KEY_BackSpace);
    for (; shots < 12; ++shots) {
      wait_ms(250);
      drawn += w.caret_drawn(*field);
    }
    g_object_get(s, "gtk-cursor-blink", &blink_in_window, nullptr);
  });
  EXPECT_EQ(drawn, shots);
  // Shown to the engine as a blink too long to see, not as none.
  EXPECT_TRUE(blink_in_window);
  gboolean blink_after = TRUE;
  g_object_get(s, "gtk-cursor-blink", &blink_after, nullptr);
  EXPECT_FALSE(blink_after);
}

}  // namespace
}  // namespace tessaline::platform
