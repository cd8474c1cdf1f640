#pragma once
// What window DCs need of the window layer, without Xlib.
#include <cstdint>
#include <optional>
#include <vector>

#include <velumor/platform/types.h>
#include <velumor/platform/windows.h>

namespace velumor::platform {

// The bitmap a window DC draws into (0 for no window), and showing it after drawing.
HBITMAP WindowBackingBitmap(HWND window);
void PresentWindow(HWND window);

// The premultiplied BGRA rows, top-down, that UpdateLayeredWindow takes from a 32-bpp source DC:
// `size` pixels (else the window's own width and height) from `sourcePoint` (else the origin).
// None when the DC has no 32-bpp surface or the rectangle does not lie inside it.
struct LayeredContent {
  std::int32_t width;
  std::int32_t height;
  std::vector<std::uint8_t> pixels;
};
std::optional<LayeredContent> ReadLayeredContent(HDC sourceDC, const SIZE* size, const POINT* sourcePoint,
                                                 std::int32_t windowWidth, std::int32_t windowHeight);

}  // namespace velumor::platform
