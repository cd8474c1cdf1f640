#pragma once
// pixman views of the platform's pixel surfaces. Every view is top-down: a bottom-up block is
// seen through its last row with a negative stride, so no pixels move.
#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/gdi/internal/gdi_objects.h"

namespace velumor::platform {

struct PixmanUnref {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, PixmanUnref>;

// A top-down view of rows (the first row at `top`, `stride` bytes apart, possibly negative).
inline PixmanImage WrapRows(std::uint8_t* top, std::int32_t width, std::int32_t height, std::int32_t stride,
                            pixman_format_code_t format) {
  return PixmanImage(pixman_image_create_bits_no_clear(format, width, height,
                                                       reinterpret_cast<std::uint32_t*>(top), stride));
}

// The first row from the top and the top-down stride of a surface.
inline std::uint8_t* TopRow(const Surface& surface) {
  return surface.bottomUp ? surface.bits + static_cast<std::ptrdiff_t>(surface.height - 1) * surface.stride
                          : surface.bits;
}
inline std::int32_t TopDownStride(const Surface& surface) {
  return surface.bottomUp ? -surface.stride : surface.stride;
}

// 32-bpp surfaces are premultiplied a8r8g8b8 (or x8r8g8b8 when their alpha is to be ignored);
// 24-bpp ones are r8g8b8. Other depths have no view.
inline PixmanImage WrapSurface(const Surface& surface, bool ignoreAlpha = false) {
  pixman_format_code_t format;
  if (surface.bitsPerPixel == 32) {
    format = ignoreAlpha ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8;
  } else if (surface.bitsPerPixel == 24) {
    format = PIXMAN_r8g8b8;
  } else {
    return nullptr;
  }
  return WrapRows(TopRow(surface), surface.width, surface.height, TopDownStride(surface), format);
}

}  // namespace velumor::platform

namespace velumor::platform {

// A transform that only moves by whole pixels: pixman composites it without resampling.
inline bool IsIntegerTranslation(const pixman_f_transform_t& t) {
  return t.m[0][0] == 1 && t.m[1][1] == 1 && t.m[0][1] == 0 && t.m[1][0] == 0 && t.m[2][0] == 0 &&
         t.m[2][1] == 0 && t.m[2][2] == 1 && t.m[0][2] == std::floor(t.m[0][2]) &&
         t.m[1][2] == std::floor(t.m[1][2]);
}

// Rows of source pixels for a composite, with how device pixels map onto them.
struct CompositeSource {
  std::uint8_t* top;  // first row from the top
  std::int32_t width, height, stride;
  pixman_format_code_t format;
  int bytesPerPixel = 4;
  pixman_f_transform_t toSource;  // device coordinates -> source coordinates
  pixman_repeat_t repeat = PIXMAN_REPEAT_NONE;
  // Sets the filter on a view of the source; leaves pixman's default (nearest) when empty.
  std::function<void(pixman_image_t*)> setFilter;
  double reach = 1;  // source pixels the filter reads beyond a sample point
};

struct CompositeBox {
  int x, y, width, height;
};

// Composites `source` OVER the device box of `target` (through an optional solid mask). pixman
// draws nothing when a source is 32,767 pixels or more on a side or samples beyond 16-bit
// coordinates, so such a draw goes in tiles, each reading a cropped view of the source. False
// when even one device pixel would need a source area that large.
bool CompositeOver(const CompositeSource& source, pixman_image_t* mask, pixman_image_t* target, CompositeBox box);

}  // namespace velumor::platform
