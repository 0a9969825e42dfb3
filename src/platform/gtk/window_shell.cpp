/*
 * Builds the program's window and web view and connects them to the rest of the program.
 * Impl::create() restores the saved geometry, wires the scheme, the message channel and the
 * signals, then loads the page; from there GTK calls the static callbacks with the Impl as their
 * user data. Commands from the page come in through WindowControl, and events go out through
 * App::emit. The `destroyed` flag is shared by every closing path, and window state must be
 * captured before it is set.
 */
#include "platform/gtk/window_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/builtin_commands.hpp"
#include "platform/file_drop.hpp"
#include "platform/gtk/caret_rest.hpp"
#include "platform/gtk/gl_renderer.hpp"
#include "platform/gtk/gobject_ref.hpp"
#include "platform/gtk/ipc_handler.hpp"
#include "platform/gtk/navigation_policy.hpp"
#include "platform/gtk/scheme_handler.hpp"
#include "platform/link_hook.hpp"
#include "platform/private_files.hpp"
#include "platform/window_state.hpp"

namespace tessaline::platform {

namespace {

constexpr int kIconSide = 32;  // the built-in icon is 32 x 32 RGBA

// The desktop offers dragged files under this target.
constexpr const char* kUriListTarget = "text/uri-list";

// Files from another program: the web view's own drags (text, links, images inside the page)
// have a source widget in this process and stay the page's business.
bool is_desktop_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  const GdkAtom uri_list = gdk_atom_intern_static_string(kUriListTarget);
  // The target list belongs to the drag context and is not freed here. Atoms are interned, so
  // equal names compare as equal pointers.
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

std::vector<std::string> local_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    // Only files of this machine: other schemes name nothing a file command could read.
    if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(file);
      g_free(file);
    }
  }
  g_strfreev(uris);
  return paths;
}

// Asked once: the answer does not change while the program runs.
bool gl_draws_in_software() {
  // When no renderer can be determined the answer is false, and create() leaves the web view's
  // acceleration settings alone.
  static const bool software = [] {
    const auto renderer = default_gl_renderer();
    return renderer && is_software_gl_renderer(*renderer);
  }();
  return software;
}

}  // namespace

// The window's state and its GTK callbacks. Signal handlers and the IpcHandler keep this object's
// address, so it must not move; WindowShell holds it through a unique_ptr for its whole life.
struct WindowShell::Impl final : WindowControl {
  App& app;
  // Held by reference, and the IpcHandler keeps a reference to the label inside it, so the context
  // must outlive the shell.
  const AppContext& ctx;
  GtkEventPump& pump;
  WindowShellOptions options;
  IpcHandler ipc;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GObjectRef<WebKitWebContext> web_context;
  // States of all windows by label, as loaded from disk. save_state() replaces only this window's
  // entry and writes the whole map back.
  WindowStates states;
  WindowState current;
  FileDropTracker file_drag;
  std::unique_ptr<CaretRest> caret_rest;
  // While set, a close request becomes an event for the page instead of closing the window.
  bool close_listener = false;
  bool page_ready_sent = false;
  bool destroyed = false;

  Impl(App& a, const AppContext& c, GtkEventPump& p, const CommandTable& t, WindowShellOptions o)
      : app(a), ctx(c), pump(p), options(std::move(o)), ipc(a, t, *this, c.description.window.label) {}

  const std::string& label() const { return ctx.description.window.label; }

  // -- WindowControl
  void minimize() override { gtk_window_iconify(GTK_WINDOW(window)); }
  void maximize() override { gtk_window_maximize(GTK_WINDOW(window)); }
  void unmaximize() override { gtk_window_unmaximize(GTK_WINDOW(window)); }
  bool is_maximized() override { return gtk_window_is_maximized(GTK_WINDOW(window)); }
  bool is_minimized() override {
    // There is no GdkWindow until the widget is realized; until then the answer is false.
    GdkWindow* g = gtk_widget_get_window(window);
    return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
  }
  bool is_fullscreen() override {
    GdkWindow* g = gtk_widget_get_window(window);
    return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_FULLSCREEN);
  }
  bool is_focused() override { return gtk_window_is_active(GTK_WINDOW(window)); }
  bool is_visible() override { return gtk_widget_get_visible(window); }
  // With a listener the page gets the event and has to call destroy() itself; without one the
  // window closes at once.
  void request_close() override {
    if (close_listener) {
      app.emit(kCloseRequestedEvent, "{}");
    } else {
      destroy();
    }
  }
  // The order matters: save_state() records nothing once `destroyed` is set, and the flag is set
  // before the widget goes so that a second call returns at once. The widget's "destroy" signal
  // then runs on_destroy(), which ends the main loop.
  void destroy() override {
    if (destroyed) return;
    save_state();
    destroyed = true;
    gtk_widget_destroy(window);
  }
  // The request comes from the page without a GDK event, so the pointer's position is read from
  // the default seat and the move starts as if button 1 were held there. Without a pointer device
  // nothing happens.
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
    static const std::map<std::string, GdkWindowEdge> edges = {{"North", GDK_WINDOW_EDGE_NORTH},
                                                               {"South", GDK_WINDOW_EDGE_SOUTH},
                                                               {"East", GDK_WINDOW_EDGE_EAST},
                                                               {"West", GDK_WINDOW_EDGE_WEST},
                                                               {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
                                                               {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
                                                               {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
                                                               {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
    auto it = edges.find(dir);
    // Direction names are matched exactly, so "north" or an empty string is ignored.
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
    // Fractions are cut off before the minimum applies: with a minimum width of 400, a request for
    // 300.7 becomes 300 and then 400, and 900.7 becomes 900.
    gtk_window_resize(GTK_WINDOW(window), std::max(static_cast<int>(w), def.min_width),
                      std::max(static_cast<int>(h), def.min_height));
  }
  void set_title(const std::string& t) override { gtk_window_set_title(GTK_WINDOW(window), t.c_str()); }
  std::string title() override {
    const char* t = gtk_window_get_title(GTK_WINDOW(window));
    return t ? t : "";
  }
  // GTK reports the size in logical units; multiplying by the scale factor gives device pixels, so
  // 800 x 600 at scale 2 is returned as 1600 x 1200. set_size() passes its values to GTK unscaled.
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
    // Nothing can be read before create() has made the window or after it has gone; `current` then
    // keeps its last values.
    if (!window || destroyed) return;
    bool max = gtk_window_is_maximized(GTK_WINDOW(window));
    current.maximized = max;
    current.visible = gtk_widget_get_visible(window);
    current.decorated = gtk_window_get_decorated(GTK_WINDOW(window));
    current.fullscreen = is_fullscreen();
    // Size and position are taken only in the normal state, so a window closed while maximized or
    // fullscreen still saves the geometry it should return to.
    if (!max && !current.fullscreen) {
      int w = 0, h = 0, x = 0, y = 0;
      gtk_window_get_size(GTK_WINDOW(window), &w, &h);
      gtk_window_get_position(GTK_WINDOW(window), &x, &y);
      // The previous position is the one from the last capture, even if nothing moved: captures at
      // x = 10, 50 and 50 leave prev_x at 10 after the second and at 50 after the third.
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
    // Loaded before the window is built, because the saved geometry is looked up further down.
    states = load_window_states(options.data_dir);

    auto data_root = options.data_dir / "webview";
    // Made here rather than by the web engine, so the data folder and the page's storage are
    // private whatever the umask; the engine still reports its own failures.
    if (!ensure_private_folder(options.data_dir)) (void)ensure_private_folder(data_root);
    GObjectRef<WebKitWebsiteDataManager> dm(
        webkit_website_data_manager_new("base-data-directory", (data_root / "data").c_str(), "base-cache-directory",
                                        (data_root / "cache").c_str(), nullptr));
    web_context.reset(webkit_web_context_new_with_website_data_manager(dm.get()));
    // The web context holds its own reference to the data manager.
    dm.reset();
    register_app_scheme(web_context.get(), *ctx.assets);

    GObjectRef<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
    // The message handler and the link script are added before the view exists, so the first page
    // load already has both.
    ipc.connect(ucm.get());
    WebKitUserScript* hook = webkit_user_script_new(kLinkHookScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm.get(), hook);
    webkit_user_script_unref(hook);

    // The context and the content manager can be given to a web view only at construction, hence
    // g_object_new with properties.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(), "user-content-manager",
                                        ucm.get(), nullptr));
    ucm.reset();
    ipc.set_view(view);
    WebKitSettings* s = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(s, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    if (gl_draws_in_software()) {
      // Composited frames would go through the CPU rasterizer whole; painted without GL, a frame
      // costs only what changed. The terminals then keep the widget's DOM renderer, faster there
      // than WebGL read back from a software context.
      webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      webkit_settings_set_enable_webgl(s, FALSE);
    }
    install_navigation_policy(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), this);
    // With a clear background, whatever the page leaves unpainted shows the window behind it,
    // which the RGBA visual below can make see-through.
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
      // A visual has to be chosen before the window is realized, which happens in
      // gtk_widget_show_all. If the screen offers no RGBA visual, the default one stays.
      if (GdkVisual* v = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, v);
      gtk_widget_set_app_paintable(window, TRUE);
    }
    if (!ctx.window_icon_rgba.empty()) {
      // The pixbuf points at the context's bytes without copying or freeing them, so they must
      // outlive it. A row is 32 * 4 = 128 bytes, so the buffer must hold 32 * 128 = 4096.
      GObjectRef<GdkPixbuf> icon(gdk_pixbuf_new_from_data(ctx.window_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                          kIconSide, kIconSide, kIconSide * 4, nullptr, nullptr));
      gtk_window_set_icon(GTK_WINDOW(window), icon.get());
    }
    auto saved = states.find(def.label);
    // A saved entry with a zero width or height is treated as absent, and the window opens with
    // its described defaults.
    if (saved != states.end() && saved->second.width > 0 && saved->second.height > 0) {
      // Seeds `current`, so that a window restored maximized and closed that way saves its normal
      // geometry again rather than zeros.
      current = saved->second;
      gtk_window_set_default_size(GTK_WINDOW(window), std::max<int>(current.width, def.min_width),
                                  std::max<int>(current.height, def.min_height));
      gtk_window_move(GTK_WINDOW(window), current.x, current.y);
      // The normal size and position are set first, giving the window something to go back to when
      // it is unmaximized.
      if (current.maximized) gtk_window_maximize(GTK_WINDOW(window));
      if (current.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    } else {
      gtk_window_set_default_size(GTK_WINDOW(window), def.width, def.height);
      if (def.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    caret_rest = std::make_unique<CaretRest>(window, view);
    g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_destroy), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(&Impl::on_configure), this);
    g_signal_connect(view, "key-press-event", G_CALLBACK(&Impl::on_key), this);
    if (def.drag_drop_enabled) {
      // Connected before the web view's own handlers run, so a desktop file drag never reaches the
      // page as its own drag events.
      g_signal_connect(view, "drag-motion", G_CALLBACK(&Impl::on_drag_motion), this);
      g_signal_connect(view, "drag-leave", G_CALLBACK(&Impl::on_drag_leave), this);
      g_signal_connect(view, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), this);
      g_signal_connect(view, "drag-data-received", G_CALLBACK(&Impl::on_drag_data_received), this);
    }

    // The pump gets its view before the load starts, since on_load_changed() reports the committed
    // page to it.
    pump.attach(view);
    // The address joins origin, slash and path, so a described url of "index.html" ends in
    // "/index.html"; the url should carry no leading slash of its own.
    std::string url = kAppOrigin;
    url += "/";
    url += def.url;
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show_all(window);
    if (def.focus) gtk_window_present(GTK_WINDOW(window));
  }

  // -- callbacks
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    // Every committed load, reloads included, is reported to the pump, while the ready callback
    // below runs for the first finished load only.
    if (ev == WEBKIT_LOAD_COMMITTED) self->pump.page_loaded();
    if (ev == WEBKIT_LOAD_FINISHED && !self->page_ready_sent) {
      self->page_ready_sent = true;
      if (self->options.on_page_ready) self->options.on_page_ready();
    }
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self_ptr) {
    static_cast<Impl*>(self_ptr)->pump.page_lost();
  }

  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self_ptr) {
    // FALSE passes the drag on to the web view, which handles drags that start inside the page.
    if (!is_desktop_file_drag(context)) return FALSE;
    static_cast<Impl*>(self_ptr)->file_drag.motion({static_cast<double>(x), static_cast<double>(y)});
    // Tells the drag source that a copy would be accepted here; returning TRUE keeps the web
    // view's own handler from running.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self_ptr) {
    if (!is_desktop_file_drag(context)) return;
    static_cast<Impl*>(self_ptr)->file_drag.leave();
    // This signal has no return value to stop it with, so the emission is stopped by name before
    // the web view sees it.
    g_signal_stop_emission_by_name(widget, "drag-leave");
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                               gpointer self_ptr) {
    if (!is_desktop_file_drag(context)) return FALSE;
    static_cast<Impl*>(self_ptr)->file_drag.drop({static_cast<double>(x), static_cast<double>(y)});
    // The files come with drag-data-received.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriListTarget), time);
    return TRUE;
  }

  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                    guint, guint time, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    // Data is taken over only for a desktop drag that the tracker still follows; in other cases
    // the emission continues to the web view.
    if (!is_desktop_file_drag(context) || !self->file_drag.dragging()) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    auto payload = self->file_drag.files_received(local_paths(data));
    // The source is told whether the drop succeeded, and FALSE for deletion means it keeps its
    // files. This comes before the payload is moved into the event.
    gtk_drag_finish(context, payload.has_value(), FALSE, time);
    if (payload) self->app.emit(kFileDropEvent, std::move(*payload));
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
    // Closing by the window manager follows the same rule as request_close().
    if (self->close_listener) {
      self->app.emit(kCloseRequestedEvent, "{}");
      return TRUE;  // the page decides, then calls destroy
    }
    // Returning FALSE lets GTK destroy the window, so the state is saved while it can still be
    // read.
    self->save_state();
    return FALSE;
  }

  // Runs however the window is destroyed, except from ~WindowShell, which disconnects it first.
  // The view goes with the window, so each holder of its pointer is cleared before the main loop
  // is told to quit.
  static void on_destroy(GtkWidget*, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    self->destroyed = true;
    self->caret_rest.reset();
    self->pump.attach(nullptr);
    self->view = nullptr;
    self->ipc.set_view(nullptr);
    gtk_main_quit();
  }

  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    // Only memory is updated here; the file is written when the window closes. GTK sends this
    // signal for moves as well as resizes, so the resized event can repeat an unchanged size.
    self->capture_state();
    Size s = self->inner_size();
    self->app.emit(kResizedEvent, encode_json(Json{{"height", s.height}, {"width", s.width}}));
    return FALSE;
  }
};

// The window is built in a second step, once the Impl is in its final place and impl_ owns it.
WindowShell::WindowShell(App& app, const AppContext& ctx, GtkEventPump& pump, const CommandTable& commands,
                         WindowShellOptions options)
    : impl_(std::make_unique<Impl>(app, ctx, pump, commands, std::move(options))) {
  impl_->create();
}

WindowShell::~WindowShell() {
  // Needed only when the shell goes while its window is still open. The window's handlers are
  // disconnected before it is destroyed, so on_destroy() does not run and the clean-up is done
  // here; the window state is not saved on this path.
  if (impl_->window && !impl_->destroyed) {
    impl_->destroyed = true;
    impl_->caret_rest.reset();
    impl_->pump.attach(nullptr);
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    gtk_widget_destroy(impl_->window);
  }
}

void WindowShell::run() { gtk_main(); }

// Closes without asking the page, even when a close listener is set, and saves the window state.
void WindowShell::quit() { impl_->destroy(); }

void WindowShell::call_page_function(const std::string& body,
                                     std::function<void(std::expected<std::string, std::string>)> cb) {
  // The callback moves to the heap because the call finishes later, from the main loop; the
  // completion handler takes ownership and frees it on both the failure and the success path.
  auto* holder = new std::function<void(std::expected<std::string, std::string>)>(std::move(cb));
  webkit_web_view_call_async_javascript_function(
      impl_->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* obj, GAsyncResult* res, gpointer p) {
        std::unique_ptr<std::function<void(std::expected<std::string, std::string>)>> f(
            static_cast<std::function<void(std::expected<std::string, std::string>)>*>(p));
        GError* err = nullptr;
        GObjectRef<JSCValue> v(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(obj), res, &err));
        if (!v) {
          // The message is copied before the error that owns it is freed.
          std::string msg = err ? err->message : "script failed";
          if (err) g_error_free(err);
          (*f)(std::unexpected(msg));
          return;
        }
        // A result with no JSON form, such as undefined, gives a null pointer and is passed on as
        // the text "null"; an object like {a: 1} arrives as {"a":1}.
        gchar* json = jsc_value_to_json(v.get(), 0);
        std::string out = json ? json : "null";
        g_free(json);
        v.reset();
        (*f)(out);
      },
      holder);
}

}  // namespace tessaline::platform
