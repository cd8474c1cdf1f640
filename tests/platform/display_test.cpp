#include <gtest/gtest.h>

#include <cstdlib>

#include <velumor/platform/screen.h>
#include "platform/x11/internal/x11_display.h"
#include "tests/support/x_server.h"

namespace velumor::platform {
namespace {

// A process that looked for a display before DISPLAY named one finds it once DISPLAY does.
TEST(Display, ADisplayNamedAfterALookWithoutOneIsUsed) {
  const testing::XvfbServer server({"-screen", "0", "320x200x24"});
  ASSERT_TRUE(server.ok());
  ::unsetenv("DISPLAY");
  EXPECT_EQ(SharedDisplay(), nullptr);
  EXPECT_FALSE(GetScreenMetrics().hasDisplay);

  ::setenv("DISPLAY", server.display().c_str(), 1);
  EXPECT_NE(SharedDisplay(), nullptr);
  const ScreenMetrics metrics = GetScreenMetrics();
  EXPECT_TRUE(metrics.hasDisplay);
  EXPECT_EQ(metrics.width, 320);
}

}  // namespace
}  // namespace velumor::platform
