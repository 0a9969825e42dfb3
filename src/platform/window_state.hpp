// The window's saved size, position and state, kept in ".window-state.json" in the data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tessaline::platform {

inline constexpr const char* kWindowStateFile = ".window-state.json";

struct WindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = false;
  bool fullscreen = false;
  bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState>;  // by window label

// Reads the file; a missing or unreadable file gives no states, and a damaged entry is skipped.
WindowStates load_window_states(const std::filesystem::path& data_dir);
// Writes the file (pretty-printed), replacing it through a temporary file.
bool save_window_states(const std::filesystem::path& data_dir, const WindowStates& states);

std::string encode_window_states(const WindowStates& states);
WindowStates decode_window_states(const std::string& text);

}  // namespace tessaline::platform
