#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <velumor/platform/screen.h>
#include "platform/internal/x11_display.h"
#include "tests/support/x_server.h"

namespace velumor::platform {
namespace {

// A process that looked for a display before it had one (a test run before a server started)
// finds the display that DISPLAY names later.
TEST(Display, ADisplayNamedAfterALookWithoutOneIsUsed) {
  const char* saved = std::getenv("DISPLAY");
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  CloseSharedDisplay();
  ::unsetenv("DISPLAY");
  EXPECT_EQ(SharedDisplay(), nullptr);
  EXPECT_FALSE(GetScreenMetrics().hasDisplay);
  {
    const testing::XvfbServer server({"-screen", "0", "320x200x24"});
    ASSERT_TRUE(server.ok());
    EXPECT_NE(SharedDisplay(), nullptr);
    const ScreenMetrics metrics = GetScreenMetrics();
    EXPECT_TRUE(metrics.hasDisplay);
    EXPECT_EQ(metrics.width, 320);
  }
  if (previous) {
    ::setenv("DISPLAY", previous->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

}  // namespace
}  // namespace velumor::platform
