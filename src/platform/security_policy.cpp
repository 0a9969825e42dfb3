/*
 * Builds the content security policy text from one ordered list of directives, either as it stands
 * or with script digests added. The list is made anew for each call, so digests added for one
 * policy do not carry over into the next.
 */
#include "platform/security_policy.hpp"

#include <utility>

#include "lib/startup.hpp"

namespace tessaline::platform {

namespace {

// Local hosts of the web view's asset and command channels.
constexpr const char* kAssetHostOrigin = "https://asset.localhost";
constexpr const char* kIpcHostOrigin = "https://ipc.localhost";

std::vector<std::pair<std::string, std::string>> directives() {
  return {
      {"default-src", "'self'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"img-src", std::string("'self' data: asset: ") + kAssetHostOrigin},
      {"font-src", "'self' data:"},
      {"connect-src", std::string("'self' ipc: ") + kIpcHostOrigin + " " + kDefaultCloudBaseUrl},
      {"frame-src", "'none'"},
      {"object-src", "'none'"},
      {"base-uri", "'self'"},
  };
}

std::string join(const std::vector<std::pair<std::string, std::string>>& ds) {
  std::string out;
  for (const auto& [name, sources] : ds) {
    // The separator goes before every directive but the first, so the text has no trailing
    // semicolon.
    if (!out.empty()) out += "; ";
    out += name + " " + sources;
  }
  return out;
}

}  // namespace

std::string configured_policy() { return join(directives()); }

// Each digest is appended unchanged after a space, so it must arrive in quoted source form, as in
// 'self' 'sha256-…'. With no digests the result equals configured_policy().
std::string content_security_policy(const std::vector<std::string>& script_digests) {
  auto ds = directives();
  for (auto& [name, sources] : ds) {
    if (name == "script-src") {
      for (const auto& d : script_digests) sources += " " + d;
    }
  }
  return join(ds);
}

}  // namespace tessaline::platform
