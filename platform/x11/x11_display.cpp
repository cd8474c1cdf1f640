#include <X11/Xlib.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/x11/internal/x11_display.h"
#include <velumor/platform/screen.h>

namespace velumor::platform {
namespace {

XIOErrorHandler previousIoHandler = nullptr;


// Set by our I/O error handler: the server has gone and every further Xlib call on the
// connection would fail again (Xlib then ends the process through exit()).
std::atomic<Display*> lostDisplay{nullptr};

extern "C" int MarkDisplayLost(Display* display) {
  lostDisplay = display;
  // Xlib's own message, then its exit(1); exit-time code sees the display as lost.
  return previousIoHandler ? previousIoHandler(display) : 0;
}

// Without a connection, DISPLAY is read again on every request and a name not yet tried is
// opened: a process may get its display (or a test its server) after its first look.
class DisplayOwner {
 public:
  Display* Get() {
    std::lock_guard lock(mutex_);
    if (display_) return display_;
    const char* name = std::getenv("DISPLAY");
    const std::string current = name ? name : "";
    if (tried_ && current == triedName_) return nullptr;
    tried_ = true;
    triedName_ = current;
    if (!current.empty()) display_ = XOpenDisplay(current.c_str());
    if (display_ && !handlerSet_) {
      handlerSet_ = true;
      previousIoHandler = XSetIOErrorHandler(&MarkDisplayLost);
    }
    return display_;
  }
  void Close() {
    std::lock_guard lock(mutex_);
    // A lost connection is left as it is: closing it would talk to the server once more.
    if (display_ && display_ != lostDisplay) XCloseDisplay(display_);
    display_ = nullptr;
    tried_ = false;
  }
  bool IsOpen(Display* display) {
    std::lock_guard lock(mutex_);
    return display != nullptr && display == display_ && display != lostDisplay;
  }

 private:
  std::mutex mutex_;
  Display* display_ = nullptr;
  bool tried_ = false;
  bool handlerSet_ = false;
  std::string triedName_;
};

// Never destroyed: windows and other objects destroyed at exit still ask whether their
// connection is open. The kernel closes the socket at exit.
DisplayOwner& Owner() {
  static DisplayOwner* owner = new DisplayOwner;
  return *owner;
}

constexpr std::int32_t kTwipsPerInch = 1440;
constexpr std::int32_t kHeadlessDpi = 96;

std::int32_t TwipsFor(int pixels, int millimetres) {
  if (pixels <= 0 || millimetres <= 0) return kTwipsPerInch / kHeadlessDpi;
  const auto dpi = static_cast<std::int32_t>(std::lround(pixels * 25.4 / millimetres));
  return dpi > 0 ? kTwipsPerInch / dpi : kTwipsPerInch / kHeadlessDpi;
}

ScreenMetrics ReadMetrics() {
  Display* display = SharedDisplay();
  if (!display) return {false, 1024, 768, kTwipsPerInch / kHeadlessDpi, kTwipsPerInch / kHeadlessDpi};
  const int screen = DefaultScreen(display);
  return {true, DisplayWidth(display, screen), DisplayHeight(display, screen),
          TwipsFor(DisplayWidth(display, screen), DisplayWidthMM(display, screen)),
          TwipsFor(DisplayHeight(display, screen), DisplayHeightMM(display, screen))};
}

}  // namespace

_XDisplay* SharedDisplay() { return Owner().Get(); }

void CloseSharedDisplay() { Owner().Close(); }

bool DisplayUsable(_XDisplay* display) { return Owner().IsOpen(display); }

ScreenMetrics X11GetScreenMetrics() { return ReadMetrics(); }

}  // namespace velumor::platform
