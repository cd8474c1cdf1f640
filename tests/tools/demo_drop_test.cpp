// Dropping an image file from another program onto the demo makes it the skin's inner picture.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <velumor/bridge/cGDIPlus.h>
#include <velumor/image/c32bppDIB.h>
#include "tests/support/temp_dir.h"
#include "tests/support/x_session.h"

namespace velumor::testing {
namespace {

std::string Output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (pipe) ::pclose(pipe);
  return out;
}

int Wait(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EndProcess(pid);
  return -1;
}

// The panel shows at (48, 48); the emblem's place on it is a 56-pixel square at (248, 132).
constexpr int kPanelX = 48, kPanelY = 48, kPanelWidth = 340, kPanelHeight = 220;
constexpr int kPlaceX = kPanelX + 248, kPlaceY = kPanelY + 132, kPlaceSize = 56;

bool IsRed(ScreenPixel p) { return p.r > 200 && p.g < 60 && p.b < 60; }

// A solid red picture of the given size, saved under the name in the folder.
void WriteRedPicture(const std::string& file, int width, int height) {
  c32bppDIB red;
  ASSERT_TRUE(red.InitializeDIB(width, height));
  for (int i = 0; i < width * height; ++i) {
    std::uint8_t* p = red.BitsPointer() + i * 4;
    p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
  }
  std::vector<std::uint8_t> unused;
  ASSERT_TRUE(cGDIPlus().SaveToPNG(file, unused, red, 0));
}

// Runs the demo, drops the URI on it from another program, waits until the point (x, y) of the
// screen turns red and takes the panel's picture; returns what the demo printed until it ended.
std::string DropOnTheDemo(XSession& session, TempDir& dir, const std::string& uri, int x, int y,
                          std::vector<ScreenPixel>& panel) {
  const std::string log = dir.File("demo.out");
  const pid_t demo = SpawnProcess({"sh", "-c", std::string(VELUMOR_TOOL) + " demo --seconds 4 > '" + log + "'"});
  EXPECT_GT(demo, 0);
  const std::string window = Output("timeout 5 xdotool search --sync --onlyvisible --name '^Velumor demo$' | head -1");
  EXPECT_FALSE(window.empty()) << "the demo's form did not show";
  const ScreenPixel before = session.PixelAt(x, y);
  const pid_t source = SpawnProcess({XDND_SOURCE, window.substr(0, window.find('\n')), "100", "100", uri});
  EXPECT_EQ(Wait(source, 10), 0) << "the drop was not accepted and finished";
  // The emblem is drawn at 90 % over the panel: nearly, not exactly, red.
  ScreenPixel after = before;
  for (int i = 0; i < 100 && !IsRed(after); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = session.PixelAt(x, y);
  }
  EXPECT_TRUE(IsRed(after)) << "the gold emblem (" << before.r << ", " << before.g << ", " << before.b
                            << ") became the dropped red picture, not (" << after.r << ", " << after.g << ", "
                            << after.b << ")";
  panel = session.Capture(kPanelX, kPanelY, kPanelWidth, kPanelHeight);
  EXPECT_EQ(Wait(demo, 10), 0);
  const auto out = ReadAll(log);
  return std::string(out.begin(), out.end());
}

TEST(DemoDrop, ADroppedImageWithAnyNameBecomesTheInnerPicture) {
  XSession session;
  ASSERT_TRUE(session.ok());
  TempDir dir;
  // A solid red square, named in Greek and CJK with a space and a percent sign.
  const std::string name = "\xCE\xB5\xCE\xB9\xCE\xBA\xCF\x8C\xCE\xBD\xCE\xB1 \xE5\x86\x99 100%.png";
  WriteRedPicture(dir.File(name), kPlaceSize, kPlaceSize);
  const std::string uri = "file://" + dir.path().string() + "/%CE%B5%CE%B9%CE%BA%CF%8C%CE%BD%CE%B1%20%E5%86%99%20100%25.png";
  std::vector<ScreenPixel> panel;
  const std::string out = DropOnTheDemo(session, dir, uri, kPlaceX + kPlaceSize / 2, kPlaceY + kPlaceSize / 2, panel);
  EXPECT_NE(out.find("dropped: " + dir.File(name) + "\n"), std::string::npos) << out;
}

// A picture larger than the emblem's place is scaled down into it with its aspect kept: red shows
// only on the scaled rectangle at the place's corner, never on the panel's border.
TEST(DemoDrop, ADroppedImageLargerThanItsPlaceIsScaledDownToFitIt) {
  XSession session;
  ASSERT_TRUE(session.ok());
  for (const auto& [width, height, fitWidth, fitHeight] : {std::tuple{200, 100, 56, 28}, {80, 300, 15, 56}, {300, 300, 56, 56}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    TempDir dir;
    WriteRedPicture(dir.File("big.png"), width, height);
    std::vector<ScreenPixel> panel;
    const std::string out =
        DropOnTheDemo(session, dir, "file://" + dir.File("big.png"), kPlaceX + fitWidth / 2, kPlaceY + fitHeight / 2, panel);
    EXPECT_NE(out.find("dropped: " + dir.File("big.png") + "\n"), std::string::npos) << out;
    int outside = 0;
    for (int y = 0; y < kPanelHeight; ++y) {
      for (int x = 0; x < kPanelWidth; ++x) {
        const int sx = kPanelX + x - kPlaceX, sy = kPanelY + y - kPlaceY;
        const bool inFit = sx >= 0 && sy >= 0 && sx < fitWidth && sy < fitHeight;
        if (!inFit && IsRed(panel[static_cast<std::size_t>(y) * kPanelWidth + x])) ++outside;
      }
    }
    EXPECT_EQ(outside, 0) << "red pixels outside the scaled picture's " << fitWidth << " x " << fitHeight;
    EXPECT_TRUE(IsRed(panel[static_cast<std::size_t>(kPlaceY - kPanelY + fitHeight - 1) * kPanelWidth + kPlaceX - kPanelX +
                            fitWidth - 1]))
        << "the scaled picture reaches its last pixel";
  }
}

}  // namespace
}  // namespace velumor::testing
