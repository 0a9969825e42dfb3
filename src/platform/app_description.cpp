#include "platform/app_description.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace tessaline::platform {

namespace {

constexpr int kIconSize = 32;

// A rounded accent square on a transparent ground.
std::vector<std::uint8_t> make_window_icon() {
  std::vector<std::uint8_t> px(kIconSize * kIconSize * 4, 0);
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      int dx = std::max({0, 6 - x, x - (kIconSize - 7)}, std::less<int>());
      int dy = std::max({0, 6 - y, y - (kIconSize - 7)}, std::less<int>());
      if (dx * dx + dy * dy > 36) continue;
      auto* p = &px[(y * kIconSize + x) * 4];
      p[0] = 0x60;
      p[1] = 0xa5;
      p[2] = 0xfa;
      p[3] = 0xff;
    }
  }
  return px;
}

}  // namespace

AppContext build_app_context(const AssetSource& assets) {
  AppContext ctx;
  ctx.assets = &assets;
  ctx.window_icon_rgba = make_window_icon();
  if (!assets.serve("/index.html")) throw std::runtime_error("the built-in files have no entry page");
  return ctx;
}

AppContext create_app_context() { return build_app_context(AssetSource::builtin()); }

bool is_app_origin(std::string_view uri) {
  std::string_view origin = kAppOrigin;
  if (!uri.starts_with(origin)) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

}  // namespace tessaline::platform
