// The road from the back end's events to the page: events from runtime threads wait in a queue
// and reach the page in batches on the main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/app.hpp"

namespace tessaline::platform {

class GtkEventPump final : public EventSink {
 public:
  GtkEventPump();
  ~GtkEventPump() override;
  void emit(std::string_view name, std::string payload_json) override;
  void attach(void* web_view);  // WebKitWebView*
  // A page has started to load into the view (the first or a reload): what the page before it
  // held is let go.
  void page_loaded();
  // The web view's process has gone: no page hears the events until the next load.
  void page_lost();
  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessaline::platform
