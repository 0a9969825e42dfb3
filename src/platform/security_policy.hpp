// The content security policy sent with every built-in HTML page.
#pragma once

#include <string>
#include <vector>

namespace tessaline::platform {

// The configured policy, before the build-time script digests are added.
std::string configured_policy();
// The header value: the configured policy with `script_digests` added to script-src after 'self'.
std::string content_security_policy(const std::vector<std::string>& script_digests);

}  // namespace tessaline::platform
