// The skin on a native Wayland session (headless Weston, no X server): one window that shows the
// composed skin over the background to the pixel, the host's labels on it and nothing around it;
// and windows that leave no handle, file descriptor or shared memory behind.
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
#include "tests/control/skin_fixtures.h"
#include "tests/support/leak_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wayland_session.h"
#include "tests/support/x_server.h"

namespace velumor::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr ScreenPixel kBackground = WaylandSession::kBackground;

// A premultiplied pixel scaled by a constant alpha, then composed over the opaque background as
// the compositor does (source over, each product divided by 255 with rounding).
ScreenPixel Shown(const Bgra& pixel, int constantAlpha) {
  Bgra p = pixel;
  for (auto& byte : p) byte = static_cast<std::uint8_t>((byte * constantAlpha + 127) / 255);
  auto over = [&](int source, int background) {
    const int t = background * (255 - p[3]) + 128;
    return std::min(255, source + ((t + (t >> 8)) >> 8));
  };
  return {over(p[2], kBackground.r), over(p[1], kBackground.g), over(p[0], kBackground.b)};
}

struct Picture {
  int width = 0, height = 0;
  std::vector<ScreenPixel> pixels;
  ScreenPixel At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

Picture ShownImage(const c32bppDIB& image, int constantAlpha) {
  Picture picture{image.Width(), image.Height(), {}};
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) picture.pixels.push_back(Shown(PixelOf(image, x, y), constantAlpha));
  }
  return picture;
}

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

// Where on the screen the picture's top-left lies, once something of its size shows.
std::optional<Rect> WaitForPicture(WaylandSession& session, const Picture& picture, Screenshot& shot) {
  const auto inPicture = Drawn(picture, picture.width, picture.height);
  if (!inPicture) return std::nullopt;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    shot = session.Capture();
    if (shot.ok()) {
      const auto onScreen = Drawn(shot, shot.width, shot.height);
      if (onScreen && onScreen->width == inPicture->width && onScreen->height == inPicture->height) {
        return Rect{onScreen->x - inPicture->x, onScreen->y - inPicture->y, picture.width, picture.height};
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

struct Comparison {
  int outside = 0;    // pixels off the window that are not the background (frames, shadows)
  int different = 0;  // pixels of the window that are not the picture
  Rect differing{0, 0, 0, 0};
};

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string ReadText(const std::string& file) {
  const auto bytes = ReadAll(file);
  return {bytes.begin(), bytes.end()};
}

Comparison Compare(const Screenshot& shot, const Rect& place, const Picture& picture) {
  Comparison result;
  int left = shot.width, top = shot.height, right = -1, bottom = -1;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const int px = x - place.x, py = y - place.y;
      if (px < 0 || py < 0 || px >= picture.width || py >= picture.height) {
        result.outside += shot.At(x, y) != kBackground;
      } else if (shot.At(x, y) != picture.At(px, py)) {
        ++result.different;
        left = std::min(left, px), right = std::max(right, px);
        top = std::min(top, py), bottom = std::max(bottom, py);
      }
    }
  }
  if (right >= 0) result.differing = {left, top, right - left + 1, bottom - top + 1};
  return result;
}

#ifdef SKIN_FORM_EXAMPLE
TEST(WaylandSkin, TheExampleShowsExactlyTheSkinOverTheBackground) {
  WaylandSession session(Compositor::Weston);
  ASSERT_TRUE(session.ok()) << session.failure();
  TempDir dir;
  // Transparent corners, a translucent rim and an opaque body, shown at a constant alpha of 200.
  c32bppDIB outer;
  std::vector<std::uint8_t> unused;
  ASSERT_TRUE(FillImage(outer, 120, 80, OuterSkin));
  ASSERT_TRUE(cGDIPlus().SaveToPNG(dir.File("outer.png"), unused, outer, 0));
  PropertyBag bag;
  bag.WriteProperty("ImageOuterPath", session.Share(dir.File("outer.png")), std::string());
  bag.WriteProperty("OpacityTotal", 200.0f, 255.0f);
  ASSERT_TRUE(bag.SaveToFile(dir.File("form.bag")));
  const pid_t example = session.Spawn({SKIN_FORM_EXAMPLE, session.Share(dir.File("form.bag"))},
                                      session.shared() / "example.out");
  ASSERT_GT(example, 0);
  const Picture picture = ShownImage(outer, 200);
  Screenshot shot;
  const auto place = WaitForPicture(session, picture, shot);
  ASSERT_TRUE(place) << "the skin never showed";
  const Comparison seen = Compare(shot, *place, picture);
  EXPECT_EQ(seen.different, 0) << "pixels of the window that are not the skin over the background";
  EXPECT_EQ(seen.outside, 0) << "a frame, a shadow or another window";
  EXPECT_EQ(shot.At(place->x, place->y), kBackground) << "the transparent corner";
  EndProcess(example);
}
#endif

TEST(WaylandSkin, TheDemoShowsItsSkinWithTheHostsLabelsAndNothingAroundIt) {
  TempDir dir;
  const std::string png = dir.File("skin.png");
  // Without a display the demo writes the skin it composes.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u VELUMOR_PLATFORM XDG_RUNTIME_DIR=" +
                              dir.path().string() + " " + VELUMOR_TOOL + " demo --png " + png + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  c32bppDIB composed;
  ASSERT_TRUE(composed.LoadPicture_File(png));

  WaylandSession session(Compositor::Weston);
  ASSERT_TRUE(session.ok()) << session.failure();
  const std::string out = session.shared() / "demo.out";
  const pid_t demo = session.Spawn({VELUMOR_TOOL, "demo", "--seconds", "20"}, out);
  ASSERT_TRUE(WaitForOutput(out, "showing the skin")) << ReadText(out);
  const Picture picture = ShownImage(composed, 255);
  Screenshot shot;
  const auto place = WaitForPicture(session, picture, shot);
  ASSERT_TRUE(place) << "the skin never showed";
  const Comparison seen = Compare(shot, *place, picture);
  EXPECT_EQ(seen.outside, 0) << "a frame, a shadow or another window";
  EXPECT_EQ(shot.At(place->x, place->y), kBackground) << "the transparent corner";
  // Only the host's labels and its close button differ from the skin: white text in the title.
  EXPECT_GT(seen.different, 0) << "no labels on the skin";
  const Rect labels{28, 28, 286, 62};  // the title, the two lines and the close button
  EXPECT_GE(seen.differing.x, labels.x);
  EXPECT_GE(seen.differing.y, labels.y);
  EXPECT_LE(seen.differing.x + seen.differing.width, labels.x + labels.width);
  EXPECT_LE(seen.differing.y + seen.differing.height, labels.y + labels.height);
  int white = 0;
  for (int y = 36; y < 50; ++y) {
    for (int x = 38; x < 280; ++x) white += shot.At(place->x + x, place->y + y) == ScreenPixel{255, 255, 255};
  }
  EXPECT_GT(white, 20) << "the title's white text";
  EndProcess(demo);
  EXPECT_EQ(ReadText(out).find("error"), std::string::npos) << ReadText(out);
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
