// The program's own scheme: the web view asks it for every built-in file of the page, and it
// answers from the embedded files, with the security policy header on every HTML page.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/asset_server.hpp"

namespace tessaline::platform {

// Registers the scheme on `context` as a secure, CORS-enabled origin served from `assets`,
// which must outlive the context.
void register_app_scheme(WebKitWebContext* context, const AssetSource& assets);

}  // namespace tessaline::platform
