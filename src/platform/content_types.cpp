#include "platform/content_types.hpp"

#include <gio/gio.h>

namespace tessaline::platform {

std::optional<std::string> guess_content_type(std::string_view name, std::span<const std::uint8_t> head) {
  const std::string file_name(name);
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(file_name.c_str(), head.empty() ? nullptr : head.data(), head.size(), &uncertain);
  if (!type) return std::nullopt;
  std::string out(type);
  g_free(type);
  if (uncertain && out == "application/octet-stream") return std::nullopt;
  return out;
}

bool content_type_equals(const std::string& a, const std::string& b) {
  return g_content_type_equals(a.c_str(), b.c_str()) != FALSE;
}

}  // namespace tessaline::platform
