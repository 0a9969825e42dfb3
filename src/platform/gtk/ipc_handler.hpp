// The page's command channel in the window: the script message handler "ipc" with replies. Only
// the program's own page reaches a command; answers go back on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "platform/builtin_commands.hpp"

namespace tessaline::platform {

class IpcHandler {
 public:
  IpcHandler(App& app, const CommandTable& commands, WindowControl& window, const std::string& window_label);
  IpcHandler(const IpcHandler&) = delete;
  IpcHandler& operator=(const IpcHandler&) = delete;

  // Registers the handler on `content`, which must not outlive this handler.
  void connect(WebKitUserContentManager* content);
  // The view whose page is checked before a message is dispatched.
  void set_view(WebKitWebView* view) { view_ = view; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);

  App& app_;
  const CommandTable& commands_;
  WindowControl& window_;
  const std::string& window_label_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace tessaline::platform
