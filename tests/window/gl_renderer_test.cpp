/*
 * Feeds a table of GL renderer names to is_software_gl_renderer and checks that CPU rasterizers
 * are recognised while GPU drivers are not.
 */
#include "platform/gtk/gl_renderer.hpp"

#include <gtest/gtest.h>

namespace {

using tessaline::platform::is_software_gl_renderer;

TEST(GlRenderer, TellsSoftwareRasterizersFromGpus) {
  struct Case {
    const char* renderer;
    bool software;
  };
  // The radeonsi row mentions LLVM just as the llvmpipe row does, so matching on "LLVM" alone
  // would fail here; an empty name counts as not software.
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer (swrast)", true},
      {"Google SwiftShader", true},
      {"ANGLE (Microsoft, Microsoft Basic Render Driver Direct3D11)", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_software_gl_renderer(c.renderer), c.software) << c.renderer;
}

}  // namespace
