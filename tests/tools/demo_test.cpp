// The demo command: a skinned window on a display, a PNG of the composed skin without one.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <memory>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/x_session.h"
#include "tests/tools/run_tool.h"

namespace velumor::testing {
namespace {

TEST(Demo, WithoutADisplayWritesTheComposedSkinToAPng) {
  TempDir dir;
  const std::string png = dir.File("skin.png");
  const std::string command = kToolWithoutDisplay + " demo --png " + png;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(out.find("wrote the composed skin to " + png), std::string::npos) << out;
  const auto bytes = ReadAll(png);
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 8),
            (std::vector<unsigned char>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  const auto be32 = [&](std::size_t at) { return bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]; };
  EXPECT_EQ(be32(16), 340);  // the sample panel's size
  EXPECT_EQ(be32(20), 220);

  // The PNG is written as every command writes one: an existing file only with --force, through
  // the built-in encoder when the bridge is off, and a failure says why.
  const std::string tool = kToolWithoutDisplay;
  const Result again = RunTool("demo --png " + Quote(png), tool);
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err, "velumor: " + png + ": already exists (--force replaces it)\n");
  EXPECT_EQ(ReadAll(png), bytes);
  const Result forced = RunTool("--no-gdiplus demo --force --png " + Quote(png), tool);
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_NE(ReadAll(png), bytes) << "the built-in encoder writes its own bytes";
  const Result failed = RunTool("demo --png " + Quote(dir.File("no/skin.png")), tool);
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.err, "velumor: " + dir.File("no/skin.png") + ": cannot write: its folder does not exist\n");
}

TEST(Demo, AnInterruptEndsItPromptlyAndRemovesItsSampleFolder) {
  XSession session;
  ASSERT_TRUE(session.ok());
  for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    TempDir tmp;
    const pid_t demo = SpawnProcess({"env", "TMPDIR=" + tmp.path().string(), VELUMOR_TOOL, "demo"});
    ASSERT_GT(demo, 0);
    for (int i = 0; i < 100 && session.PixelAt(48 + 170, 48 + 110) == XSession::kRoot; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(session.PixelAt(48 + 170, 48 + 110), XSession::kRoot) << "the demo did not show";
    ASSERT_FALSE(std::filesystem::is_empty(tmp.path())) << "the sample folder is in TMPDIR";
    ::kill(demo, signal);
    EXPECT_EQ(WaitForExit(demo, 2000), 128 + signal);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    EXPECT_EQ(session.WaitForPixel(48 + 170, 48 + 110, XSession::kRoot), XSession::kRoot);
  }
}

// The X server going away ends the demo through Xlib's exit with its windows still open: the
// process must end without a crash (no window torn down on a closed connection or after the
// handle table) and still remove its sample folder.
TEST(Demo, LosingTheXServerEndsItCleanlyAndRemovesItsSampleFolder) {
  TempDir tmp;
  const std::string errFile = tmp.File("stderr");
  TempDir samples;
  auto session = std::make_unique<XSession>();
  ASSERT_TRUE(session->ok());
  const pid_t demo = SpawnProcess({"sh", "-c", "TMPDIR=" + Quote(samples.path().string()) + " exec " +
                                                   std::string(VELUMOR_TOOL) + " demo 2>" + Quote(errFile)});
  ASSERT_GT(demo, 0);
  for (int i = 0; i < 100 && session->PixelAt(48 + 170, 48 + 110) == XSession::kRoot; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(session->PixelAt(48 + 170, 48 + 110), XSession::kRoot) << "the demo did not show";
  ASSERT_FALSE(std::filesystem::is_empty(samples.path()));
  session.reset();  // ends the X server under the demo
  EXPECT_EQ(WaitForExit(demo, 5000), 1) << "ended by a signal, or still running";
  EXPECT_TRUE(std::filesystem::is_empty(samples.path())) << "the sample folder was left behind";
  const auto err = ReadAll(errFile);
  const std::string text(err.begin(), err.end());
  EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
  EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
}

TEST(Demo, OnADisplayShowsTheSkinUntilItEnds) {
  XSession session;
  ASSERT_TRUE(session.ok());
  const pid_t demo = SpawnProcess({VELUMOR_TOOL, "demo", "--seconds", "2"});
  ASSERT_GT(demo, 0);
  // The panel lands at the system's default place; its middle is a translucent blue.
  ScreenPixel middle = XSession::kRoot;
  for (int i = 0; i < 50 && middle == XSession::kRoot; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    middle = session.PixelAt(48 + 170, 48 + 110);
  }
  EXPECT_NE(middle, XSession::kRoot);
  EXPECT_GT(middle.b, middle.r) << "the panel's blue";
  EXPECT_EQ(session.PixelAt(49, 49), XSession::kRoot) << "the rounded corner is transparent";
  int status = 0;
  ASSERT_EQ(::waitpid(demo, &status, 0), demo);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(session.WaitForPixel(48 + 170, 48 + 110, XSession::kRoot), XSession::kRoot) << "nothing stays on screen";
}

TEST(Demo, TheCloseButtonAndTheWindowManagersCloseEndItAtOnceWithOrWithoutATimeLimit) {
  XSession session;
  ASSERT_TRUE(session.ok());
  for (const bool limited : {false, true}) {
    for (const bool button : {true, false}) {
      const std::string label = std::string(limited ? "--seconds 60, " : "") + (button ? "close button" : "close request");
      std::vector<std::string> argv = {VELUMOR_TOOL, "demo"};
      if (limited) argv.insert(argv.end(), {"--seconds", "60"});
      const pid_t demo = SpawnProcess(argv);
      ASSERT_GT(demo, 0);
      for (int i = 0; i < 100 && session.PixelAt(48 + 170, 48 + 110) == XSession::kRoot; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (button) {
        // The button sits near the panel's top-right corner (the panel is 340 x 220 at 48, 48).
        const int x = 48 + 340 - 14 - 28, y = 48 + 14 + 24;
        ASSERT_TRUE(session.Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"})) << label;
      } else {
        ASSERT_TRUE(session.RequestClose("Velumor demo")) << label;
      }
      EXPECT_EQ(WaitForExit(demo, 5000), 0) << "the demo kept running after " << label;
      EXPECT_EQ(session.WaitForPixel(48 + 170, 48 + 110, XSession::kRoot), XSession::kRoot) << label;
    }
  }
}

}  // namespace
}  // namespace velumor::testing
