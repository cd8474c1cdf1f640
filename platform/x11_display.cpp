/*
 * Holds one X connection for the process, opened when first asked for, and derives the screen's
 * size and twips per pixel from it. SharedDisplay, CloseSharedDisplay and the metrics all go
 * through the same function-local owner, so reading the metrics may be what opens the connection.
 * The metrics are read once and kept, even after a close, whereas SharedDisplay tries to open
 * again after one.
 */
#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>

#include "platform/internal/x11_display.h"
#include <velumor/platform/screen.h>

namespace velumor::platform {
namespace {

struct DisplayOwner {
  Display* display = nullptr;
  bool opened = false;
  Display* Get() {
    // A failed open counts as opened too, so later calls return null without retrying until Close
    // resets the flag.
    if (!opened) {
      opened = true;
      const char* name = std::getenv("DISPLAY");
      if (name != nullptr && *name != '\0') display = XOpenDisplay(name);
    }
    return display;
  }
  void Close() {
    if (display) XCloseDisplay(display);
    display = nullptr;
    opened = false;
  }
  ~DisplayOwner() { Close(); }
};

DisplayOwner& Owner() {
  static DisplayOwner owner;
  return owner;
}

constexpr std::int32_t kTwipsPerInch = 1440;
constexpr std::int32_t kHeadlessDpi = 96;

std::int32_t TwipsFor(int pixels, int millimetres) {
  if (pixels <= 0 || millimetres <= 0) return kTwipsPerInch / kHeadlessDpi;
  // 1920 pixels over 508 mm give 96 dpi, hence 15 twips per pixel.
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

const ScreenMetrics& GetScreenMetrics() {
  static const ScreenMetrics metrics = ReadMetrics();
  return metrics;
}

}  // namespace velumor::platform
