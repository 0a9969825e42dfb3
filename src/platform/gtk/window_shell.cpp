#include "platform/gtk/window_shell.hpp"

#include "lib/startup.hpp"
#include "platform/builtin_commands.hpp"
#include "platform/link_hook.hpp"
#include "platform/permissions.hpp"
#include "platform/user_folders.hpp"
#include "platform/window_state.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <deque>
#include <future>
#include <mutex>

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tessaline::platform {

namespace {

constexpr guint kEventBatchIntervalMs = 16;
constexpr const char* kIpcHandlerName = "ipc";
constexpr const char* kEventsFunctionBody =
    "if (window.__TESSALINE_EVENTS__) window.__TESSALINE_EVENTS__(batch);";

// Runs `fn` on the main loop and waits for it (used by dialogs called from worker threads).
template <class F>
auto on_main_and_wait(F fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  struct Job {
    F fn;
    std::promise<R> done;
  };
  auto* job = new Job{std::move(fn), {}};
  auto fut = job->done.get_future();
  g_main_context_invoke(
      nullptr,
      +[](gpointer p) -> gboolean {
        auto* j = static_cast<Job*>(p);
        j->done.set_value(j->fn());
        delete j;
        return G_SOURCE_REMOVE;
      },
      job);
  return fut.get();
}

std::string envelope(const CommandResult& r) {
  if (r) return "{\"ok\":" + *r + "}";
  return "{\"err\":" + encode_json(Json(r.error())) + "}";
}

}  // namespace

// ---- event pump ---------------------------------------------------------------------------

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

// ---- platform services --------------------------------------------------------------------

std::expected<void, std::string> GtkPlatform::open_url(const std::string& url) {
  return on_main_and_wait([&]() -> std::expected<void, std::string> {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
      std::string msg = err ? err->message : "could not open";
      if (err) g_error_free(err);
      return std::unexpected(msg);
    }
    return {};
  });
}

std::expected<void, std::string> GtkPlatform::open_path(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return std::unexpected("invalid path");
  std::string u = uri;
  g_free(uri);
  return open_url(u);
}

std::expected<void, std::string> GtkPlatform::reveal_path(const std::filesystem::path& path) {
  return open_path(std::filesystem::is_directory(path) ? path : path.parent_path());
}

namespace {

std::optional<std::filesystem::path> run_chooser(GtkFileChooserAction action, const std::string& title,
                                                 const std::vector<FileFilter>& filters, const std::string& name) {
  return on_main_and_wait([&]() -> std::optional<std::filesystem::path> {
    GtkFileChooserNative* d = gtk_file_chooser_native_new(title.c_str(), nullptr, action, nullptr, nullptr);
    for (const auto& f : filters) {
      GtkFileFilter* ff = gtk_file_filter_new();
      gtk_file_filter_set_name(ff, f.name.c_str());
      for (const auto& e : f.extensions) gtk_file_filter_add_pattern(ff, ("*." + e).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(d), ff);
    }
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
      if (!name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), name.c_str());
    }
    std::optional<std::filesystem::path> out;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
        out = std::filesystem::path(f);
        g_free(f);
      }
    }
    g_object_unref(d);
    return out;
  });
}

}  // namespace

std::optional<std::filesystem::path> GtkPlatform::pick_folder(const std::string& title) {
  return run_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, {}, "");
}
std::optional<std::filesystem::path> GtkPlatform::pick_open_file(const std::string& title,
                                                                 const std::vector<FileFilter>& filters) {
  return run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, title, filters, "");
}
std::optional<std::filesystem::path> GtkPlatform::pick_save_file(const std::string& title,
                                                                 const std::vector<FileFilter>& filters,
                                                                 const std::string& suggested_name) {
  return run_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, title, filters, suggested_name);
}

// ---- the window ---------------------------------------------------------------------------

struct WindowShell::Impl final : WindowControl {
  App& app;
  const AppContext& ctx;
  GtkEventPump& pump;
  const CommandTable& commands;
  WindowShellOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  WindowStates states;
  WindowState current;
  bool close_listener = false;
  bool page_ready_sent = false;
  bool destroyed = false;

  Impl(App& a, const AppContext& c, GtkEventPump& p, const CommandTable& t, WindowShellOptions o)
      : app(a), ctx(c), pump(p), commands(t), options(std::move(o)) {}

  const std::string& label() const { return ctx.description.window.label; }

  // -- WindowControl
  void minimize() override { gtk_window_iconify(GTK_WINDOW(window)); }
  void maximize() override { gtk_window_maximize(GTK_WINDOW(window)); }
  void unmaximize() override { gtk_window_unmaximize(GTK_WINDOW(window)); }
  bool is_maximized() override { return gtk_window_is_maximized(GTK_WINDOW(window)); }
  bool is_minimized() override {
    GdkWindow* g = gtk_widget_get_window(window);
    return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
  }
  bool is_fullscreen() override {
    GdkWindow* g = gtk_widget_get_window(window);
    return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_FULLSCREEN);
  }
  bool is_focused() override { return gtk_window_is_active(GTK_WINDOW(window)); }
  bool is_visible() override { return gtk_widget_get_visible(window); }
  void request_close() override {
    if (close_listener) {
      app.emit(kCloseRequestedEvent, "{}");
    } else {
      destroy();
    }
  }
  void destroy() override {
    if (destroyed) return;
    save_state();
    destroyed = true;
    gtk_widget_destroy(window);
  }
  void start_dragging() override {
    GdkDisplay* d = gtk_widget_get_display(window);
    GdkSeat* seat = gdk_display_get_default_seat(d);
    GdkDevice* ptr = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!ptr) return;
    gint x = 0, y = 0;
    gdk_device_get_position(ptr, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
  }
  void start_resize_dragging(const std::string& dir) override {
    static const std::map<std::string, GdkWindowEdge> edges = {
        {"North", GDK_WINDOW_EDGE_NORTH},         {"South", GDK_WINDOW_EDGE_SOUTH},
        {"East", GDK_WINDOW_EDGE_EAST},           {"West", GDK_WINDOW_EDGE_WEST},
        {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
        {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
    auto it = edges.find(dir);
    if (it == edges.end()) return;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
    GdkDevice* ptr = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!ptr) return;
    gint x = 0, y = 0;
    gdk_device_get_position(ptr, nullptr, &x, &y);
    gtk_window_begin_resize_drag(GTK_WINDOW(window), it->second, 1, x, y, GDK_CURRENT_TIME);
  }
  void set_size(double w, double h) override {
    const auto& def = ctx.description.window;
    gtk_window_resize(GTK_WINDOW(window), std::max(static_cast<int>(w), def.min_width),
                      std::max(static_cast<int>(h), def.min_height));
  }
  void set_title(const std::string& t) override { gtk_window_set_title(GTK_WINDOW(window), t.c_str()); }
  std::string title() override {
    const char* t = gtk_window_get_title(GTK_WINDOW(window));
    return t ? t : "";
  }
  Size inner_size() override {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    double s = scale_factor();
    return {w * s, h * s};
  }
  Size outer_size() override { return inner_size(); }
  double scale_factor() override { return gtk_widget_get_scale_factor(window); }
  void set_close_listener(bool on) override { close_listener = on; }

  // -- window state
  void capture_state() {
    if (!window || destroyed) return;
    bool max = gtk_window_is_maximized(GTK_WINDOW(window));
    current.maximized = max;
    current.visible = gtk_widget_get_visible(window);
    current.decorated = gtk_window_get_decorated(GTK_WINDOW(window));
    current.fullscreen = is_fullscreen();
    if (!max && !current.fullscreen) {
      int w = 0, h = 0, x = 0, y = 0;
      gtk_window_get_size(GTK_WINDOW(window), &w, &h);
      gtk_window_get_position(GTK_WINDOW(window), &x, &y);
      current.prev_x = current.x;
      current.prev_y = current.y;
      current.width = static_cast<std::uint32_t>(w);
      current.height = static_cast<std::uint32_t>(h);
      current.x = x;
      current.y = y;
    }
  }
  void save_state() {
    capture_state();
    states[label()] = current;
    save_window_states(options.data_dir, states);
  }

  void create() {
    const auto& def = ctx.description.window;
    states = load_window_states(options.data_dir);

    auto data_root = options.data_dir / "webview";
    WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
        "base-data-directory", (data_root / "data").c_str(), "base-cache-directory", (data_root / "cache").c_str(),
        nullptr);
    web_context = webkit_web_context_new_with_website_data_manager(dm);
    g_object_unref(dm);
    webkit_web_context_register_uri_scheme(web_context, kAppScheme, &Impl::on_scheme_request, this, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(sm, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kAppScheme);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kIpcHandlerName).c_str(),
                     G_CALLBACK(&Impl::on_ipc), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kIpcHandlerName, nullptr);
    WebKitUserScript* hook = webkit_user_script_new(kLinkHookScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, hook);
    webkit_user_script_unref(hook);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", ucm,
                                        nullptr));
    g_object_unref(ucm);
    WebKitSettings* s = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(s, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(&Impl::on_create), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load_changed), this);
    GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &transparent);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), def.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), def.decorations);
    gtk_window_set_resizable(GTK_WINDOW(window), def.resizable);
    GdkGeometry hints{};
    hints.min_width = def.min_width;
    hints.min_height = def.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (def.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(window);
      if (GdkVisual* v = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, v);
      gtk_widget_set_app_paintable(window, TRUE);
    }
    if (!ctx.window_icon_rgba.empty()) {
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(ctx.window_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32,
                                                 32 * 4, nullptr, nullptr);
      gtk_window_set_icon(GTK_WINDOW(window), icon);
      g_object_unref(icon);
    }
    auto saved = states.find(def.label);
    if (saved != states.end() && saved->second.width > 0 && saved->second.height > 0) {
      current = saved->second;
      gtk_window_set_default_size(GTK_WINDOW(window), std::max<int>(current.width, def.min_width),
                                  std::max<int>(current.height, def.min_height));
      gtk_window_move(GTK_WINDOW(window), current.x, current.y);
      if (current.maximized) gtk_window_maximize(GTK_WINDOW(window));
      if (current.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    } else {
      gtk_window_set_default_size(GTK_WINDOW(window), def.width, def.height);
      if (def.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_destroy), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(&Impl::on_configure), this);
    g_signal_connect(view, "key-press-event", G_CALLBACK(&Impl::on_key), this);

    pump.attach(view);
    std::string url = std::string(kAppOrigin) + "/" + def.url;
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show_all(window);
    if (def.focus) gtk_window_present(GTK_WINDOW(window));
  }

  // -- callbacks
  static void on_scheme_request(WebKitURISchemeRequest* req, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    std::string uri = webkit_uri_scheme_request_get_uri(req);
    const char* raw_path = webkit_uri_scheme_request_get_path(req);
    if (!is_app_origin(uri)) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "foreign origin");
      webkit_uri_scheme_request_finish_error(req, e);
      g_error_free(e);
      return;
    }
    auto served = self->ctx.assets->serve(normalize_request_path(raw_path ? raw_path : "/"));
    if (!served) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
      webkit_uri_scheme_request_finish_error(req, e);
      g_error_free(e);
      return;
    }
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_content_type(resp, served->content_type.c_str());
    webkit_uri_scheme_response_set_status(resp, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served->content_security_policy)
      soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, headers);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
  }

  static gboolean on_ipc(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    webkit_script_message_reply_ref(reply);
    JSCContext* jsctx = jsc_value_get_context(message);
    g_object_ref(jsctx);
    // Answers go back on the main thread; the resolver may run on a runtime thread.
    auto answer = [reply, jsctx](std::string text) {
      struct Job {
        WebKitScriptMessageReply* reply;
        JSCContext* ctx;
        std::string text;
      };
      g_main_context_invoke(
          nullptr,
          +[](gpointer p) -> gboolean {
            auto* j = static_cast<Job*>(p);
            JSCValue* v = jsc_value_new_string(j->ctx, j->text.c_str());
            webkit_script_message_reply_return_value(j->reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(j->reply);
            g_object_unref(j->ctx);
            delete j;
            return G_SOURCE_REMOVE;
          },
          new Job{reply, jsctx, std::move(text)});
    };
    // Only the program's own page reaches a command.
    const char* page = webkit_web_view_get_uri(self->view);
    if (!page || !is_app_origin(page)) {
      std::fprintf(stderr, "[SHELL] refused a message from a foreign page\n");
      answer(envelope(fail("IPC call from a foreign origin was refused")));
      return TRUE;
    }
    if (!jsc_value_is_string(message)) {
      answer(envelope(fail("IPC message must be a JSON text")));
      return TRUE;
    }
    gchar* raw = jsc_value_to_string(message);
    auto parsed = Json::parse(raw ? raw : "", nullptr, false);
    g_free(raw);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
      answer(envelope(fail("IPC message must be {\"cmd\": NAME, \"args\": {...}}")));
      return TRUE;
    }
    std::string name = parsed["cmd"].get<std::string>();
    Json args = parsed.contains("args") ? parsed["args"] : Json::object();
    if (is_builtin_command(name)) {
      answer(envelope(handle_builtin_command(self->app, *self, self->label(), name, Args(name, std::move(args)))));
      return TRUE;
    }
    dispatch_command(self->app, self->commands, name, Args(name, std::move(args)),
                     [answer](CommandResult r) { answer(envelope(r)); });
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(req);
      if (!uri || !is_app_origin(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    if (ev == WEBKIT_LOAD_FINISHED && !self->page_ready_sent) {
      self->page_ready_sent = true;
      if (self->options.on_page_ready) self->options.on_page_ready();
    }
  }

  static gboolean on_key(GtkWidget*, GdkEventKey* ev, gpointer) {
    // The keyboard does not zoom the page.
    if ((ev->state & GDK_CONTROL_MASK) &&
        (ev->keyval == GDK_KEY_plus || ev->keyval == GDK_KEY_minus || ev->keyval == GDK_KEY_equal ||
         ev->keyval == GDK_KEY_0 || ev->keyval == GDK_KEY_KP_Add || ev->keyval == GDK_KEY_KP_Subtract))
      return TRUE;
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    if (self->close_listener) {
      self->app.emit(kCloseRequestedEvent, "{}");
      return TRUE;  // the page decides, then calls destroy
    }
    self->save_state();
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    self->destroyed = true;
    self->pump.attach(nullptr);
    self->view = nullptr;
    gtk_main_quit();
  }

  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    self->capture_state();
    Size s = self->inner_size();
    self->app.emit(kResizedEvent, encode_json(Json{{"height", s.height}, {"width", s.width}}));
    return FALSE;
  }
};

WindowShell::WindowShell(App& app, const AppContext& ctx, GtkEventPump& pump, const CommandTable& commands,
                         WindowShellOptions options)
    : impl_(std::make_unique<Impl>(app, ctx, pump, commands, std::move(options))) {
  impl_->create();
}

WindowShell::~WindowShell() {
  if (impl_->window && !impl_->destroyed) {
    impl_->destroyed = true;
    impl_->pump.attach(nullptr);
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    gtk_widget_destroy(impl_->window);
  }
  if (impl_->web_context) g_object_unref(impl_->web_context);
}

void WindowShell::run() { gtk_main(); }

void WindowShell::quit() { impl_->destroy(); }

void WindowShell::call_page_function(const std::string& body,
                                     std::function<void(std::expected<std::string, std::string>)> cb) {
  auto* holder = new std::function<void(std::expected<std::string, std::string>)>(std::move(cb));
  webkit_web_view_call_async_javascript_function(
      impl_->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* obj, GAsyncResult* res, gpointer p) {
        std::unique_ptr<std::function<void(std::expected<std::string, std::string>)>> f(
            static_cast<std::function<void(std::expected<std::string, std::string>)>*>(p));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(obj), res, &err);
        if (!v) {
          std::string msg = err ? err->message : "script failed";
          if (err) g_error_free(err);
          (*f)(std::unexpected(msg));
          return;
        }
        gchar* json = jsc_value_to_json(v, 0);
        std::string out = json ? json : "null";
        g_free(json);
        g_object_unref(v);
        (*f)(out);
      },
      holder);
}

int run_window_app(const AppComposition& compose) {
  gtk_init(nullptr, nullptr);
  Runtime runtime;
  GtkEventPump pump;
  GtkPlatform platform;
  auto data_dir = default_data_dir();
  App app(runtime, pump, platform, data_dir, Endpoints{kDefaultCloudBaseUrl, kDefaultReleaseApiBaseUrl});
  const CommandTable& commands = compose.build(app);
  AppContext ctx;
  run_on_context_thread([&] { ctx = create_app_context(); });
  WindowShell shell(app, ctx, pump, commands, WindowShellOptions{data_dir, {}});
  struct SetupStep {
    const AppComposition* compose;
    App* app;
  } setup{&compose, &app};
  g_idle_add(
      +[](gpointer p) -> gboolean {
        auto* step = static_cast<SetupStep*>(p);
        step->compose->setup(*step->app);
        return G_SOURCE_REMOVE;
      },
      &setup);
  shell.run();
  // Nothing is torn down: sessions, tunnels and tasks end with the process.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace tessaline::platform

G_GNUC_END_IGNORE_DEPRECATIONS
