#pragma once
// The screen the library draws for: the window system's (the X display's size and DPI, or the
// first Wayland output's size at 96 DPI, Wayland clients working in logical pixels), otherwise a
// headless screen at 96 DPI.
#include <cstdint>

namespace velumor::platform {

struct ScreenMetrics {
  bool hasDisplay;
  std::int32_t width;   // pixels
  std::int32_t height;  // pixels
  std::int32_t twipsPerPixelX;
  std::int32_t twipsPerPixelY;
};

// Read when asked: the display may come (or change) after the first look.
ScreenMetrics GetScreenMetrics();
inline std::int32_t TwipsPerPixelX() { return GetScreenMetrics().twipsPerPixelX; }
inline std::int32_t TwipsPerPixelY() { return GetScreenMetrics().twipsPerPixelY; }

}  // namespace velumor::platform
