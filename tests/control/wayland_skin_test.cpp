// The skin on a native Wayland session (headless Weston, no X server): a program whose compositor
// goes ends cleanly, and windows leave no handle, file descriptor or shared memory behind. What
// the skin looks like on screen is tested with X11's in one table (tests/tools/skin_on_screen_test.cpp).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <velumor/velumor.h>
#include "platform/window_system.h"
#include "tests/control/skin_fixtures.h"
#include "tests/support/leak_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wayland_session.h"
#include "tests/support/x_server.h"

namespace velumor::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr ScreenPixel kBackground = WaylandSession::kBackground;

// The smallest rectangle holding every pixel that is not the background.
template <class Image>
std::optional<Rect> Drawn(const Image& image, int width, int height) {
  int left = width, top = height, right = -1, bottom = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (image.At(x, y) == kBackground) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return std::nullopt;
  return Rect{left, top, right - left + 1, bottom - top + 1};
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string ReadText(const std::string& file) {
  const auto bytes = ReadAll(file);
  return {bytes.begin(), bytes.end()};
}

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

std::size_t SharedMemoryMappings() {
  std::ifstream maps("/proc/self/maps");
  std::size_t count = 0;
  for (std::string line; std::getline(maps, line);) count += line.find("velumor-window") != std::string::npos;
  return count;
}

// WAYLAND_DISPLAY=... and XDG_RUNTIME_DIR=... of the session's clients.
std::vector<std::string> SessionVariables(WaylandSession& session) {
  const std::string env = "\n" + session.Run({"env"}).out;
  std::vector<std::string> variables;
  for (const std::string name : {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
    const auto at = env.find("\n" + name + "=");
    if (at == std::string::npos) return {};
    variables.push_back(env.substr(at + 1, env.find('\n', at + 1) - at - 1));
  }
  return variables;
}

// The library's connection in this process goes to the session's compositor.
bool UseSession(WaylandSession& session) {
  const auto variables = SessionVariables(session);
  if (variables.empty()) return false;
  for (const std::string& variable : variables) {
    const auto equals = variable.find('=');
    ::setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
  }
  ::unsetenv("DISPLAY");
  ::setenv("VELUMOR_PLATFORM", "wayland", 1);
  platform::ForgetWindowSystemChoice();  // earlier tests of this process may have chosen X11
  return std::string(platform::WindowSystemName()) == "wayland";
}

// As on X11, a program whose compositor goes says so and ends with status 1: no crash, no call on
// the closed connection, its exit handlers run (the demo removes its sample folder).
TEST(WaylandSkin, LosingTheCompositorEndsTheDemoCleanly) {
  TempDir tmp, samples;
  const std::string errFile = tmp.File("stderr");
  auto session = std::make_unique<WaylandSession>(Compositor::Weston);
  ASSERT_TRUE(session->ok()) << session->failure();
  std::string variables;
  for (const std::string& variable : SessionVariables(*session)) variables += Quote(variable) + " ";
  ASSERT_FALSE(variables.empty());
  // Started outside the session's process group, so that only the compositor ends.
  const pid_t demo = SpawnProcess({"sh", "-c", "exec env -u DISPLAY TMPDIR=" + Quote(samples.path().string()) + " " +
                                                   variables + VELUMOR_TOOL + " demo 2>" + Quote(errFile)});
  ASSERT_GT(demo, 0);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  Screenshot shot = session->Capture();
  while (Clock::now() < deadline && !(shot.ok() && Drawn(shot, shot.width, shot.height))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shot = session->Capture();
  }
  ASSERT_TRUE(shot.ok() && Drawn(shot, shot.width, shot.height)) << "the demo did not show";
  session.reset();
  EXPECT_EQ(WaitForExit(demo, 5000), 1) << "ended by a signal, or still running";
  EXPECT_TRUE(std::filesystem::is_empty(samples.path())) << "the sample folder was left behind";
  EXPECT_EQ(ReadText(errFile), "velumor: the connection to the Wayland compositor was lost\n");
}

TEST(WaylandSkin, WindowsLeaveNoHandleDescriptorOrSharedMemoryBehind) {
  using namespace platform;
  WaylandSession session(Compositor::Weston);
  ASSERT_TRUE(session.ok()) << session.failure();
  ASSERT_TRUE(UseSession(session));
  c32bppDIB outer;
  ASSERT_TRUE(FillImage(outer, 120, 80, OuterSkin));
  outer.ManageOwnDC(true);
  ASSERT_TRUE(outer.LoadDIBinDC(true));
  // A host and its skin as the control makes them: shown, filled, owned, pumped, destroyed.
  auto round = [&] {
    const HWND host = CreateWindowExA(0, "host", WS_BORDER, 0, 0, 120, 80, 0, nullptr);
    const HWND skin = CreateWindowExA(WS_EX_TOOLWINDOW, "skin", WS_POPUP, kDefaultPosition, kDefaultPosition, 1, 1, 0,
                                      nullptr);
    ASSERT_NE(host, 0u);
    ASSERT_NE(skin, 0u);
    SetWindowLongA(skin, GWL_EXSTYLE, WS_EX_LAYERED);
    const SIZE size{120, 80};
    const POINT origin{0, 0};
    const BLENDFUNCTION blend = BlendFunctionFromWord(0x01B40000);
    EXPECT_TRUE(UpdateLayeredWindow(skin, 0, nullptr, &size, outer.LoadDIBinDC(true), &origin, 0, &blend, ULW_ALPHA));
    SetWindowLongA(host, GWL_EXSTYLE, WS_EX_LAYERED);
    EXPECT_TRUE(SetLayeredWindowAttributes(host, 0x00FF00FF, 0, LWA_COLORKEY));
    ShowWindow(skin, SW_SHOW);
    SetWindowLongA(host, GWL_HWNDPARENT, static_cast<std::int32_t>(skin));
    ShowWindow(host, SW_SHOW);
    for (int i = 0; i < 5; ++i) WaitAndDispatchMessages(10);
    EXPECT_TRUE(DestroyWindow(host));
    EXPECT_TRUE(DestroyWindow(skin));
    for (int i = 0; i < 5; ++i) WaitAndDispatchMessages(10);
  };
  round();  // the first round opens what lasts (the connection)
  const HandleSnapshot handles;
  const std::size_t descriptors = OpenDescriptors();
  for (int i = 0; i < 20; ++i) round();
  handles.ExpectUnchanged("after 20 windows pairs");
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(SharedMemoryMappings(), 0u);
}

}  // namespace
}  // namespace velumor::testing
