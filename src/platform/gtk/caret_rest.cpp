#include "platform/gtk/caret_rest.hpp"

#include <algorithm>

namespace tessaline::platform {

namespace {

constexpr const char* kBlink = "gtk-cursor-blink";
constexpr const char* kBlinkTime = "gtk-cursor-blink-time";
constexpr const char* kBlinkTimeout = "gtk-cursor-blink-timeout";

// A blink cycle of this many milliseconds: the engine leaves the caret lit for four days. GTK's own
// text fields multiply the blink time by up to three in an int, so it stays below a third of one.
constexpr gint kSteadyBlinkMs = G_MAXINT / 3;
// While steady, the caret is started lit again once a day, well before that half cycle ends.
constexpr guint kRenewSecs = 24 * 60 * 60;

// The engine keeps the caret in whatever phase its blink timer last left it, and that timer was
// set with the old blink time. Taking the caret away for a frame and giving it back starts the
// blink afresh, lit, with the blink time in force now: the engine has the new settings before this
// script, as both travel to it in order. Only a caret (not a selection) in a focused text field or
// editable element is touched, and focus never moves; runs in a world of its own, apart from the
// page's scripts. A page that is hidden or without focus draws no caret: it starts lit, with the
// blink time then in force, when the page gets focus back.
constexpr const char* kRestartCaretScript = R"JS(
(() => {
  const el = document.activeElement;
  const sel = document.getSelection();
  if (!el || !sel || document.visibilityState !== 'visible' || !document.hasFocus()) return;
  let restore;
  if (typeof el.setSelectionRange === 'function') {
    let start, end, direction;
    try { start = el.selectionStart; end = el.selectionEnd; direction = el.selectionDirection; } catch { return; }
    if (start === null || start !== end) return;
    restore = () => el.setSelectionRange(start, end, direction);
  } else if (el.isContentEditable && sel.rangeCount === 1 && sel.isCollapsed) {
    const range = sel.getRangeAt(0);
    restore = () => sel.addRange(range);
  } else {
    return;
  }
  sel.removeAllRanges();
  // The engine settles the caret when it draws: give it back two frames on, once the empty
  // selection has been drawn.
  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (document.activeElement === el && sel.rangeCount === 0) restore();
  }));
})();
)JS";
constexpr const char* kScriptWorld = "tessaline-caret";

gint int_setting(GtkSettings* s, const char* name) {
  gint v = 0;
  g_object_get(s, name, &v, nullptr);
  return v;
}

// The desktop's quiet time before the blink stops, in microseconds.
gint64 quiet_us(GtkSettings* s) { return static_cast<gint64>(int_setting(s, kBlinkTimeout)) * G_USEC_PER_SEC; }

// Whether the desktop session itself (not a settings file read at start) holds a value for `name`:
// GTK then follows it again once the program's own value is dropped. Without one, dropping the
// program's value falls back to GTK's built-in default instead of what the settings file said.
bool session_holds(const char* name, GType type) {
  // The default settings are the default screen's.
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return false;
  GValue v = G_VALUE_INIT;
  g_value_init(&v, type);
  const bool held = gdk_screen_get_setting(screen, name, &v);
  g_value_unset(&v);
  return held;
}

}  // namespace

CaretRest::CaretRest(GtkWidget* window, WebKitWebView* view)
    : settings_(gtk_settings_get_default()), window_(window), view_(view) {
  // Connected ahead of the web view's own handlers, so the blink time is back before the event
  // that wakes it reaches the page.
  for (const char* sig : {"key-press-event", "button-press-event", "scroll-event", "focus-in-event"})
    g_signal_connect(view_, sig, G_CALLBACK(&CaretRest::on_input), this);
  for (const char* sig : {"focus-in-event", "focus-out-event"})
    g_signal_connect(window_, sig, G_CALLBACK(&CaretRest::on_input), this);
  blink_handler_ =
      g_signal_connect(settings_, "notify::gtk-cursor-blink", G_CALLBACK(&CaretRest::on_blink_changed), this);
  blink_time_handler_ =
      g_signal_connect(settings_, "notify::gtk-cursor-blink-time", G_CALLBACK(&CaretRest::on_blink_time_changed), this);
  desktop_blink_ms_ = int_setting(settings_, kBlinkTime);
  if (!int_setting(settings_, kBlink)) {
    always_steady_ = true;
    steady_blink_time();
    renew_timer_ = g_timeout_add_seconds(kRenewSecs, &CaretRest::on_renew, this);
    return;
  }
  last_input_us_ = g_get_monotonic_time();
  arm(quiet_us(settings_));
}

CaretRest::~CaretRest() {
  if (quiet_timer_) g_source_remove(quiet_timer_);
  if (renew_timer_) g_source_remove(renew_timer_);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handler_disconnect(settings_, blink_handler_);
  g_signal_handler_disconnect(settings_, blink_time_handler_);
  // The settings are the whole program's: leave them as the desktop has them.
  writing_ = true;
  if (always_steady_) {
    gtk_settings_reset_property(settings_, kBlink);
    if (!session_holds(kBlink, G_TYPE_BOOLEAN) && int_setting(settings_, kBlink))
      g_object_set(settings_, kBlink, FALSE, nullptr);
  }
  if (always_steady_ || resting_) give_back_blink_time();
}

gboolean CaretRest::on_input(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<CaretRest*>(self_ptr);
  if (self->always_steady_) return FALSE;
  self->last_input_us_ = g_get_monotonic_time();
  if (self->resting_) self->wake();
  if (!self->quiet_timer_) self->arm(quiet_us(self->settings_));
  return FALSE;
}

void CaretRest::on_blink_changed(GObject*, GParamSpec*, gpointer self_ptr) {
  auto* self = static_cast<CaretRest*>(self_ptr);
  if (self->writing_ || self->always_steady_ || int_setting(self->settings_, kBlink)) return;
  // The desktop turned blinking off while the window runs.
  if (self->resting_) self->wake();
  self->always_steady_ = true;
  if (self->quiet_timer_) g_source_remove(self->quiet_timer_);
  self->quiet_timer_ = 0;
  self->steady_blink_time();
  self->restart_caret();
  self->renew_timer_ = g_timeout_add_seconds(kRenewSecs, &CaretRest::on_renew, self);
}

void CaretRest::on_blink_time_changed(GObject*, GParamSpec*, gpointer self_ptr) {
  auto* self = static_cast<CaretRest*>(self_ptr);
  if (self->writing_ || self->resting_ || self->always_steady_) return;
  self->desktop_blink_ms_ = int_setting(self->settings_, kBlinkTime);
}

gboolean CaretRest::on_quiet_check(gpointer self_ptr) {
  auto* self = static_cast<CaretRest*>(self_ptr);
  self->quiet_timer_ = 0;
  const gint64 left_us = self->last_input_us_ + quiet_us(self->settings_) - g_get_monotonic_time();
  if (left_us > 0)
    self->arm(left_us);
  else
    self->rest();
  return G_SOURCE_REMOVE;
}

gboolean CaretRest::on_renew(gpointer self_ptr) {
  static_cast<CaretRest*>(self_ptr)->restart_caret();
  return G_SOURCE_CONTINUE;
}

void CaretRest::arm(gint64 us) {
  // A quiet time past what a timer holds is checked again when the timer ends.
  const gint64 ms = std::clamp<gint64>((us + 999) / 1000, 1, G_MAXUINT);
  quiet_timer_ = g_timeout_add(static_cast<guint>(ms), &CaretRest::on_quiet_check, this);
}

void CaretRest::wake() {
  resting_ = false;
  if (renew_timer_) g_source_remove(renew_timer_);
  renew_timer_ = 0;
  give_back_blink_time();
}

void CaretRest::rest() {
  // Another window has the focus (this one draws no caret then): its return counts as input and
  // starts the quiet time again.
  if (!gtk_window_is_active(GTK_WINDOW(window_))) return;
  resting_ = true;
  steady_blink_time();
  restart_caret();
  renew_timer_ = g_timeout_add_seconds(kRenewSecs, &CaretRest::on_renew, this);
}

void CaretRest::steady_blink_time() {
  writing_ = true;
  if (always_steady_) g_object_set(settings_, kBlink, TRUE, nullptr);
  g_object_set(settings_, kBlinkTime, kSteadyBlinkMs, nullptr);
  writing_ = false;
}

void CaretRest::give_back_blink_time() {
  const bool was_writing = writing_;
  writing_ = true;
  gtk_settings_reset_property(settings_, kBlinkTime);
  // A blink time from the settings file is not what GTK falls back to: put it back by hand.
  if (!session_holds(kBlinkTime, G_TYPE_INT) && int_setting(settings_, kBlinkTime) != desktop_blink_ms_)
    g_object_set(settings_, kBlinkTime, desktop_blink_ms_, nullptr);
  desktop_blink_ms_ = int_setting(settings_, kBlinkTime);
  writing_ = was_writing;
}

void CaretRest::restart_caret() {
  webkit_web_view_evaluate_javascript(view_, kRestartCaretScript, -1, kScriptWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tessaline::platform
