// The demo and the README's skin program on each window system: the screen shows one window that
// is exactly the composed skin over the desktop (its transparent corners the desktop itself, its
// translucent pixels blended), with the host's labels on it and no decoration, frame or shadow.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <velumor/image/c32bppDIB.h>
#include "control/internal/skin_images.h"
#include "tests/support/pixel_image.h"
#include "tests/support/png_readback.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wayland_session.h"
#include "tests/support/x_session.h"

namespace velumor::testing {
namespace {

enum class Backend { X11, Weston };

// One window system with a plain desktop: a private Xvfb with xcompmgr, or a headless Weston.
class Desktop {
 public:
  explicit Desktop(Backend backend) {
    if (backend == Backend::X11) {
      x_ = std::make_unique<XSession>();
    } else {
      wayland_ = std::make_unique<WaylandSession>(Compositor::Weston);
    }
  }
  std::string failure() const {
    if (wayland_) return wayland_->failure();
    return x_->ok() ? "" : "the X session did not start";
  }
  ScreenPixel background() const { return wayland_ ? WaylandSession::kBackground : XSession::kRoot; }
  // Files the program reads, where it can read them.
  std::string Share(const std::string& file) { return wayland_ ? wayland_->Share(file) : file; }
  // Runs the program on the desktop, its standard output and error into a file.
  pid_t Spawn(std::vector<std::string> argv, const std::string& output) {
    argv.insert(argv.begin(), {"sh", "-c", "exec \"$0\" \"$@\" >\"$OUTPUT\" 2>&1"});
    if (wayland_) return wayland_->Spawn(argv, "", {"OUTPUT=" + output});
    argv.insert(argv.begin(), {"env", "-u", "WAYLAND_DISPLAY", "OUTPUT=" + output});
    return SpawnProcess(argv);
  }
  std::string Folder(const TempDir& mine) const { return wayland_ ? wayland_->shared().string() : mine.path().string(); }
  Screenshot Capture() {
    if (wayland_) return wayland_->Capture();
    Screenshot shot{640, 480, x_->Capture(0, 0, 640, 480)};
    return shot.pixels.size() == 640u * 480u ? shot : Screenshot{};
  }

 private:
  std::unique_ptr<XSession> x_;
  std::unique_ptr<WaylandSession> wayland_;
};

struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
  bool empty() const { return right < left; }
  void Add(int x, int y) {
    left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
  }
  bool Holds(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

int Distance(ScreenPixel a, ScreenPixel b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// Where the picture clearly differs from the background (shadows fading to nothing may round
// either way at their last pixels).
template <class PixelAt>
Box Visible(int width, int height, ScreenPixel background, PixelAt at) {
  Box box;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (Distance(at(x, y), background) > 8) box.Add(x, y);
    }
  }
  return box;
}

// The premultiplied image over the background, as a compositor draws it: source over, each
// product divided by 255 with rounding.
ScreenPixel Over(Bgra p, ScreenPixel background) {
  const auto blend = [&](int colour, int under) {
    const int t = under * (255 - p[3]) + 128;
    return std::min(255, colour + ((t + (t >> 8)) >> 8));
  };
  return {blend(p[2], background.r), blend(p[1], background.g), blend(p[0], background.b)};
}

// Waits for the window to show and hold still.
Screenshot Settled(Desktop& desktop) {
  Screenshot previous;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Screenshot shot = desktop.Capture();
    if (shot.ok() && shot.pixels == previous.pixels &&
        !Visible(shot.width, shot.height, desktop.background(), [&](int x, int y) { return shot.At(x, y); }).empty()) {
      return shot;
    }
    previous = std::move(shot);
  }
  return previous;
}

// What a program shows: the composed skin it should show, and where its host draws controls of
// its own (relative to the skin's corner).
struct Shown {
  std::unique_ptr<c32bppDIB> skin;
  std::vector<Box> controls;
};

Shown TheDemo(Desktop&, TempDir& dir, std::vector<std::string>& argv) {
  argv = {VELUMOR_TOOL, "demo", "--seconds", "20"};
  // Without a display the demo writes the skin it composes.
  const std::string png = dir.File("demo.png");
  TempDir empty;
  const pid_t writer = SpawnProcess({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=" + empty.path().string(),
                                     VELUMOR_TOOL, "demo", "--png", png});
  Shown shown;
  int width = 0, height = 0;
  Bytes block;
  if (WaitForExit(writer, 20000) != 0 || !LibpngPremultiplied(ReadAll(png), width, height, block)) return shown;
  shown.skin = std::make_unique<c32bppDIB>();
  shown.skin->InitializeDIB(width, height);
  std::copy(block.begin(), block.end(), shown.skin->BitsPointer());
  // Its three labels and its close button (the panel's edge is 14 pixels in).
  shown.controls = {{38, 36, 280, 50}, {38, 58, 280, 72}, {38, 76, 280, 90}, {286, 28, 310, 48}};
  return shown;
}

Shown TheReadmeProgram(Desktop& desktop, TempDir& dir, std::vector<std::string>& argv) {
  // An outer image with fully transparent corners, a translucent rim and an opaque gradient, and
  // an opaque inner square drawn onto it at half opacity.
  c32bppDIB outer, inner;
  outer.InitializeDIB(200, 140);
  FillImage(outer, [](int x, int y) -> Bgra {
    if ((x < 12 || x >= 188) && (y < 12 || y >= 128)) return {0, 0, 0, 0};
    if (x < 6 || x >= 194 || y < 6 || y >= 134) return {60, 40, 20, 128};
    return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 200, 255};
  });
  inner.InitializeDIB(40, 40);
  FillImage(inner, [](int, int) -> Bgra { return {0, 0, 255, 255}; });
  const std::string outerPath = dir.File("outer.png"), innerPath = dir.File("inner.png");
  outer.SaveToFile_PNG(outerPath, false);
  inner.SaveToFile_PNG(innerPath, false);
  const std::string bag = dir.File("skin.bag");
  const std::string sharedOuter = desktop.Share(outerPath), sharedInner = desktop.Share(innerPath);
  WriteAll(bag, [&] {
    const std::string text = "ImageOuterPath=s:" + sharedOuter + "\nImageInnerPath=s:" + sharedInner +
                             "\nInnerXPos=f:30\nInnerYPos=f:50\nOpacityInner=f:50\nOpacityTotal=f:230\n";
    return std::vector<unsigned char>(text.begin(), text.end());
  }());
  argv = {SKIN_FORM_EXAMPLE, desktop.Share(bag)};
  Shown shown;
  shown.skin = std::make_unique<c32bppDIB>();
  ComposeSkinImage(*shown.skin, outerPath, innerPath, 30, 50, 50);
  // The window's constant alpha scales every premultiplied byte.
  std::uint8_t* bytes = shown.skin->BitsPointer();
  for (int i = 0; i < shown.skin->Width() * shown.skin->Height() * 4; ++i) {
    bytes[i] = static_cast<std::uint8_t>((bytes[i] * 230 + 127) / 255);
  }
  return shown;  // its host form has no controls
}

struct Case {
  const char* name;
  Backend backend;
  Shown (*program)(Desktop&, TempDir&, std::vector<std::string>&);
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SkinOnScreen : public ::testing::TestWithParam<Case> {};

TEST_P(SkinOnScreen, ShowsExactlyTheComposedSkinOverTheDesktop) {
  Desktop desktop(GetParam().backend);
  ASSERT_EQ(desktop.failure(), "");
  TempDir dir;
  std::vector<std::string> argv;
  const Shown shown = GetParam().program(desktop, dir, argv);
  ASSERT_TRUE(shown.skin && shown.skin->Handle() != 0) << "the expected skin could not be made";
  const std::string output = desktop.Folder(dir) + "/program.out";
  const pid_t program = desktop.Spawn(argv, output);
  ASSERT_GT(program, 0);
  const Screenshot shot = Settled(desktop);
  EndProcess(program);
  const auto said = ReadAll(output);
  EXPECT_EQ(std::string(said.begin(), said.end()).find("error"), std::string::npos) << std::string(said.begin(), said.end());
  ASSERT_TRUE(shot.ok()) << "no screenshot";

  // Place the skin where the screen shows it.
  const c32bppDIB& skin = *shown.skin;
  const ScreenPixel background = desktop.background();
  const Box onScreen = Visible(shot.width, shot.height, background, [&](int x, int y) { return shot.At(x, y); });
  const Box inSkin = Visible(skin.Width(), skin.Height(), background,
                             [&](int x, int y) { return Over(GetBgra(skin, x, y), background); });
  ASSERT_FALSE(onScreen.empty()) << "nothing shows";
  ASSERT_EQ(onScreen.right - onScreen.left, inSkin.right - inSkin.left) << "something beside the skin shows";
  ASSERT_EQ(onScreen.bottom - onScreen.top, inSkin.bottom - inSkin.top) << "something beside the skin shows";
  const int left = onScreen.left - inSkin.left, top = onScreen.top - inSkin.top;

  // Every pixel: outside the skin and under its transparent pixels the desktop exactly, elsewhere
  // the skin blended (to a rounding) or one of the host's controls.
  int outsideOff = 0, transparentOff = 0, blendOff = 0;
  std::vector<int> controlPixels(shown.controls.size());
  std::string firstOff;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const ScreenPixel seen = shot.At(x, y);
      const int sx = x - left, sy = y - top;
      const auto note = [&](int& count, ScreenPixel wanted) {
        ++count;
        if (firstOff.empty()) {
          firstOff = "at (" + std::to_string(x) + ", " + std::to_string(y) + ") " + ::testing::PrintToString(seen) +
                     " instead of " + ::testing::PrintToString(wanted);
        }
      };
      if (sx < 0 || sy < 0 || sx >= skin.Width() || sy >= skin.Height()) {
        if (seen != background) note(outsideOff, background);
        continue;
      }
      const Bgra pixel = GetBgra(skin, sx, sy);
      if (pixel[3] == 0) {
        if (seen != background) note(transparentOff, background);
        continue;
      }
      if (seen == Over(pixel, background)) continue;
      const auto control = std::find_if(shown.controls.begin(), shown.controls.end(),
                                        [&](const Box& box) { return box.Holds(sx, sy); });
      if (control != shown.controls.end()) {
        ++controlPixels[static_cast<std::size_t>(control - shown.controls.begin())];
      } else {
        note(blendOff, Over(pixel, background));
      }
    }
  }
  EXPECT_EQ(outsideOff, 0) << "pixels around the skin that are not the desktop (a frame, a shadow), first " << firstOff;
  EXPECT_EQ(transparentOff, 0) << "pixels under the skin's transparent ones that are not the desktop, first " << firstOff;
  EXPECT_EQ(blendOff, 0) << "pixels that are neither the skin over the desktop nor a control, first " << firstOff;
  for (std::size_t i = 0; i < controlPixels.size(); ++i) {
    EXPECT_GT(controlPixels[i], 10) << "the host's control " << i << " does not show";
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, SkinOnScreen,
                         ::testing::Values(Case{"DemoOnX11", Backend::X11, TheDemo},
                                           Case{"ReadmeProgramOnX11", Backend::X11, TheReadmeProgram},
                                           Case{"DemoOnWeston", Backend::Weston, TheDemo},
                                           Case{"ReadmeProgramOnWeston", Backend::Weston, TheReadmeProgram}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace velumor::testing
