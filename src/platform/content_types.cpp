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

bool content_type_is_a(const std::string& type, const std::string& super) {
  return g_content_type_is_a(type.c_str(), super.c_str()) != FALSE;
}

}  // namespace tessaline::platform
