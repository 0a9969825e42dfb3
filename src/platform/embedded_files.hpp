// The built-in page files, Brotli-compressed at build time (generated source).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tessaline::platform {

struct EmbeddedFile {
  const char* path;  // served path, beginning with "/"
  const unsigned char* data;
  std::size_t size;      // compressed
  std::size_t raw_size;  // decompressed
};

const std::vector<EmbeddedFile>& embedded_files();
// 'sha256-…' sources of the page scripts, for the security policy.
const std::vector<std::string>& embedded_script_digests();

}  // namespace tessaline::platform
