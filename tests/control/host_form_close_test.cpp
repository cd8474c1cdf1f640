// Closing a host form: the window manager's close request ends the message loop unless the
// application says otherwise, and the skinned-form example closes and explains its failures.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <velumor/bridge/cGDIPlus.h>
#include <velumor/control/host_form.h>
#include <velumor/platform/windows.h>
#include "tests/control/skin_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_session.h"

namespace velumor::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The same form gets two close requests: one with no handler, where the loop ends with 0, and one
// with a handler that decides the outcome itself.
TEST(HostFormClose, TheManagersCloseRequestEndsTheLoopUnlessTheApplicationTakesIt) {
  XSession session;
  ASSERT_TRUE(session.ok());
  HostForm form("Closing", 80, 60, 0x00FFFFFF);
  form.Show();
  XSession::Pump();
  ASSERT_TRUE(session.RequestClose("Closing"));
  // The elapsed time is checked along with the exit code, so that a loop ended by the request is
  // told apart from one that merely ran to its limit.
  const auto start = Clock::now();
  EXPECT_EQ(platform::RunMessageLoop(10000), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "the loop ran on after the close request";

  int asked = 0;
  // With a handler set, ending the loop is left to it. Its code 7 differs from the default 0, so
  // the result shows which path ended the loop, and the counter shows that one request calls the
  // handler once.
  form.onCloseRequest = [&] {
    ++asked;
    platform::PostQuitMessage(7);
  };
  ASSERT_TRUE(session.RequestClose("Closing"));
  EXPECT_EQ(platform::RunMessageLoop(10000), 7);
  EXPECT_EQ(asked, 1);
}

#ifdef SKIN_FORM_EXAMPLE
// Runs the example through the shell, after the given environment changes; returns what it wrote
// to either stream, and its exit code in code.
std::string RunExample(const std::string& environment, const std::string& arguments, int& code) {
  const std::string command = "env " + environment + " " SKIN_FORM_EXAMPLE " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  // When the shell cannot be started, code keeps the value the caller gave it. The caller below
  // starts it at -1, which no case expects.
  if (!pipe) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  // pclose waits for the command and returns a wait status, not an exit code. An end by signal has
  // no exit code and is reported as -1.
  const int status = ::pclose(pipe);
  code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(SkinFormExample, SaysWhyItCannotStart) {
  XSession session;
  ASSERT_TRUE(session.ok());
  TempDir dir;
  const std::string missing = dir.File("missing.bag");
  PropertyBag noImage;
  // This bag itself can be read but names an image that does not exist, so the example gets one
  // step further than with the missing bag before it fails.
  noImage.WriteProperty("ImageOuterPath", dir.File("missing.png"), std::string());
  ASSERT_TRUE(noImage.SaveToFile(dir.File("no-image.bag")));
  struct Case {
    std::string environment, arguments, message;
    int code;
  };
  // Wrong usage exits with 2, failures at start with 1. The second case lacks both a display and a
  // bag, and the message shows that the display is reported first. A folder given as the bag
  // counts as unreadable.
  const Case cases[] = {
      {"", "", "usage:", 2},
      {"-u DISPLAY", missing, "no usable display", 1},
      {"", missing, "cannot read the property-bag file " + missing, 1},
      {"", dir.path().string(), "cannot read the property-bag file " + dir.path().string(), 1},
      {"", dir.File("no-image.bag"), "cannot read the outer image '" + dir.File("missing.png") + "'", 1},
  };
  for (const Case& c : cases) {
    int code = -1;
    const std::string out = RunExample(c.environment, c.arguments, code);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(code, c.code) << c.message;
  }
}

TEST(SkinFormExample, RunsUntilTheWindowManagerClosesTheForm) {
  XSession session;
  ASSERT_TRUE(session.ok());
  TempDir dir;
  c32bppDIB outer;
  std::vector<std::uint8_t> unused;
  ASSERT_TRUE(FillImage(outer, 120, 80, OuterSkin));
  ASSERT_TRUE(cGDIPlus().SaveToPNG(dir.File("outer.png"), unused, outer, 0));
  PropertyBag bag;
  bag.WriteProperty("ImageOuterPath", dir.File("outer.png"), std::string());
  ASSERT_TRUE(bag.SaveToFile(dir.File("form.bag")));
  const pid_t example = SpawnProcess({SKIN_FORM_EXAMPLE, dir.File("form.bag")});
  ASSERT_GT(example, 0);
  bool asked = false;
  // The example is a separate process that needs time to show its form, so the request is
  // repeated, up to 250 times, until a window with that title takes it.
  for (int i = 0; i < 250 && !asked; ++i) {
    XSession::Pump(20);
    asked = session.RequestClose("My form");
  }
  EXPECT_TRUE(asked) << "the form never showed";
  EXPECT_EQ(WaitForExit(example, 5000), 0) << "the example kept running after the close request";
}
#endif

}  // namespace
}  // namespace velumor::testing
