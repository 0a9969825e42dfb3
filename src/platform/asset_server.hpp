// Answers the web view's requests for the program's own origin from the built-in files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/embedded_files.hpp"

namespace tessaline::platform {

struct AssetResponse {
  std::string path;                                    // the stored path that was served
  std::string content_type;                            // from the extension
  std::string body;                                    // decompressed
  std::optional<std::string> content_security_policy;  // set for HTML pages
};

class AssetSource {
 public:
  explicit AssetSource(const std::vector<EmbeddedFile>& files, std::vector<std::string> script_digests);
  // The built-in set of this build.
  static const AssetSource& builtin();

  // Lookup chain: the path, the path + ".html", the path + "/index.html", then "/index.html".
  std::optional<AssetResponse> serve(std::string_view request_path) const;
  std::vector<std::string> paths() const;
  const std::vector<std::string>& script_digests() const { return digests_; }

 private:
  const EmbeddedFile* lookup(std::string_view path) const;
  const std::vector<EmbeddedFile>& files_;
  std::vector<std::string> digests_;
};

std::string content_type_for(std::string_view path);
// Decompresses one Brotli stream; nullopt when it is damaged.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t size_hint);
// Strips the query and fragment from a request path and makes sure it begins with "/".
std::string normalize_request_path(std::string_view raw);

}  // namespace tessaline::platform
