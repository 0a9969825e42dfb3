// The version this build reports. Every other test reads it from the build (and the page's tests
// from ui/package.json, which the build holds equal), so this is the one place that names it: a
// new version is a change seen here.
#include "lib/version.hpp"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

TEST(AppVersion, IsTheReleasedOne) { EXPECT_STREQ(kAppVersion, "0.3.8"); }

}  // namespace
}  // namespace tessaline
