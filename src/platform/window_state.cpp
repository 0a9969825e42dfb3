#include "platform/window_state.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/private_files.hpp"

namespace tessaline::platform {

namespace {

template <class T>
bool take(const nlohmann::json& o, const char* key, T& out) {
  auto it = o.find(key);
  if (it == o.end()) return false;
  try {
    if constexpr (std::is_same_v<T, bool>) {
      if (!it->is_boolean()) return false;
    } else {
      if (!it->is_number_integer()) return false;
    }
    out = it->get<T>();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string encode_window_states(const WindowStates& states) {
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  for (const auto& [label, s] : states) {
    nlohmann::ordered_json w;
    w["width"] = s.width;
    w["height"] = s.height;
    w["x"] = s.x;
    w["y"] = s.y;
    w["prev_x"] = s.prev_x;
    w["prev_y"] = s.prev_y;
    w["maximized"] = s.maximized;
    w["visible"] = s.visible;
    w["decorated"] = s.decorated;
    w["fullscreen"] = s.fullscreen;
    root[label] = w;
  }
  return root.dump(2);
}

WindowStates decode_window_states(const std::string& text) {
  WindowStates out;
  auto root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return out;
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (!it->is_object()) continue;
    WindowState s;
    const auto& o = *it;
    bool ok = take(o, "width", s.width) && take(o, "height", s.height) && take(o, "x", s.x) && take(o, "y", s.y) &&
              take(o, "prev_x", s.prev_x) && take(o, "prev_y", s.prev_y) && take(o, "maximized", s.maximized) &&
              take(o, "visible", s.visible) && take(o, "decorated", s.decorated) && take(o, "fullscreen", s.fullscreen);
    if (ok) out[it.key()] = s;
  }
  return out;
}

WindowStates load_window_states(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / kWindowStateFile, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return decode_window_states(ss.str());
}

bool save_window_states(const std::filesystem::path& data_dir, const WindowStates& states) {
  if (ensure_private_folder(data_dir)) return false;
  auto target = data_dir / kWindowStateFile;
  auto tmp = target;
  tmp += ".tmp";
  std::error_code ec = write_private_text(tmp, encode_window_states(states));
  if (!ec) std::filesystem::rename(tmp, target, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace tessaline::platform
