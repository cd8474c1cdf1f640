// Windows over a private Xvfb: what the compositor shows, where clicks go, and the move loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <velumor/platform/gdi.h>
#include "platform/gdi/internal/gdi_objects.h"
#include <velumor/platform/windows.h>
#include "tests/support/leak_check.h"
#include "tests/support/x_session.h"

// Xlib last: its macros (None, Bool) would clash with the test framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velumor::platform {
namespace {

using velumor::testing::HandleSnapshot;
using velumor::testing::ScreenPixel;
using velumor::testing::XSession;

// A memory DC holding a 32-bpp bottom-up DIB section filled by pixel(x, y) -> B, G, R, A.
struct SourceImage {
  HDC dc = 0;
  HBITMAP bitmap = 0;
  // The bitmap the DC held at first; it has to go back in before the DC and the section are
  // deleted.
  HGDIOBJ previous = 0;
  template <class Pixel>
  SourceImage(int width, int height, Pixel pixel) {
    BITMAPINFO info{};
    // A positive height makes the section bottom-up: the first row in memory is the lowest row of
    // the picture.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    bitmap = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits);
    dc = CreateCompatibleDC(0);
    previous = SelectObject(dc, bitmap);
    auto* p = static_cast<std::uint8_t*>(bits);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const auto bgra = pixel(x, y);
        // Turns the top-down y of the callback into a bottom-up row: with a height of 40, y = 0
        // goes to row 39. At 4 bytes per pixel the rows need no padding, so width * 4 is the
        // stride.
        std::memcpy(p + ((height - 1 - y) * width + x) * 4, bgra.data(), 4);
      }
    }
  }
  // The order matters: GDI does not delete a bitmap while it is selected into a DC, so the old one
  // is selected back first.
  ~SourceImage() {
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
};

// A blend word as a pointer argument, for one call.
const BLENDFUNCTION* Blend(std::uint32_t word) {
  // The static object is shared by all calls and overwritten by the next one. The pointer may
  // therefore be used for a single call but not stored.
  static BLENDFUNCTION blend;
  blend = BlendFunctionFromWord(word);
  return &blend;
}

// Premultiplied source-over a constant alpha onto an opaque backdrop.
int Over(int premultiplied, int alpha, int constant, int backdrop) {
  // The colour is already multiplied by its alpha, so the constant alpha scales both. Example:
  // colour 172, alpha 200, constant 128 over a backdrop of 100 gives 86.3 + 100 * (255 - 100.4) /
  // 255 = 147.0, so 147.
  const double scaled = premultiplied * constant / 255.0;
  const double scaledAlpha = alpha * constant / 255.0;
  // Adding 0.5 before the cast rounds to the nearest value, as the sum is not negative.
  return static_cast<int>(scaled + backdrop * (255.0 - scaledAlpha) / 255.0 + 0.5);
}

// One step of tolerance per channel, because the compositor may round its blending differently
// from Over.
void ExpectNear(ScreenPixel actual, ScreenPixel expected, const std::string& where) {
  EXPECT_NEAR(actual.r, expected.r, 1) << where;
  EXPECT_NEAR(actual.g, expected.g, 1) << where;
  EXPECT_NEAR(actual.b, expected.b, 1) << where;
}

// Records what reaches a window; paints a key-coloured client area with an opaque block.
struct Recorder : WindowListener {
  int downs = 0;
  // Stay at -1 until a press arrives, so a press at 0, 0 can be told from none.
  int lastX = -1, lastY = -1;
  // A COLORREF holds red in its low byte and blue in the third, so this is magenta. The tests look
  // for it on screen as {0xFF, 0x00, 0xFF}.
  COLORREF key = 0x00FF00FF;
  // Client coordinates with exclusive right and bottom edges. A test may change it and then has to
  // repaint the window to make it visible.
  RECT block{10, 10, 30, 30};
  void OnMouseDown(int, int, int x, int y) override {
    ++downs;
    lastX = x;
    lastY = y;
  }
  void OnPaint(HDC dc) override {
    const auto s = SurfaceOf(dc);
    if (!s) return;
    for (int y = 0; y < s->height; ++y) {
      // y counts from the top of the window. On a bottom-up surface the top row is the last one in
      // memory, hence the flipped index.
      std::uint8_t* row = s->bits + (s->bottomUp ? s->height - 1 - y : y) * s->stride;
      for (int x = 0; x < s->width; ++x) {
        const bool inBlock = x >= block.left && x < block.right && y >= block.top && y < block.bottom;
        const COLORREF c = inBlock ? 0x000000C0 : key;  // dark red block
        // Moves the channels from COLORREF order, red lowest, to the surface's blue, green, red,
        // alpha.
        row[x * 4 + 0] = (c >> 16) & 0xFF;
        row[x * 4 + 1] = (c >> 8) & 0xFF;
        row[x * 4 + 2] = c & 0xFF;
        row[x * 4 + 3] = 0xFF;
      }
    }
  }
};

// The skin: white at alpha 255 on the left column band, translucent grey bands to the right.
std::array<std::uint8_t, 4> Skin(int x, int) {
  // The columns 5, 25, 45, 65 and 85 sampled by the tests fall into one band each, with alpha 255,
  // 200, 128, 40 and 0.
  const int alpha = x < 20 ? 255 : x < 40 ? 200 : x < 60 ? 128 : x < 80 ? 40 : 0;
  // Premultiplied, as layered windows expect: alpha 128 gives 220 * 128 / 255 = 110 and, for
  // green, 100 * 128 / 255 = 50.
  const auto c = static_cast<std::uint8_t>(220 * alpha / 255);
  return {c, static_cast<std::uint8_t>(100 * alpha / 255), c, static_cast<std::uint8_t>(alpha)};
}

class WindowTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each gets a session of its own.
  XSession session;
};

TEST_F(WindowTest, LayeredContentBlendsWithTheRootByAlphaAndConstantAlpha) {
  ASSERT_TRUE(session.ok());
  Recorder listener;
  // Created at 10 x 10 on purpose: the size passed to UpdateLayeredWindow below has to enlarge it
  // to 100 x 40.
  const HWND w = CreateWindowExA(WS_EX_LAYERED | WS_EX_TOOLWINDOW, "skin", WS_POPUP, 100, 100, 10, 10, 0, &listener);
  ASSERT_NE(w, 0u);
  {
    // The image is destroyed at the end of this block, before the window is first shown. The
    // window must therefore keep its own copy of the pixels.
    SourceImage image(100, 40, Skin);
    const SIZE size{100, 40};
    const POINT origin{0, 0};
    ASSERT_TRUE(UpdateLayeredWindow(w, 0, nullptr, &size, image.dc, &origin, 0, Blend(0x01FF0000), ULW_ALPHA));
  }
  ShowWindow(w, SW_SHOW);
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(w, rect));
  EXPECT_EQ(rect.right - rect.left, 100);
  EXPECT_EQ(rect.bottom - rect.top, 40);
  for (int constant : {255, 128}) {
    if (constant != 255) {
      // The constant alpha sits in the third byte of the blend word, so 128 gives 0x01800000.
      const std::uint32_t blend = 0x01000000u | static_cast<std::uint32_t>(constant) << 16;
      // Without a DC or a size, just the constant alpha changes; the pixels from the first call
      // have to be kept and blended again.
      ASSERT_TRUE(UpdateLayeredWindow(w, 0, nullptr, nullptr, 0, nullptr, 0, Blend(blend), ULW_ALPHA));
    }
    const auto shot = session.Capture(100, 100, 100, 40);
    for (int x : {5, 25, 45, 65, 85}) {
      const auto p = Skin(x, 0);
      // Skin returns blue, green, red, alpha, so index 2 supplies the red channel.
      const ScreenPixel expected{Over(p[2], p[3], constant, XSession::kRoot.r), Over(p[1], p[3], constant, XSession::kRoot.g),
                         Over(p[0], p[3], constant, XSession::kRoot.b)};
      // The capture is stored row by row, 100 pixels wide; this is column x of row 20.
      ExpectNear(shot[20 * 100 + x], expected, "x " + std::to_string(x) + " constant " + std::to_string(constant));
    }
  }
  EXPECT_TRUE(DestroyWindow(w));
}

TEST_F(WindowTest, ColourKeyHidesKeyPixelsAndLetsClicksThrough) {
  ASSERT_TRUE(session.ok());
  // Two listeners, so that each click can be attributed to the window that received it.
  Recorder below, host;
  const HWND skin = CreateWindowExA(WS_EX_LAYERED, "skin", WS_POPUP, 50, 50, 10, 10, 0, &below);
  SourceImage image(80, 60, [](int, int) { return std::array<std::uint8_t, 4>{0, 200, 0, 255}; });
  const SIZE size{80, 60};
  const POINT origin{0, 0};
  ASSERT_TRUE(UpdateLayeredWindow(skin, 0, nullptr, &size, image.dc, &origin, 0, Blend(0x01FF0000), ULW_ALPHA));
  const HWND window = CreateWindowExA(WS_BORDER, "host", WS_BORDER, 50, 50, 80, 60, 0, &host);
  ASSERT_NE(window, 0u);
  // SetWindowLongA returns the previous value, here the extended style the window was created
  // with. Adding the layered bit comes first, since the colour key set next applies to layered
  // windows.
  EXPECT_EQ(SetWindowLongA(window, GWL_EXSTYLE, GetWindowLongA(window, GWL_EXSTYLE) | WS_EX_LAYERED), WS_BORDER);
  ASSERT_TRUE(SetLayeredWindowAttributes(window, host.key, 0, LWA_COLORKEY));
  // The owner is set after creation. The previous owner is returned, which is 0 because none was
  // given.
  EXPECT_EQ(SetWindowLongA(window, GWL_HWNDPARENT, static_cast<std::int32_t>(skin)), 0);
  EXPECT_EQ(static_cast<HWND>(GetWindowLongA(window, GWL_HWNDPARENT)), skin);
  ShowWindow(skin, SW_SHOW);
  ShowWindowAsync(window, SW_SHOW);
  // Showing the owner again must keep the owned host above it.
  ShowWindow(skin, SW_SHOW);

  const auto shot = session.Capture(50, 50, 80, 60);
  int keyPixels = 0;
  // The comparison yields 0 or 1, so the sum counts the pixels that still show the key colour.
  for (const ScreenPixel& p : shot) keyPixels += p == ScreenPixel{0xFF, 0x00, 0xFF};
  EXPECT_EQ(keyPixels, 0);
  // Pixel 5, 5 lies outside the host's block [10,30) and is key-coloured there; pixel 20, 20 lies
  // inside it.
  EXPECT_EQ(shot[5 * 80 + 5], (ScreenPixel{0, 200, 0})) << "the skin shows through the key colour";
  EXPECT_EQ(shot[20 * 80 + 20], (ScreenPixel{0xC0, 0, 0})) << "the host's block stays opaque above";

  // Both windows start at 50, 50, so this click hits client position 5, 5. The host has the key
  // colour there, so the press goes to the skin underneath. The second click, at 20, 20, hits the
  // opaque block and stays with the host.
  ASSERT_TRUE(session.Xdotool({"mousemove", "55", "55", "click", "1"}));
  EXPECT_EQ(below.downs, 1);
  EXPECT_EQ(host.downs, 0);
  EXPECT_EQ(below.lastX, 5);
  ASSERT_TRUE(session.Xdotool({"mousemove", "70", "70", "click", "1"}));
  EXPECT_EQ(host.downs, 1);
  EXPECT_EQ(host.lastX, 20);

  // The key shape follows the host's content whenever it repaints.
  host.block = {40, 30, 70, 50};
  ASSERT_TRUE(UpdateWindow(window));
  // Screen 70, 70 is client 20, 20, which the moved block no longer covers. Screen 100, 90 is
  // client 50, 40, inside the new block.
  EXPECT_EQ(session.WaitForPixel(70, 70, ScreenPixel{0, 200, 0}), (ScreenPixel{0, 200, 0})) << "the old block's place is key colour now";
  EXPECT_EQ(session.WaitForPixel(100, 90, ScreenPixel{0xC0, 0, 0}), (ScreenPixel{0xC0, 0, 0}));

  // Clearing the layered bit restores the plain window: the key colour shows again.
  SetWindowLongA(window, GWL_EXSTYLE, 0);
  EXPECT_EQ(session.WaitForPixel(55, 55, ScreenPixel{0xFF, 0x00, 0xFF}), (ScreenPixel{0xFF, 0x00, 0xFF}));
  DestroyWindow(window);
  DestroyWindow(skin);
}

// Starts the move loop from the first qualifying motion, as the skin window does.
struct Dragger : WindowListener {
  // Filled in after the window is created, because the listener has to exist before the handle
  // does.
  HWND target = 0;
  // Set by a press of the left button and cleared by a press of another one or by the first
  // motion, so one press starts at most one move.
  bool armed = false;
  int moves = 0;
  void OnMouseDown(int button, int, int, int) override { armed = button == kLeftButton; }
  void OnMouseMove(int, int, int, int) override {
    if (!armed) return;
    // Cleared before the message is sent: motion that arrives while the move is running must not
    // start a second one.
    armed = false;
    ++moves;
    // The press has captured the pointer for this window. The capture is given up so that the move
    // can take the pointer over.
    ReleaseCapture();
    SendMessageA(target, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  }
};

TEST_F(WindowTest, CaptionDragMovesTheWindowWithThePointerUntilRelease) {
  ASSERT_TRUE(session.ok());
  Dragger dragger;
  const HWND w = CreateWindowExA(0, "drag", WS_POPUP, 200, 150, 60, 40, 0, &dragger);
  dragger.target = w;
  ShowWindow(w, SW_SHOW);
  XSession::Pump();
  // The pauses give the window time to react to each step, so that the move loop is already
  // running when the later motion and the release arrive.
  ASSERT_TRUE(session.Xdotool({"mousemove", "210", "160", "mousedown", "1", "sleep", "0.1", "mousemove", "220",
                               "175", "sleep", "0.1", "mousemove", "240", "200", "sleep", "0.1", "mouseup", "1"}));
  EXPECT_EQ(dragger.moves, 1);
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(w, rect));
  // The pointer travels from 210, 160 to 240, 200, that is 30 across and 40 down. The window moves
  // from 200, 150 by the same distance, including the first motion that merely started the move.
  EXPECT_EQ(rect.left, 230);
  EXPECT_EQ(rect.top, 190);
  DestroyWindow(w);
}

TEST_F(WindowTest, DestroyingWindowsReleasesEveryResource) {
  ASSERT_TRUE(session.ok());
  Recorder listener;
  // Warm the connection up: Xlib keeps what its first requests set up.
  DestroyWindow(CreateWindowExA(0, "warm", WS_POPUP, 0, 0, 5, 5, 0, &listener));
  XSession::Pump();
  // All three baselines are taken after the warm-up window is gone, so what the connection keeps
  // for good is not counted as a leak.
  const HandleSnapshot handles;
  const int resources = session.ClientResourceCount();
  const int descriptors = XSession::OpenFileDescriptors();
  // A negative count is no usable reading, and comparing two of those at the end would prove
  // nothing.
  ASSERT_GE(resources, 0);
  {
    const HWND skin = CreateWindowExA(WS_EX_LAYERED, "skin", WS_POPUP, 10, 10, 30, 30, 0, &listener);
    // The skin is passed as the owner at creation here, unlike the colour key test, which sets it
    // afterwards.
    const HWND host = CreateWindowExA(WS_EX_LAYERED, "host", WS_POPUP, 10, 10, 30, 30, skin, &listener);
    SourceImage image(30, 30, Skin);
    const SIZE size{30, 30};
    const POINT origin{0, 0};
    UpdateLayeredWindow(skin, 0, nullptr, &size, image.dc, &origin, 0, Blend(0x01800000), ULW_ALPHA);
    SetLayeredWindowAttributes(host, listener.key, 0, LWA_COLORKEY);
    ShowWindow(skin, SW_SHOW);
    ShowWindow(host, SW_SHOW);
    const HDC dc = GetDC(host);
    EXPECT_TRUE(DrawTextLine(dc, 2, 2, "Text", 0x00FFFFFF));
    ReleaseDC(host, dc);
    XSession::Pump();
    EXPECT_GT(session.ClientResourceCount(), resources) << "the probe sees the live windows";
    // The owner goes first on purpose. The host outlives it and has to forget the handle, since
    // the host is still used and destroyed afterwards.
    DestroyWindow(skin);
    EXPECT_EQ(GetWindowLongA(host, GWL_HWNDPARENT), 0) << "a destroyed owner leaves no dangling link";
    DestroyWindow(host);
  }
  // Pending events are handled before counting, so that work still queued from the destruction
  // does not distort the numbers. The image's DC and bitmap were released at the end of the block.
  XSession::Pump();
  handles.ExpectUnchanged("after destroying the windows");
  EXPECT_EQ(session.ClientResourceCount(), resources);
  EXPECT_EQ(XSession::OpenFileDescriptors(), descriptors);
}

// Nothing composes the screen: the layered content is blended with the desktop's background
// picture where the desktop names one; without one nothing blends, and pixels of alpha 128 and
// more show their colour bytes while the rest is cut away.
TEST(WindowWithoutCompositor, LayeredContentBlendsWithTheDesktopPictureOrKeepsItsOutlineFromTheHalfOpaquePixels) {
  for (const bool desktopPicture : {true, false}) {
    SCOPED_TRACE(desktopPicture ? "with the desktop's picture" : "without a desktop picture");
    XSession session(/*compositor=*/false);
    ASSERT_TRUE(session.ok());
    if (!desktopPicture) {
      // A second connection removes the property that names the background picture. This happens
      // before the window is created, and XCloseDisplay syncs with the server, so the window
      // cannot find the picture any more.
      Display* display = XOpenDisplay(nullptr);
      ASSERT_NE(display, nullptr);
      XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "_XROOTPMAP_ID", False));
      XCloseDisplay(display);
    }
    Recorder listener;
    const HWND w = CreateWindowExA(WS_EX_LAYERED, "skin", WS_POPUP, 100, 100, 10, 10, 0, &listener);
    SourceImage image(100, 40, Skin);
    const SIZE size{100, 40};
    const POINT origin{0, 0};
    ASSERT_TRUE(UpdateLayeredWindow(w, 0, nullptr, &size, image.dc, &origin, 0, Blend(0x01FF0000), ULW_ALPHA));
    ShowWindow(w, SW_SHOW);
    const auto shot = session.Capture(100, 100, 100, 40);
    for (int x : {5, 25, 45, 65, 85}) {
      const auto p = Skin(x, 0);
      // Adding 127 before dividing by 255 rounds to the nearest value: colour 110 at alpha 128
      // over a backdrop of 100 gives 110 + (12700 + 127) / 255 = 160. The check is exact, without
      // the tolerance allowed for a compositor.
      const auto over = [&](int premultiplied, int backdrop) { return premultiplied + (backdrop * (255 - p[3]) + 127) / 255; };
      const ScreenPixel blended{over(p[2], XSession::kRoot.r), over(p[1], XSession::kRoot.g), over(p[0], XSession::kRoot.b)};
      // The bytes are shown as they are, still premultiplied: column 45 with alpha 128 appears as
      // 110, 50, 110. Column 65 with alpha 40 is cut away and shows the root.
      const ScreenPixel outline = p[3] >= 128 ? ScreenPixel{p[2], p[1], p[0]} : XSession::kRoot;
      EXPECT_EQ(shot[20 * 100 + x], desktopPicture ? blended : outline) << "x " << x;
    }
    DestroyWindow(w);
  }
}

// Stands in for a window manager that offers _NET_WM_MOVERESIZE and records what it is asked.
class MoveResizeManager {
 public:
  explicit MoveResizeManager(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    const ::Window root = DefaultRootWindow(display_);
    // A tiny window that is never mapped. It exists so that clients can check that the manager is
    // alive.
    check_ = XCreateSimpleWindow(display_, root, -10, -10, 1, 1, 0, 0, 0);
    const Atom checkAtom = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    moveResize_ = XInternAtom(display_, "_NET_WM_MOVERESIZE", False);
    // By the EWMH convention the root and the check window both name the check window. A property
    // left on the root by a manager that has ended would lack the matching window.
    for (const ::Window window : {root, check_}) {
      XChangeProperty(display_, window, checkAtom, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&check_), 1);
    }
    // _NET_SUPPORTED lists what the manager offers; here that is the move request alone.
    XChangeProperty(display_, root, XInternAtom(display_, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&moveResize_), 1);
    // Requests to a window manager are sent as events to the root window, and this mask lets the
    // connection receive them. Unlike SubstructureRedirectMask, it can be selected by several
    // clients at once.
    XSelectInput(display_, root, SubstructureNotifyMask);
    // Waits until the server has processed the announcement, so that it is in place before a test
    // window looks for it.
    XSync(display_, False);
  }
  ~MoveResizeManager() {
    // The window has to be destroyed while the connection is still open.
    XDestroyWindow(display_, check_);
    XCloseDisplay(display_);
  }
  struct Request {
    long direction, rootX, rootY;
    // Lets a whole vector of requests be compared in one assertion.
    bool operator==(const Request&) const = default;
  };
  // Every request so far.
  std::vector<Request> Requests() {
    std::vector<Request> requests;
    // After the sync, events the server had already sent are in the local queue, so XPending sees
    // them without waiting.
    XSync(display_, False);
    // Reading removes events from the queue, so a second call returns just the requests that came
    // in since the first. The drag test relies on that when it expects exactly one cancellation.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ClientMessage && event.xclient.message_type == moveResize_) {
        // The message carries the root x and y first, then the direction and the button; Request
        // puts the direction in front.
        requests.push_back({event.xclient.data.l[2], event.xclient.data.l[0], event.xclient.data.l[1]});
        EXPECT_EQ(event.xclient.data.l[3], 1) << "the left button";
      }
    }
    return requests;
  }
  // Holds the pointer as a window manager's move does, or lets it go.
  void GrabPointer(bool grab) {
    if (grab) {
      // Taken through the manager's own connection, so the window under test cannot get the
      // pointer until it is let go.
      XGrabPointer(display_, DefaultRootWindow(display_), False, ButtonReleaseMask, GrabModeAsync, GrabModeAsync, None,
                   None, CurrentTime);
    } else {
      XUngrabPointer(display_, CurrentTime);
    }
    XSync(display_, False);
  }

 private:
  Display* display_;
  ::Window check_ = 0;
  Atom moveResize_ = 0;
};

TEST_F(WindowTest, CaptionDragIsHandedToAWindowManagerThatOffersIt) {
  ASSERT_TRUE(session.ok());
  MoveResizeManager manager(std::getenv("DISPLAY"));
  Dragger dragger;
  const HWND w = CreateWindowExA(0, "drag", WS_POPUP, 200, 150, 60, 40, 0, &dragger);
  dragger.target = w;
  ShowWindow(w, SW_SHOW);
  XSession::Pump();
  ASSERT_TRUE(session.Xdotool({"mousemove", "210", "160", "mousedown", "1", "sleep", "0.1", "mousemove", "220",
                               "175", "sleep", "0.2", "mouseup", "1"}));
  // The move is anchored where the button went down, not where the pointer was when it was asked
  // for; the manager let the pointer go at the release, so there is nothing to cancel.
  using Request = MoveResizeManager::Request;
  // In EWMH direction 8 means moving by pointer. The position 210, 160 is that of the press,
  // although the request was sent at the motion to 220, 175.
  EXPECT_EQ(manager.Requests(), (std::vector<Request>{{8, 210, 160}}));
  // A manager that missed the release still holds the pointer: its move is cancelled.
  manager.GrabPointer(true);
  // No button is held any more, so a move started now could not end with a release.
  EXPECT_EQ(SendMessageA(w, WM_NCLBUTTONDOWN, HTCAPTION, 0), 0);
  manager.GrabPointer(false);
  const auto requests = manager.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Direction 11 is the EWMH cancel request.
  EXPECT_EQ(requests[0].direction, 11);
  DestroyWindow(w);
}

TEST(WindowHandles, CallsOnNonWindowsFailSoftly) {
  // Filled with distinct values to show that a failed GetWindowRect leaves the caller's rectangle
  // alone.
  RECT rect{1, 2, 3, 4};
  EXPECT_FALSE(GetWindowRect(0, rect));
  EXPECT_EQ(rect.left, 1);
  // Both 0 and a number that belongs to no window have to be answered with a plain 0 or false,
  // without a crash or an X error that would end the process.
  EXPECT_EQ(GetWindowLongA(0x1234, GWL_EXSTYLE), 0);
  EXPECT_EQ(SetWindowLongA(0, GWL_STYLE, 1), 0);
  EXPECT_FALSE(UpdateLayeredWindow(0, 0, nullptr, nullptr, 0, nullptr, 0, Blend(0x01FF0000), ULW_ALPHA));
  EXPECT_FALSE(SetLayeredWindowAttributes(0, 0, 0, LWA_COLORKEY));
  EXPECT_FALSE(ShowWindow(0, SW_SHOW));
  EXPECT_FALSE(SetWindowPos(0, 0, 0, 0, 1, 1, SWP_NOZORDER));
  EXPECT_EQ(SendMessageA(0, WM_NCLBUTTONDOWN, HTCAPTION, 0), 0);
}

}  // namespace
}  // namespace velumor::platform
