// The web view's text caret stops blinking once nobody has used the window for a while, as the
// desktop's own text fields do after "gtk-cursor-blink-timeout": a blink that runs on for nobody
// makes the engine draw a frame twice a second, and each frame keeps its frame clock ticking for a
// third of a second more. The caret then stays lit; the next key, click, scroll or focus change
// brings the desktop's blink back.
//
// The engine reads the blink from GTK's settings, so the rest is a very long blink time there. A
// desktop that turns blinking off gets the same steady caret: the engine takes "no blink" for a
// caret to redraw on every frame.
//
// The settings are the whole program's. So the window rests only while it is the active one (a
// window without the focus draws no caret, and a dialog of the program's own keeps the desktop's
// blink), and what the desktop set is given back when the rest ends and when the window goes.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tessaline::platform {

class CaretRest {
 public:
  // `window` is the toplevel that holds `view`; both outlive this object or it is dropped first.
  CaretRest(GtkWidget* window, WebKitWebView* view);
  ~CaretRest();
  CaretRest(const CaretRest&) = delete;
  CaretRest& operator=(const CaretRest&) = delete;

 private:
  static gboolean on_input(GtkWidget*, GdkEvent*, gpointer self);
  static void on_blink_changed(GObject*, GParamSpec*, gpointer self);
  static void on_blink_time_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_quiet_check(gpointer self);
  static gboolean on_renew(gpointer self);

  void wake();
  void rest();
  void arm(gint64 us);
  void steady_blink_time();
  void give_back_blink_time();
  void restart_caret();

  GtkSettings* settings_;
  GtkWidget* window_;
  WebKitWebView* view_;
  gint64 last_input_us_ = 0;
  guint quiet_timer_ = 0;
  guint renew_timer_ = 0;
  gulong blink_handler_ = 0;
  gulong blink_time_handler_ = 0;
  // The desktop's blink time, followed while this object does not hold the setting.
  gint desktop_blink_ms_ = 0;
  bool resting_ = false;
  // The desktop asked for no blink: the caret stays steady whatever the input.
  bool always_steady_ = false;
  // Set while this object writes the settings, so their change notices are its own.
  bool writing_ = false;
};

}  // namespace tessaline::platform
