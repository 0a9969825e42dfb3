#include "platform/gtk/event_pump.hpp"

#include <webkit2/webkit2.h>

#include <deque>
#include <mutex>
#include <utility>

#include "lib/json_types.hpp"
#include "lib/json_value.hpp"
#include "platform/gtk/gobject_ref.hpp"

namespace tessaline::platform {

namespace {

// Events that arrive within this time of the first one go out together.
constexpr guint kEventBatchIntervalMs = 16;
// At most this much event text goes to the page in one call (one event more when a single event
// is larger). The main loop that sends it also carries the user's keys and the page's commands: a
// backlog goes in several calls with those served in between, not as one text of any size.
constexpr std::size_t kMaxBatchBytes = 1024 * 1024;
constexpr const char* kEventsFunctionBody = "if (window.__TESSALINE_EVENTS__) window.__TESSALINE_EVENTS__(batch);";

}  // namespace

struct GtkEventPump::Impl {
  std::mutex mutex;
  std::deque<std::pair<std::string, std::string>> queue;
  bool scheduled = false;
  // One batch at a time is with the page: the next leaves once the page has taken it, so a page
  // that is busy makes the events wait here, in order, instead of piling calls into the page.
  bool in_flight = false;
  std::uint64_t batch_seq = 0;
  WebKitWebView* view = nullptr;  // main thread only

  // `soon`: the page has just taken a batch and more wait; they go as soon as the main loop has
  // nothing else to do.
  void schedule_locked(std::shared_ptr<Impl> self, bool soon = false) {
    if (scheduled || in_flight) return;
    scheduled = true;
    auto* holder = new std::shared_ptr<Impl>(std::move(self));
    auto run = +[](gpointer p) -> gboolean {
      auto& impl = *static_cast<std::shared_ptr<Impl>*>(p);
      impl->flush(impl);
      return G_SOURCE_REMOVE;
    };
    auto drop = +[](gpointer p) { delete static_cast<std::shared_ptr<Impl>*>(p); };
    if (soon) {
      g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run, holder, drop);
    } else {
      g_timeout_add_full(G_PRIORITY_DEFAULT, kEventBatchIntervalMs, run, holder, drop);
    }
  }

  void flush(const std::shared_ptr<Impl>& self) {
    std::string text = "[";
    std::uint64_t seq = 0;
    WebKitWebView* target = nullptr;
    {
      std::lock_guard lock(mutex);
      scheduled = false;
      if (!view || in_flight || queue.empty()) return;  // kept until the page is attached
      std::size_t taken = 0;
      // Names and payloads travel as one JSON text argument, never as script source.
      while (!queue.empty() && (taken == 0 || text.size() + queue.front().second.size() <= kMaxBatchBytes)) {
        auto& [name, payload] = queue.front();
        if (taken++) text += ',';
        text += "{\"event\":" + encode_json(Json(name)) + ",\"payload\":" + payload + "}";
        queue.pop_front();
      }
      in_flight = true;
      seq = ++batch_seq;
      target = view;
    }
    text += "]";
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "batch", g_variant_new_string(text.c_str()));
    struct Sent {
      std::shared_ptr<Impl> impl;
      std::uint64_t seq;
    };
    webkit_web_view_call_async_javascript_function(
        target, kEventsFunctionBody, -1, g_variant_builder_end(&b), nullptr, nullptr, nullptr,
        +[](GObject* obj, GAsyncResult* res, gpointer p) {
          std::unique_ptr<Sent> sent(static_cast<Sent*>(p));
          GError* err = nullptr;
          GObjectRef<JSCValue> v(
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(obj), res, &err));
          if (err) g_error_free(err);
          sent->impl->batch_taken(sent->impl, sent->seq);
        },
        new Sent{self, seq});
  }

  void batch_taken(const std::shared_ptr<Impl>& self, std::uint64_t seq) {
    std::lock_guard lock(mutex);
    // An answer for a batch of a page that has since gone changes nothing.
    if (!in_flight || seq != batch_seq) return;
    in_flight = false;
    if (!queue.empty()) schedule_locked(self, true);
  }

  void page_started(const std::shared_ptr<Impl>& self) {
    std::lock_guard lock(mutex);
    // A batch sent to the page before may never be answered.
    in_flight = false;
    ++batch_seq;
    if (!queue.empty()) schedule_locked(self);
  }
};

GtkEventPump::GtkEventPump() : impl_(std::make_shared<Impl>()) {}
GtkEventPump::~GtkEventPump() = default;

void GtkEventPump::emit(std::string_view name, std::string payload_json) {
  std::lock_guard lock(impl_->mutex);
  impl_->queue.emplace_back(std::string(name), std::move(payload_json));
  impl_->schedule_locked(impl_);
}

void GtkEventPump::attach(void* web_view) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->view = static_cast<WebKitWebView*>(web_view);
    if (!impl_->queue.empty()) impl_->schedule_locked(impl_);
  }
  if (!web_view) tell_page_changed(false);
}

void GtkEventPump::page_loaded() {
  impl_->page_started(impl_);
  tell_page_changed(true);
}

void GtkEventPump::page_lost() { tell_page_changed(false); }

}  // namespace tessaline::platform
