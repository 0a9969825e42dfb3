// The web view shows the program's own origin only: navigation elsewhere and new windows are
// refused.
#pragma once

#include <webkit2/webkit2.h>

namespace tessaline::platform {

void install_navigation_policy(WebKitWebView* view);

}  // namespace tessaline::platform
