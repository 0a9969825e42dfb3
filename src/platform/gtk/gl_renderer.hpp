#pragma once

// Which GL the web view would draw with. A software rasterizer (no usable GPU, a virtual display)
// composites the whole window on the CPU for every frame, so a caret blink alone costs several
// per cent of a core and a WebGL terminal is slower than the widget's DOM renderer; the shell then
// keeps the web view out of GL altogether. The web engine reports a masked renderer name to the
// page, so only this side can tell.
#include <optional>
#include <string>
#include <string_view>

namespace tessaline::platform {

// True for the names the software rasterizers give as their GL renderer.
bool is_software_gl_renderer(std::string_view renderer);

// The GL renderer name of the default EGL display, or nothing when no GL context can be made.
std::optional<std::string> default_gl_renderer();

}  // namespace tessaline::platform
