/*
 * Asks EGL which renderer the default display offers and recognises CPU rasterizers by name. The
 * probe brings up a short-lived GLES 2 context, reads one string while it is current and takes
 * everything down again before returning. Neither function calls the other, so what a missing name
 * means is left to the caller.
 */
#include "platform/gtk/gl_renderer.hpp"

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace tessaline::platform {

namespace {

// Mesa's llvmpipe, softpipe and swrast, Google's SwiftShader, and Windows' basic render driver.
constexpr std::array<std::string_view, 5> kSoftwareRenderers{"llvmpipe", "softpipe", "swrast", "swiftshader",
                                                             "basic render"};

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
  // which is undefined.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// One display, one context, made current without a surface and undone on every path.
class ProbeContext {
 public:
  // Setup stops at the first failure; the members record how far it got, and the destructor undoes
  // just that much.
  ProbeContext() {
    display_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr)) {
      display_ = EGL_NO_DISPLAY;
      return;
    }
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return;
    const EGLint config_attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // The call can succeed with no matching config, so the count is checked as well.
    if (!eglChooseConfig(display_, config_attrs, &config, 1, &count) || count < 1) return;
    const EGLint context_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, context_attrs);
    if (context_ == EGL_NO_CONTEXT) return;
    current_ = eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
  }
  ~ProbeContext() {
    if (display_ == EGL_NO_DISPLAY) return;
    if (current_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    // The context was released first: destroying one that is still current only marks it for
    // deletion.
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    eglTerminate(display_);
  }
  ProbeContext(const ProbeContext&) = delete;
  ProbeContext& operator=(const ProbeContext&) = delete;

  bool current() const { return current_; }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  bool current_ = false;
};

}  // namespace

bool is_software_gl_renderer(std::string_view renderer) {
  // The table is lower case, so "LLVMpipe (128 bits)" becomes "llvmpipe (128 bits)" and matches;
  // an empty name matches nothing.
  const std::string name = lower(renderer);
  return std::ranges::any_of(kSoftwareRenderers, [&](std::string_view s) { return name.find(s) != std::string::npos; });
}

std::optional<std::string> default_gl_renderer() {
  ProbeContext probe;
  if (!probe.current()) return std::nullopt;
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (!name) return std::nullopt;
  // Copied while the context still exists, since the GL string belongs to it.
  return std::string(name);
}

}  // namespace tessaline::platform
