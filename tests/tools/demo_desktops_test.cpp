// The demo's skinned panel on X11 desktops: with and without a window manager, with no compositor,
// a plain one and ones that draw shadows. Before a drag, after it and after the demo ends,
// the whole screen is compared with the composed skin over the root colour.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <velumor/image/c32bppDIB.h>
#include "tests/support/pixel_image.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_session.h"
#include "tests/tools/run_tool.h"

namespace velumor::testing {
namespace {

constexpr int kStart = 48;         // the panel's default place
constexpr int kDragX = 200, kDragY = 180;
// Where the demo's form paints its labels and close button over the panel, in panel coordinates.
constexpr int kTextLeft = 36, kTextTop = 26, kTextRight = 312, kTextBottom = 94;

struct DesktopCase {
  const char* name;
  Desktop desktop;
};
void PrintTo(const DesktopCase& c, std::ostream* os) { *os << c.name; }

// Premultiplied source-over onto the root.
ScreenPixel OverRoot(const Bgra& p) {
  const auto channel = [&](int premultiplied, int backdrop) {
    return static_cast<int>(std::lround(premultiplied + backdrop * (255.0 - p[3]) / 255.0));
  };
  return {channel(p[2], XSession::kRoot.r), channel(p[1], XSession::kRoot.g), channel(p[0], XSession::kRoot.b)};
}

class DemoOnADesktop : public ::testing::TestWithParam<DesktopCase> {
 protected:
  // The panel as the demo composes it, from the PNG it writes without a display.
  void SetUp() override {
    const std::string png = scratch.File("skin.png");
    const Result written = RunTool("demo --png " + Quote(png), kToolWithoutDisplay);
    ASSERT_EQ(written.exitCode, 0) << written.err;
    ASSERT_TRUE(skin.LoadPicture_File(png));
  }

  // What the screen must show with the panel's top-left at (left, top), or no panel when left < 0;
  // nullopt where the form paints its own controls.
  std::optional<ScreenPixel> Expected(int x, int y, int left, int top) const {
    const int px = x - left, py = y - top;
    if (left < 0 || px < 0 || py < 0 || px >= skin.Width() || py >= skin.Height()) return XSession::kRoot;
    if (px >= kTextLeft && px < kTextRight && py >= kTextTop && py < kTextBottom) return std::nullopt;
    return OverRoot(GetBgra(skin, px, py));
  }

  // The whole screen against the expectation; the failure counts what differs and what darkened.
  ::testing::AssertionResult ScreenShows(XSession& session, int left, int top) {
    const auto shot = session.Capture(0, 0, XSession::kScreenWidth, XSession::kScreenHeight);
    int wrong = 0, darker = 0;
    std::ostringstream first;
    for (int y = 0; y < XSession::kScreenHeight; ++y) {
      for (int x = 0; x < XSession::kScreenWidth; ++x) {
        const auto want = Expected(x, y, left, top);
        const ScreenPixel got = shot[static_cast<std::size_t>(y) * XSession::kScreenWidth + x];
        if (!want || (std::abs(got.r - want->r) <= 2 && std::abs(got.g - want->g) <= 2 && std::abs(got.b - want->b) <= 2)) {
          continue;
        }
        darker += got.r + got.g + got.b + 6 < want->r + want->g + want->b;
        if (wrong++ == 0) {
          first << " first at (" << x << ", " << y << "): (" << got.r << ", " << got.g << ", " << got.b << ") for ("
                << want->r << ", " << want->g << ", " << want->b << ")";
        }
      }
    }
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " pixels differ, " << darker << " of them darker;" << first.str();
  }

  TempDir scratch;
  c32bppDIB skin;
};

TEST_P(DemoOnADesktop, ShowsThePanelExactlyBeforeAndAfterADragAndLeavesNothingBehind) {
  XSession session(GetParam().desktop);
  ASSERT_TRUE(session.ok());
  const pid_t demo = SpawnProcess({VELUMOR_TOOL, "demo", "--seconds", "60"});
  ASSERT_GT(demo, 0);
  const int middleX = kStart + skin.Width() / 2, middleY = kStart + skin.Height() / 2;
  for (int i = 0; i < 250 && session.PixelAt(middleX, middleY) == XSession::kRoot; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (GetParam().desktop.windowManager) {
    ASSERT_TRUE(session.WaitUntilManaged("Velumor demo"));
  }
  EXPECT_TRUE(ScreenShows(session, kStart, kStart)) << "before the drag";

  // A press on the panel's body below the text, then a diagonal drag in steps, as a hand does.
  const auto at = [](int v) { return std::to_string(v); };
  const int pressX = kStart + 170, pressY = kStart + 150;
  ASSERT_TRUE(session.Xdotool({"mousemove", at(pressX), at(pressY), "mousedown", "1", "sleep", "0.3", "mousemove",
                               at(pressX + 10), at(pressY + 10), "sleep", "0.3", "mousemove", at(pressX + kDragX / 2),
                               at(pressY + kDragY / 2), "sleep", "0.3", "mousemove", at(pressX + kDragX),
                               at(pressY + kDragY), "sleep", "0.3", "mouseup", "1"}));
  EXPECT_TRUE(ScreenShows(session, kStart + kDragX, kStart + kDragY)) << "after the drag";

  ASSERT_TRUE(session.RequestClose("Velumor demo"));
  EXPECT_EQ(WaitForExit(demo, 5000), 0);
  EXPECT_TRUE(ScreenShows(session, -1, -1)) << "after the demo ended";
}

using Compositor = Desktop::Compositor;
INSTANTIATE_TEST_SUITE_P(
    Desktops, DemoOnADesktop,
    ::testing::Values(DesktopCase{"NoCompositor", {Compositor::Off, false}},
                      DesktopCase{"Xcompmgr", {Compositor::Plain, false}},
                      DesktopCase{"XcompmgrShadows", {Compositor::Shadows, false}},
                      DesktopCase{"PicomShadows", {Compositor::PicomShadows, false}},
                      DesktopCase{"OpenboxNoCompositor", {Compositor::Off, true}},
                      DesktopCase{"OpenboxXcompmgr", {Compositor::Plain, true}},
                      DesktopCase{"OpenboxXcompmgrShadows", {Compositor::Shadows, true}},
                      DesktopCase{"OpenboxPicomShadows", {Compositor::PicomShadows, true}}),
    [](const ::testing::TestParamInfo<DesktopCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace velumor::testing
