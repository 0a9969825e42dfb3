// The program's fixed description: product, window, security section and built-in files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/version.hpp"
#include "platform/asset_server.hpp"

namespace tessaline::platform {

struct WindowDefinition {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Tessaline";
  int width = 1080;
  int height = 720;
  int min_width = 820;
  int min_height = 600;
  bool center = true;
  bool resizable = true;
  bool decorations = false;
  bool transparent = true;
  bool focus = true;
  bool visible = true;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
};

struct AppDescription {
  std::string product_name = "Tessaline";
  std::string version = kAppVersion;
  std::string identifier = "com.tessaline.app";
  std::string description = "Tessaline SSH Client";
  std::string package_name = "tessaline";
  std::string authors = "The Tessaline developers";
  WindowDefinition window;
};

struct AppContext {
  AppDescription description;
  const AssetSource* assets = nullptr;
  std::vector<std::uint8_t> window_icon_rgba;  // 32 x 32, RGBA
};

AppContext build_app_context(const AssetSource& assets);
// Runs on the context thread at start-up.
AppContext create_app_context();

// The custom scheme that serves the built-in files in the window, and the page's own origin.
inline constexpr const char* kAppScheme = "tessaline";
inline constexpr const char* kAppOrigin = "tessaline://localhost";

// True when `uri` belongs to the program's own origin.
bool is_app_origin(std::string_view uri);

}  // namespace tessaline::platform
