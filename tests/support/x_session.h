#pragma once
// A private Xvfb with a known root colour and, on request, a compositor (xcompmgr or picom) and a
// window manager; plus the probes window tests need: screenshots, pointer input through xdotool, the
// window manager's close request and resource counts.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/screen_pixel.h"
#include "tests/support/x_server.h"

struct _XDisplay;

namespace velumor::testing {

// What runs on the display besides the test.
struct Desktop {
  // xcompmgr -n; xcompmgr -c with its soft shadows; picom's XRender backend with its shadows.
  enum class Compositor { Off, Plain, Shadows, PicomShadows };
  Compositor compositor = Compositor::Plain;
  bool windowManager = false;  // openbox
};

class XSession {
 public:
  static constexpr ScreenPixel kRoot{0x30, 0x60, 0x90};
  static constexpr int kScreenWidth = 640, kScreenHeight = 480;

  explicit XSession(bool compositor = true)
      : XSession(Desktop{compositor ? Desktop::Compositor::Plain : Desktop::Compositor::Off}) {}
  explicit XSession(const Desktop& desktop);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool ok() const { return ok_; }
  // Handles window events for at least ms milliseconds.
  static void Pump(int ms = 150);
  // The screen as it is shown (composited when a compositor runs), after events settle.
  std::vector<ScreenPixel> Capture(int x, int y, int width, int height);
  ScreenPixel PixelAt(int x, int y) { return Capture(x, y, 1, 1).at(0); }
  // Waits (up to a few seconds) for the pixel to show expected; returns what it shows.
  ScreenPixel WaitForPixel(int x, int y, ScreenPixel expected);
  // Runs xdotool with the arguments, pumping window events until it has ended.
  bool Xdotool(const std::vector<std::string>& arguments);
  // Asks the top-level window with this title to close, as a window manager's close button does
  // (WM_DELETE_WINDOW). False when no such window exists.
  bool RequestClose(const std::string& title);
  // Waits (up to a few seconds) until the window manager manages the window with this title.
  bool WaitUntilManaged(const std::string& title);
  // Resources the library's connection holds on the server, and file descriptors of the process.
  int ClientResourceCount();
  static int OpenFileDescriptors();

 private:
  std::vector<ScreenPixel> Grab(int x, int y, int width, int height);

  XvfbServer server_;
  _XDisplay* probe_ = nullptr;  // our own connection: screenshots, the root tile
  unsigned long rootTile_ = 0;
  pid_t compositor_ = -1;
  pid_t windowManager_ = -1;
  bool ok_ = false;
};

}  // namespace velumor::testing
