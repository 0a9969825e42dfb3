/*
 * Opens URLs and paths with the desktop's default application and runs the native file choosers.
 * The launcher and the choosers go through one helper that moves a callable to the main loop and
 * blocks the caller until its result is back. Paths become file URIs and then take the same way as
 * URLs.
 */
#include "platform/gtk/gtk_platform.hpp"

#include <gtk/gtk.h>

#include <future>
#include <utility>

#include "platform/gtk/gobject_ref.hpp"

namespace tessaline::platform {

namespace {

// Runs `fn` on the main loop and waits for it (dialogs are called from worker threads).
template <class F>
auto on_main_and_wait(F fn) -> decltype(fn()) {
  using R = decltype(fn());
  // A caller that already owns the main context would be waiting for itself, so it runs the work
  // directly.
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  struct Job {
    F fn;
    std::promise<R> done;
  };
  auto* job = new Job{std::move(fn), {}};
  // Taken before the job is handed over: the main loop may have run and deleted it by the time the
  // invoke returns.
  auto fut = job->done.get_future();
  g_main_context_invoke(
      nullptr,
      +[](gpointer p) -> gboolean {
        auto* j = static_cast<Job*>(p);
        j->done.set_value(j->fn());
        // The waiting thread may already have its result here; the future keeps the shared state
        // alive without the job.
        delete j;
        return G_SOURCE_REMOVE;
      },
      job);
  return fut.get();
}

std::optional<std::filesystem::path> run_chooser(GtkFileChooserAction action, const std::string& title,
                                                 const std::vector<FileFilter>& filters, const std::string& name) {
  // Capturing by reference works because the caller's frame stays blocked until the dialog has
  // closed.
  return on_main_and_wait([&]() -> std::optional<std::filesystem::path> {
    GObjectRef<GtkFileChooserNative> dialog(
        gtk_file_chooser_native_new(title.c_str(), nullptr, action, nullptr, nullptr));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    for (const auto& f : filters) {
      GtkFileFilter* ff = gtk_file_filter_new();
      gtk_file_filter_set_name(ff, f.name.c_str());
      // Extensions come without a dot: "png" becomes the pattern "*.png".
      for (const auto& e : f.extensions) gtk_file_filter_add_pattern(ff, ("*." + e).c_str());
      // The new filter's reference is floating and the chooser takes it over, so nothing is
      // released here.
      gtk_file_chooser_add_filter(chooser, ff);
    }
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
    }
    std::optional<std::filesystem::path> out;
    // This runs a nested main loop, so other events are still served while the dialog is open.
    // Cancelling leaves the result empty, as does a choice without a local file name.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) == GTK_RESPONSE_ACCEPT) {
      if (gchar* f = gtk_file_chooser_get_filename(chooser)) {
        out = std::filesystem::path(f);
        g_free(f);
      }
    }
    return out;
  });
}

}  // namespace

std::expected<void, std::string> GtkPlatform::open_url(const std::string& url) {
  return on_main_and_wait([&]() -> std::expected<void, std::string> {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
      // The message is copied before the error that owns it is freed.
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
  // For "/tmp/a.txt" this opens "/tmp"; a directory is opened itself. A path that does not exist
  // counts as a file, so its parent is opened.
  return open_path(std::filesystem::is_directory(path) ? path : path.parent_path());
}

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
  // The suggested name and the overwrite question apply to this action alone.
  return run_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, title, filters, suggested_name);
}

}  // namespace tessaline::platform
