// The skin on a real screen: a private Xvfb with xcompmgr, checked pixel by pixel against
// premultiplied source-over onto the root colour, with pointer input from xdotool.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <tuple>

#include <velumor/control/Skin.h>
#include <velumor/control/host_form.h>
#include <velumor/bridge/cGDIPlus.h>
#include "tests/support/temp_dir.h"
#include "tests/control/skin_fixtures.h"
#include "tests/support/leak_check.h"
#include "tests/support/x_session.h"

namespace velumor::testing {
namespace {

using platform::COLORREF;
using platform::HWND;
using platform::RECT;

constexpr COLORREF kKey = 0x00FF00FF;  // the host's background: magenta
// Red and blue are both full here, so the blue-first byte order of a COLORREF and the red-first
// order of a ScreenPixel describe the same magenta.
constexpr ScreenPixel kKeyRgb{0xFF, 0x00, 0xFF};
constexpr int kWidth = 120, kHeight = 80;

// Premultiplied source-over with a constant alpha onto the root, per channel.
ScreenPixel OverRoot(const Bgra& p, int constant) {
  // The constant scales the colour and the alpha alike, and the root keeps what is left of 255.
  // For a premultiplied 100 with alpha 200, constant 255 and a root channel of 50, this gives 100
  // + 50 * 55 / 255 = 110.78, rounded to 111.
  const auto channel = [&](int premultiplied, int backdrop) {
    return static_cast<int>(std::lround(premultiplied * constant / 255.0 + backdrop * (255.0 - p[3] * constant / 255.0) / 255.0));
  };
  // The pixel is stored blue, green, red, alpha, so red comes from p[2] and blue from p[0].
  return {channel(p[2], XSession::kRoot.r), channel(p[1], XSession::kRoot.g), channel(p[0], XSession::kRoot.b)};
}

::testing::AssertionResult Near(ScreenPixel actual, ScreenPixel expected) {
  // One step per channel is allowed, because the compositor may round a blend differently from
  // lround. Pixels that are not blended are compared exactly elsewhere.
  if (std::abs(actual.r - expected.r) <= 1 && std::abs(actual.g - expected.g) <= 1 && std::abs(actual.b - expected.b) <= 1) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got (" << actual.r << ", " << actual.g << ", " << actual.b << "), want ("
                                       << expected.r << ", " << expected.g << ", " << expected.b << ")";
}

// Holds a private desktop, the image files, a host form and a control that is placed but not yet
// active. SetUp stops short of activation so that a test can still change the properties, or count
// resources, before it calls Activate.
class SkinOnScreen : public ::testing::Test {
 protected:
  // Derived fixtures pass another desktop here; it must be chosen at construction because the
  // session is created before SetUp runs.
  explicit SkinOnScreen(const Desktop& desktop = {}) : session(desktop) {}

  void SetUp() override {
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test works on a
    // display that did not start.
    ASSERT_TRUE(session.ok());
    files.Add("outer.png", kWidth, kHeight, OuterSkin);
    files.Add("other.png", kWidth, kHeight, OtherSkin);
    files.Add("emblem.png", 20, 20, Emblem);
    form = std::make_unique<HostForm>("Host", kWidth, kHeight, kKey);
    ASSERT_NE(form->hwnd(), 0u);
    // The button covers x 90 to 111 and y 55 to 71, the label x 12 to 79 and y 60 to 72. The tests
    // rely on (60, 45) lying outside both, on bare key colour, and on (100, 63) lying inside the
    // button.
    form->AddButton({90, 55, 112, 72}, "X", 0, 0xC0C0C0, [this] { ++buttonClicks; });
    form->AddLabel({12, 60, 80, 73}, "Velumor", 0x00FFFFFF);
    container = std::make_unique<FormContainer>(*form, /*userMode=*/true);
    PropertyBag& bag = container->Properties();
    bag.WriteProperty("ImageOuterPath", std::string("outer.png"), std::string());
    bag.WriteProperty("ImageInnerPath", std::string("emblem.png"), std::string());
    // With the inner image at (20, 20) and 20 pixels wide and high, it covers 20 to 39 in both
    // directions, which is why the tests look for it at (25, 25).
    bag.WriteProperty("InnerXPos", 20.0f, 0.0f);
    bag.WriteProperty("InnerYPos", 20.0f, 0.0f);
    skin = std::make_unique<Skin>(*container);
  }

  // The container loads the form: the control reads its properties and, in run mode, activates.
  void Activate() {
    // The bag must hold its final values by now, since reading them is what starts the skin. The
    // checks after it stop before a null skin window is used.
    skin->ReadProperties(container->Properties());
    ASSERT_TRUE(skin->SkinActive());
    ASSERT_NE(skin->SkinWindow(), nullptr);
    skinHwnd = skin->SkinWindow()->hWnd();
    XSession::Pump();
  }

  // Screen coordinates with right and bottom just past the last pixel, so right - left is the
  // width. It is asked anew after each action, because the windows move and change size.
  RECT Rect(HWND window) {
    RECT r{};
    platform::GetWindowRect(window, r);
    return r;
  }

  // The composed skin over the root, pixel by pixel: nothing darker beneath it, no key colour.
  void ExpectTheSkinBlendsWithTheRootAndNoKeyColourShows() {
    // A single capture serves all the checks inside the window, so they describe the same moment.
    const auto shot = Shot();
    // Rows follow one another from the top, kWidth pixels each: (60, 10) is element 10 * 120 + 60
    // = 1260.
    const auto at = [&](int x, int y) { return shot[static_cast<std::size_t>(y) * kWidth + x]; };
    // The points are the left, right, top and bottom edges, two opposite corners, and last the
    // body. Near the edges a wrong backdrop would show through the translucent rim.
    for (const auto& [x, y] : {std::pair{3, 40}, {116, 40}, {60, 2}, {60, 77}, {2, 2}, {117, 78}, {60, 10}}) {
      EXPECT_TRUE(Near(at(x, y), OverRoot(OuterSkin(x, y), 255))) << "at " << x << ", " << y;
    }
    // This is pixel (5, 5) of the inner image but is compared with its pixel (0, 0), so the emblem
    // must have the same colour at both.
    EXPECT_TRUE(Near(at(25, 25), OverRoot(Emblem(0, 0), 255))) << "the inner image at (20, 20)";
    EXPECT_EQ(at(92, 57), (ScreenPixel{0xC0, 0xC0, 0xC0})) << "the host's close button is painted above the skin";
    int keyPixels = 0;
    // The match is exact and covers the whole area, so a single pixel of unreplaced host
    // background fails the test.
    for (const ScreenPixel& p : shot) keyPixels += p == kKeyRgb;
    EXPECT_EQ(keyPixels, 0);
    // A compositor's shadow would darken the root beside and below the pair.
    const RECT r = Rect(form->hwnd());
    // r.right is already the first column outside the window, so this point is four columns
    // further out, where a soft shadow would still reach.
    EXPECT_EQ(session.PixelAt(r.right + 4, r.top + 40), XSession::kRoot) << "beside the skin";
    EXPECT_EQ(session.PixelAt(r.left + 60, r.bottom + 4), XSession::kRoot) << "below the skin";
  }

  // Both coordinates change: the host follows the pointer from the press point, the skin follows
  // the host. The pointer travels some way before the move starts, as a hand does. pause is
  // xdotool's wait between steps, in seconds.
  void ExpectADiagonalDragMovesThePairByThePointersDistance(const std::string& pause = "0.1") {
    // The expectations are distances from this rectangle, so the test does not depend on where the
    // form first appeared.
    const RECT start = Rect(form->hwnd());
    const auto at = [](int v) { return std::to_string(v); };
    // The press is on key colour at (60, 45). The pointer goes to +10, +10 and then to +30, +25,
    // and the pair must end 30 right and 25 down. A move counted from the intermediate point would
    // give only 20 and 15.
    ASSERT_TRUE(session.Xdotool({"mousemove", at(start.left + 60), at(start.top + 45), "mousedown", "1", "sleep",
                                 pause, "mousemove", at(start.left + 70), at(start.top + 55), "sleep", pause,
                                 "mousemove", at(start.left + 90), at(start.top + 70), "sleep", pause, "mouseup",
                                 "1"}));
    XSession::Pump(200);
    const RECT host = Rect(form->hwnd()), under = Rect(skinHwnd);
    EXPECT_EQ(host.left, start.left + 30);
    EXPECT_EQ(host.top, start.top + 25);
    EXPECT_EQ(under.left, host.left);
    EXPECT_EQ(under.top, host.top);
    // A plain click leaves this at 1, as the click test shows; a completed drag must bring it back
    // to 0.
    EXPECT_EQ(skin->SkinWindow()->DragArmed(), 0);
    // The skin moved with it: its body shows at the new place.
    EXPECT_TRUE(Near(session.PixelAt(host.left + 60, host.top + 10), OverRoot(OuterSkin(60, 10), 255)));
  }

  // The area starts at the host's current corner, so indexes into the result are window
  // coordinates, even after a move.
  std::vector<ScreenPixel> Shot() {
    const RECT r = Rect(form->hwnd());
    return session.Capture(r.left, r.top, kWidth, kHeight);
  }

  XSession session;  // first in, last out: every window goes before the server
  ImageFiles files;
  // The container refers to the form and the skin to the container. Members are destroyed in
  // reverse order, so the skin goes first and the form last; keep them declared in this order.
  std::unique_ptr<HostForm> form;
  std::unique_ptr<FormContainer> container;
  std::unique_ptr<Skin> skin;
  // Set by Activate and kept as a bare handle, so a test can still ask about the window after the
  // skin has destroyed it.
  HWND skinHwnd = 0;
  int buttonClicks = 0;
};

TEST_F(SkinOnScreen, TheTranslucentRimBlendsWithTheRootAndNoKeyColourShows) {
  Activate();
  // SetUp writes no transparent colour into the bag, so this value can only come from the host.
  EXPECT_EQ(skin->TransparentColor(), kKey) << "the host's background colour";
  EXPECT_TRUE(platform::IsWindowVisible(skinHwnd));
  EXPECT_TRUE(platform::IsWindowVisible(form->hwnd()));
  // The host is owned by the skin window, and an owned window stays above its owner. That keeps
  // the controls in front of the skin.
  EXPECT_EQ(platform::GetWindowLongA(form->hwnd(), platform::GWL_HWNDPARENT), static_cast<std::int32_t>(skinHwnd));
  // A border would take room from the window and shift the controls against the picture beneath,
  // so the style must be gone.
  EXPECT_EQ(platform::GetWindowLongA(form->hwnd(), platform::GWL_STYLE) & platform::WS_BORDER, 0);
  const RECT host = Rect(form->hwnd()), under = Rect(skinHwnd);
  EXPECT_EQ(host.left, under.left);
  EXPECT_EQ(host.top, under.top);
  EXPECT_EQ(host.right - host.left, kWidth);
  EXPECT_EQ(host.bottom - host.top, kHeight);

  ExpectTheSkinBlendsWithTheRootAndNoKeyColourShows();
}

TEST_F(SkinOnScreen, ClicksOnTheKeyColourReachTheSkinAndOnControlsTheHost) {
  Activate();
  const RECT r = Rect(form->hwnd());
  // At this point the host shows only key colour, which is transparent to the pointer as well as
  // to the eye.
  ASSERT_TRUE(session.Xdotool({"mousemove", std::to_string(r.left + 60), std::to_string(r.top + 45), "click", "1"}));
  EXPECT_EQ(skin->SkinWindow()->DragArmed(), 1) << "the press went through the host to the skin window";
  EXPECT_EQ(buttonClicks, 0);
  // The same host takes this click itself, because the button is painted in another colour than
  // the key.
  ASSERT_TRUE(session.Xdotool({"mousemove", std::to_string(r.left + 100), std::to_string(r.top + 63), "click", "1"}));
  EXPECT_EQ(buttonClicks, 1);
}

TEST_F(SkinOnScreen, APressAndADiagonalMoveDragsBothWindowsAStraightMoveDoesNot) {
  Activate();
  const RECT start = Rect(form->hwnd());
  const auto at = [](int v) { return std::to_string(v); };
  // Only x or only y changes: no drag.
  for (const auto& [dx, dy] : {std::pair{20, 0}, {0, 20}}) {
    ASSERT_TRUE(session.Xdotool({"mousemove", at(start.left + 60), at(start.top + 45), "mousedown", "1", "sleep",
                                 "0.1", "mousemove", at(start.left + 60 + dx), at(start.top + 45 + dy), "sleep", "0.1",
                                 "mouseup", "1"}));
    EXPECT_EQ(Rect(form->hwnd()).left, start.left);
    EXPECT_EQ(Rect(form->hwnd()).top, start.top);
    EXPECT_EQ(Rect(skinHwnd).left, start.left);
    EXPECT_EQ(Rect(skinHwnd).top, start.top);
  }
  // Run on the same windows, this also shows that the refused straight moves leave nothing behind
  // that spoils a real drag.
  ExpectADiagonalDragMovesThePairByThePointersDistance();
}

TEST_F(SkinOnScreen, OpacityTotalChangesTheWholeSkinAtOnceWithoutRecomposing) {
  Activate();
  // Counted after activation, so only loads caused by the opacity change would make a difference.
  const int loads = files.loads;
  skin->OpacityTotal(128);
  EXPECT_EQ(files.loads, loads) << "no image was loaded again";
  const auto shot = Shot();
  for (const auto& [x, y] : {std::pair{60, 10}, {3, 40}, {25, 25}}) {
    // Only the third point lies on the inner image, and its x of 25 tells it apart from the other
    // two.
    const Bgra p = x == 25 ? Emblem(0, 0) : OuterSkin(x, y);
    // At 128 an opaque red of 150 adds 150 * 128 / 255 = 75.3, and the root keeps 127 / 255 of its
    // own value.
    EXPECT_TRUE(Near(shot[static_cast<std::size_t>(y) * kWidth + x], OverRoot(p, 128))) << "at " << x << ", " << y;
  }
}

TEST_F(SkinOnScreen, PropertyWritesWaitForUpdateSkinChanges) {
  Activate();
  // The two writes behave differently: the opacity applies at once, while the image waits. The
  // first check therefore expects the old picture at the new opacity of 200.
  skin->OpacityTotal(200);
  skin->ImageOuterPath("other.png");
  XSession::Pump();
  EXPECT_TRUE(Near(Shot()[10 * kWidth + 60], OverRoot(OuterSkin(60, 10), 200))) << "nothing changes by itself";
  skin->UpdateSkinChanges();
  const auto shot = Shot();
  EXPECT_TRUE(Near(shot[10 * kWidth + 60], OverRoot(OtherSkin(60, 10), 200))) << "the new image at OpacityTotal";
  // A point by the corner shows whether the outline was replaced along with the colours.
  EXPECT_TRUE(Near(shot[2 * kWidth + 2], OverRoot(OtherSkin(2, 2), 200))) << "and its shape";
  EXPECT_EQ(Rect(skinHwnd).left, Rect(form->hwnd()).left);
}

TEST_F(SkinOnScreen, UnloadingHidesBothWindowsRestoresTheHostAndReleasesEverything) {
  // All the baselines are taken before activation but after the form exists, so they hold what the
  // host itself uses and unloading must return to exactly that.
  const std::int32_t hostExStyle = platform::GetWindowLongA(form->hwnd(), platform::GWL_EXSTYLE);
  XSession::Pump();
  const HandleSnapshot handles;
  const int resources = session.ClientResourceCount();
  const int descriptors = XSession::OpenFileDescriptors();
  // A negative count cannot be a real one, and comparing two of them later would prove nothing.
  ASSERT_GE(resources, 0);

  Activate();
  skin->UpdateSkinChanges();  // a repaint must not change what unloading gives back
  XSession::Pump();
  skin->UnloadSkin();
  EXPECT_FALSE(skin->SkinActive());
  EXPECT_FALSE(platform::IsWindow(skinHwnd));
  EXPECT_FALSE(platform::IsWindowVisible(form->hwnd()));
  EXPECT_EQ(platform::GetWindowLongA(form->hwnd(), platform::GWL_EXSTYLE), hostExStyle);
  // A hidden window keeps its rectangle, so the capture looks at the very place where the pair
  // stood.
  const RECT r = Rect(form->hwnd());
  for (const ScreenPixel& p : session.Capture(r.left, r.top, kWidth, kHeight)) {
    // The assertion ends the test at the first wrong pixel, where an expectation could report up
    // to 9600 of them.
    ASSERT_EQ(p, XSession::kRoot) << "nothing of either window is left on screen";
  }
  // These comparisons come before the form is shown again, since a new activation takes resources
  // of its own.
  handles.ExpectUnchanged("after UnloadSkin");
  EXPECT_EQ(session.ClientResourceCount(), resources);
  EXPECT_EQ(XSession::OpenFileDescriptors(), descriptors);

  // The host shows as a plain window again; a new activation starts over.
  form->Show();
  XSession::Pump();
  // The colour key no longer applies, so the background that was invisible under the skin now
  // appears as plain magenta. Painting may lag behind Show, hence the wait.
  EXPECT_EQ(session.WaitForPixel(r.left + 60, r.top + 45, kKeyRgb), kKeyRgb);
  skin->ActivateSkin(0);
  XSession::Pump();
  EXPECT_TRUE(skin->SkinActive());
  EXPECT_TRUE(Near(session.PixelAt(r.left + 60, r.top + 10), OverRoot(OuterSkin(60, 10), 255)));
}

}  // namespace
}  // namespace velumor::testing

namespace velumor::testing {
namespace {

TEST_F(SkinOnScreen, AMissingOuterImageShowsNothingAndSizesTheHostToNothing) {
  // This replaces the path from SetUp and must come before Activate, which reads it. The skin
  // still counts as active and has a window, as the checks in Activate require.
  container->Properties().WriteProperty("ImageOuterPath", std::string("missing.png"), std::string());
  Activate();
  const RECT host = Rect(form->hwnd());
  EXPECT_EQ(host.right - host.left, 0);
  EXPECT_EQ(host.bottom - host.top, 0);
  // The capture keeps the usual 120 by 80 size although the host is empty, so anything drawn
  // around its corner would be found.
  for (const ScreenPixel& p : session.Capture(host.left, host.top, kWidth, kHeight)) ASSERT_EQ(p, XSession::kRoot);
}

}  // namespace
}  // namespace velumor::testing

namespace velumor::testing {
namespace {

TEST_F(SkinOnScreen, DesignModeShowsThePreviewAsTheFormsPicture) {
  // A second container on the same form, this time in design mode; the one from SetUp is never
  // activated here.
  FormContainer designer(*form, /*userMode=*/false);
  Skin placed(designer);
  placed.InitProperties();
  placed.ImageOuterPath("outer.png");
  ASSERT_NE(form->Picture(), nullptr) << "the composition, through a JPEG in the library's folder";
  EXPECT_FALSE(std::filesystem::exists(LibraryFolderPath() + "/_Temp.jpg"));
  // Only the assignment is reported as a change; setting the initial values does not count as one.
  EXPECT_EQ(designer.TakeChangedProperties(), std::vector<std::string>{"ImageOuterPath"});
  form->Show();
  XSession::Pump();
  const RECT r = Rect(form->hwnd());
  const ScreenPixel body = session.PixelAt(r.left + 60, r.top + 10);
  // JPEG keeps colours only roughly.
  EXPECT_NEAR(body.r, 150, 12);
  EXPECT_NEAR(body.g, 20, 12);
  EXPECT_NEAR(body.b, 30, 12);
  EXPECT_FALSE(platform::IsWindow(skinHwnd)) << "no skin window at design time";
  placed.ReadProperties(designer.Properties());
  EXPECT_EQ(form->Picture(), nullptr) << "reading the properties clears the preview";
}

}  // namespace
}  // namespace velumor::testing

namespace velumor::testing {
namespace {

TEST_F(SkinOnScreen, ImageFilesAreReadThroughTheEnginesLoader) {
  TempDir dir;
  // PixelFn gives both pixel functions one type, without which the two tuples could not stand in
  // the same list.
  for (const auto& [name, width, height, pixel] :
       {std::tuple{"outer.png", kWidth, kHeight, PixelFn(OuterSkin)}, {"emblem.png", 20, 20, PixelFn(Emblem)}}) {
    c32bppDIB image;
    ASSERT_TRUE(FillImage(image, width, height, pixel));
    std::vector<std::uint8_t> unused;
    ASSERT_TRUE(cGDIPlus().SaveToPNG(dir.File(name), unused, image, 0));
  }
  PropertyBag& bag = container->Properties();
  // These full paths replace the bare names from SetUp, so activation has to read the PNG files
  // just written.
  bag.WriteProperty("ImageOuterPath", dir.File("outer.png"), std::string());
  bag.WriteProperty("ImageInnerPath", dir.File("emblem.png"), std::string());
  Activate();
  const auto shot = Shot();
  const auto at = [&](int x, int y) { return shot[static_cast<std::size_t>(y) * kWidth + x]; };
  EXPECT_TRUE(Near(at(60, 10), OverRoot(OuterSkin(60, 10), 255)));
  EXPECT_TRUE(Near(at(25, 25), OverRoot(Emblem(0, 0), 255)));
  // Alpha 0 adds nothing and leaves the root its full weight, so the comparison can be exact.
  EXPECT_EQ(at(1, 1), XSession::kRoot) << "the transparent corner";
}

// Under a window manager the move is its own (_NET_WM_MOVERESIZE), started once the pointer has
// already left the press point.
class SkinUnderAWindowManager : public SkinOnScreen {
 protected:
  SkinUnderAWindowManager() : SkinOnScreen({Desktop::Compositor::Plain, /*windowManager=*/true}) {}
};

TEST_F(SkinUnderAWindowManager, ADiagonalDragMovesThePairByThePointersDistance) {
  Activate();
  // Both windows must be known to the manager before the press, or the request to move them could
  // come too early.
  ASSERT_TRUE(session.WaitUntilManaged("Host"));
  ASSERT_TRUE(session.WaitUntilManaged("Skin"));
  ExpectADiagonalDragMovesThePairByThePointersDistance("0.3");  // time for the manager to take the request
}

// A compositor that draws soft shadows (xcompmgr -c) draws none for the skin or its host: the
// panel is not darkened and no rectangle shows around it.
class SkinUnderShadows : public SkinOnScreen {
 protected:
  SkinUnderShadows() : SkinOnScreen({Desktop::Compositor::Shadows}) {}
};

TEST_F(SkinUnderShadows, TheSkinBlendsWithTheRootAsWithoutShadows) {
  Activate();
  // The points beside and below the pair matter most here, as that is where this compositor would
  // draw its shadow.
  ExpectTheSkinBlendsWithTheRootAndNoKeyColourShows();
}

}  // namespace
}  // namespace velumor::testing
