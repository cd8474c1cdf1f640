// Dropping an image file from another program onto the demo makes it the skin's inner picture.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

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

TEST(DemoDrop, ADroppedImageWithAnyNameBecomesTheInnerPicture) {
  XSession session;
  ASSERT_TRUE(session.ok());
  TempDir dir;
  // A solid red square, named in Greek and CJK with a space and a percent sign.
  const std::string name = "\xCE\xB5\xCE\xB9\xCE\xBA\xCF\x8C\xCE\xBD\xCE\xB1 \xE5\x86\x99 100%.png";
  c32bppDIB red;
  ASSERT_TRUE(red.InitializeDIB(56, 56));
  for (int i = 0; i < 56 * 56; ++i) {
    std::uint8_t* p = red.BitsPointer() + i * 4;
    p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
  }
  std::vector<std::uint8_t> unused;
  ASSERT_TRUE(cGDIPlus().SaveToPNG(dir.File(name), unused, red, 0));
  const std::string uri = "file://" + dir.path().string() + "/%CE%B5%CE%B9%CE%BA%CF%8C%CE%BD%CE%B1%20%E5%86%99%20100%25.png";

  const std::string log = dir.File("demo.out");
  const pid_t demo = SpawnProcess({"sh", "-c", std::string(VELUMOR_TOOL) + " demo --seconds 4 > '" + log + "'"});
  ASSERT_GT(demo, 0);
  const std::string window = Output("timeout 5 xdotool search --sync --onlyvisible --name '^Velumor demo$' | head -1");
  ASSERT_FALSE(window.empty()) << "the demo's form did not show";
  // The emblem's middle, 28 pixels into it from its corner at (248, 132) of the panel at (48, 48).
  const int x = 48 + 248 + 28, y = 48 + 132 + 28;
  const ScreenPixel before = session.PixelAt(x, y);
  const pid_t source = SpawnProcess({XDND_SOURCE, window.substr(0, window.find('\n')), "100", "100", uri});
  ASSERT_EQ(Wait(source, 10), 0) << "the drop was not accepted and finished";
  // The emblem is drawn at 90 % over the panel: nearly, not exactly, red.
  ScreenPixel after = before;
  for (int i = 0; i < 100 && !(after.r > 200 && after.g < 60); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = session.PixelAt(x, y);
  }
  EXPECT_EQ(Wait(demo, 10), 0);
  const auto out = ReadAll(log);
  EXPECT_NE(std::string(out.begin(), out.end()).find("dropped: " + dir.File(name) + "\n"), std::string::npos)
      << std::string(out.begin(), out.end());
  EXPECT_TRUE(after.r > 200 && after.g < 60) << "the gold emblem (" << before.r << ", " << before.g << ", "
                                              << before.b << ") became the dropped red square, not (" << after.r
                                              << ", " << after.g << ", " << after.b << ")";
}

}  // namespace
}  // namespace velumor::testing
