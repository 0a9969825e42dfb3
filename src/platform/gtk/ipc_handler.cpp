#include "platform/gtk/ipc_handler.hpp"

#include <cstdio>
#include <memory>
#include <utility>

#include "platform/app_description.hpp"
#include "platform/gtk/gobject_ref.hpp"
#include "platform/ipc_message.hpp"
#include "platform/permissions.hpp"

namespace tessaline::platform {

namespace {

constexpr const char* kIpcHandlerName = "ipc";

// The reply is a boxed type with its own reference count, not a GObject.
struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};
using ReplyRef = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

// One message's way back to the page. Made on the main thread, filled by whoever answers (maybe
// a runtime thread), and released on the main thread once the page has its answer.
struct PendingAnswer {
  GObjectRef<JSCContext> context;
  ReplyRef reply;  // released before the context
  std::string text;
};

gboolean deliver_answer(gpointer pending_ptr) {
  std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(pending_ptr));
  GObjectRef<JSCValue> value(jsc_value_new_string(pending->context.get(), pending->text.c_str()));
  webkit_script_message_reply_return_value(pending->reply.get(), value.get());
  return G_SOURCE_REMOVE;
}

}  // namespace

IpcHandler::IpcHandler(App& app, const CommandTable& commands, WindowControl& window, const std::string& window_label)
    : app_(app), commands_(commands), window_(window), window_label_(window_label) {}

void IpcHandler::connect(WebKitUserContentManager* content) {
  std::string signal = "script-message-with-reply-received::";
  signal += kIpcHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&IpcHandler::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kIpcHandlerName, nullptr);
}

gboolean IpcHandler::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer self_ptr) {
  auto* self = static_cast<IpcHandler*>(self_ptr);
  auto* pending = new PendingAnswer{GObjectRef<JSCContext>::ref(jsc_value_get_context(message)),
                                    ReplyRef(webkit_script_message_reply_ref(reply)),
                                    {}};
  // Answers go back on the main thread; the resolver may run on a runtime thread. Each message
  // is answered exactly once, which hands `pending` over to the main loop.
  auto answer = [pending](std::string text) {
    pending->text = std::move(text);
    g_main_context_invoke(nullptr, &deliver_answer, pending);
  };
  // Only the program's own page reaches a command.
  const char* page = webkit_web_view_get_uri(self->view_);
  if (!page || !is_app_origin(page)) {
    std::fprintf(stderr, "[SHELL] refused a message from a foreign page\n");
    answer(ipc_answer(fail("IPC call from a foreign origin was refused")));
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    answer(ipc_answer(fail("IPC message must be a JSON text")));
    return TRUE;
  }
  gchar* raw = jsc_value_to_string(message);
  auto parsed = parse_ipc_message(raw ? raw : "");
  g_free(raw);
  if (!parsed) {
    answer(ipc_answer(fail(parsed.error())));
    return TRUE;
  }
  const std::string& name = parsed->command;
  if (is_builtin_command(name)) {
    answer(ipc_answer(handle_builtin_command(self->app_, self->window_, self->window_label_, name,
                                             Args(name, std::move(parsed->args)))));
    return TRUE;
  }
  dispatch_command(self->app_, self->commands_, name, Args(name, std::move(parsed->args)),
                   [answer](CommandResult r) { answer(ipc_answer(std::move(r))); });
  return TRUE;
}

}  // namespace tessaline::platform
