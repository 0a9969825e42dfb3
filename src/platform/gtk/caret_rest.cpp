#include "platform/gtk/caret_rest.hpp"

#include <algorithm>
#include <climits>

namespace tessaline::platform {

namespace {

constexpr const char* kBlink = "gtk-cursor-blink";
constexpr const char* kBlinkTime = "gtk-cursor-blink-time";
constexpr const char* kBlinkTimeout = "gtk-cursor-blink-timeout";

// A blink cycle of this many milliseconds: the caret turns off after twelve days.
constexpr gint kSteadyBlinkMs = INT_MAX;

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

}  // namespace

CaretRest::CaretRest(GtkWidget* window, WebKitWebView* view)
    : settings_(gtk_settings_get_default()), window_(window), view_(view) {
  // Connected ahead of the web view's own handlers, so the blink time is back before the event
  // that wakes it reaches the page.
  for (const char* sig : {"key-press-event", "button-press-event", "scroll-event", "focus-in-event"})
    g_signal_connect(view_, sig, G_CALLBACK(&CaretRest::on_input), this);
  for (const char* sig : {"focus-in-event", "focus-out-event"})
    g_signal_connect(window_, sig, G_CALLBACK(&CaretRest::on_input), this);
  blink_handler_ = g_signal_connect(settings_, "notify::gtk-cursor-blink", G_CALLBACK(&CaretRest::on_blink_changed), this);
  if (!int_setting(settings_, kBlink)) {
    always_steady_ = true;
    steady_blink_time();
    return;
  }
  last_input_us_ = g_get_monotonic_time();
  arm(quiet_us(settings_));
}

CaretRest::~CaretRest() {
  if (quiet_timer_) g_source_remove(quiet_timer_);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handler_disconnect(settings_, blink_handler_);
  // The settings are the whole program's: leave them as the desktop has them.
  writing_ = true;
  if (always_steady_) gtk_settings_reset_property(settings_, kBlink);
  if (always_steady_ || resting_) gtk_settings_reset_property(settings_, kBlinkTime);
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
  self->always_steady_ = true;
  if (self->quiet_timer_) g_source_remove(self->quiet_timer_);
  self->quiet_timer_ = 0;
  self->resting_ = false;
  self->steady_blink_time();
  self->restart_caret();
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

void CaretRest::arm(gint64 us) {
  // A quiet time past what a timer holds is checked again when the timer ends.
  const gint64 ms = std::clamp<gint64>((us + 999) / 1000, 1, G_MAXUINT);
  quiet_timer_ = g_timeout_add(static_cast<guint>(ms), &CaretRest::on_quiet_check, this);
}

void CaretRest::wake() {
  resting_ = false;
  writing_ = true;
  gtk_settings_reset_property(settings_, kBlinkTime);
  writing_ = false;
}

void CaretRest::rest() {
  resting_ = true;
  steady_blink_time();
  restart_caret();
}

void CaretRest::steady_blink_time() {
  writing_ = true;
  if (always_steady_) g_object_set(settings_, kBlink, TRUE, nullptr);
  g_object_set(settings_, kBlinkTime, kSteadyBlinkMs, nullptr);
  writing_ = false;
}

void CaretRest::restart_caret() {
  webkit_web_view_evaluate_javascript(view_, kRestartCaretScript, -1, kScriptWorld, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace tessaline::platform
