#include "platform/gtk/event_pump.hpp"

#include <webkit2/webkit2.h>

#include <deque>
#include <mutex>
#include <utility>

#include "lib/json_types.hpp"
#include "lib/json_value.hpp"

namespace tessaline::platform {

namespace {

constexpr guint kEventBatchIntervalMs = 16;
constexpr const char* kEventsFunctionBody = "if (window.__TESSALINE_EVENTS__) window.__TESSALINE_EVENTS__(batch);";

}  // namespace

struct GtkEventPump::Impl {
  std::mutex mutex;
  std::deque<std::pair<std::string, std::string>> queue;
  bool scheduled = false;
  WebKitWebView* view = nullptr;  // main thread only

  void schedule_locked(std::shared_ptr<Impl> self) {
    if (scheduled) return;
    scheduled = true;
    auto* holder = new std::shared_ptr<Impl>(std::move(self));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kEventBatchIntervalMs,
        +[](gpointer p) -> gboolean {
          (*static_cast<std::shared_ptr<Impl>*>(p))->flush();
          return G_SOURCE_REMOVE;
        },
        holder, +[](gpointer p) { delete static_cast<std::shared_ptr<Impl>*>(p); });
  }

  void flush() {
    std::deque<std::pair<std::string, std::string>> batch;
    {
      std::lock_guard lock(mutex);
      scheduled = false;
      if (!view) return;  // kept until the page is attached
      batch.swap(queue);
    }
    if (batch.empty()) return;
    // Names and payloads travel as one JSON text argument, never as script source.
    std::string text = "[";
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i) text += ',';
      text += "{\"event\":" + encode_json(Json(batch[i].first)) + ",\"payload\":" + batch[i].second + "}";
    }
    text += "]";
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "batch", g_variant_new_string(text.c_str()));
    webkit_web_view_call_async_javascript_function(view, kEventsFunctionBody, -1, g_variant_builder_end(&b), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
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
  std::lock_guard lock(impl_->mutex);
  impl_->view = static_cast<WebKitWebView*>(web_view);
  if (!impl_->queue.empty()) impl_->schedule_locked(impl_);
}

}  // namespace tessaline::platform
