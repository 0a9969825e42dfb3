/*
 * Answers the web view's requests for the program's own scheme from an AssetSource. Each request
 * is checked for its origin, its path is normalized and looked up, and the result goes back as an
 * in-memory stream with its headers, or as a GIO error when either step fails. The asset source
 * travels as a raw pointer in the callback's user data.
 */
#include "platform/gtk/scheme_handler.hpp"

#include <libsoup/soup.h>

#include <string>

#include "platform/app_description.hpp"
#include "platform/gtk/gobject_ref.hpp"

namespace tessaline::platform {

namespace {

constexpr guint kStatusOk = 200;

// Finishing with an error does not take the GError over, so it is freed here.
void refuse(WebKitURISchemeRequest* req, gint code, const char* text) {
  GError* e = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(req, e);
  g_error_free(e);
}

void on_scheme_request(WebKitURISchemeRequest* req, gpointer assets_ptr) {
  const auto& assets = *static_cast<const AssetSource*>(assets_ptr);
  std::string uri = webkit_uri_scheme_request_get_uri(req);
  const char* raw_path = webkit_uri_scheme_request_get_path(req);
  if (!is_app_origin(uri)) {
    refuse(req, G_IO_ERROR_PERMISSION_DENIED, "foreign origin");
    return;
  }
  auto served = assets.serve(normalize_request_path(raw_path ? raw_path : "/"));
  if (!served) {
    refuse(req, G_IO_ERROR_NOT_FOUND, "asset not found");
    return;
  }
  // The body moves to the heap so that GBytes can point into it without a copy; the free function
  // deletes it when the last reference to the bytes goes.
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference, which keeps the body alive for the size read below.
  g_bytes_unref(bytes);
  GObjectRef<WebKitURISchemeResponse> resp(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
  webkit_uri_scheme_response_set_content_type(resp.get(), served->content_type.c_str());
  webkit_uri_scheme_response_set_status(resp.get(), kStatusOk, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (served->content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(resp.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const AssetSource& assets) {
  // The const_cast only fits the pointer into gpointer; on_scheme_request turns it back into a
  // const reference.
  webkit_web_context_register_uri_scheme(context, kAppScheme, &on_scheme_request, const_cast<AssetSource*>(&assets),
                                         nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kAppScheme);
}

}  // namespace tessaline::platform
