#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>

#include "platform/internal/x11_display.h"
#include "platform/screen.h"

namespace velumor::platform {
namespace {

struct DisplayOwner {
  Display* display = nullptr;
  DisplayOwner() {
    const char* name = std::getenv("DISPLAY");
    if (name != nullptr && *name != '\0') display = XOpenDisplay(name);
  }
  ~DisplayOwner() {
    if (display) XCloseDisplay(display);
  }
};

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

_XDisplay* SharedDisplay() {
  static DisplayOwner owner;
  return owner.display;
}

const ScreenMetrics& GetScreenMetrics() {
  static const ScreenMetrics metrics = ReadMetrics();
  return metrics;
}

}  // namespace velumor::platform
