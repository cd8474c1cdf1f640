// Source-over compositing through pixman at any picture size.
#include <algorithm>
#include <cmath>

#include "platform/gdi/internal/pixman_surface.h"

namespace velumor::platform {
namespace {

// pixman works in 16-bit coordinates: sources and sample extents stay below this.
constexpr double kPixmanLimit = 0x7fff;
// When a draw goes in tiles: device tiles of at most this side, sources cropped to at most this.
constexpr int kTileSide = 4096;
constexpr int kCropLimit = 16384;

struct Extent {
  double left, top, right, bottom;
};

// Source points sampled for the device pixels of a box, widened by the filter's reach.
Extent SampledExtent(const CompositeSource& source, const CompositeBox& box) {
  Extent e{1e300, 1e300, -1e300, -1e300};
  for (const double x : {static_cast<double>(box.x), static_cast<double>(box.x) + box.width}) {
    for (const double y : {static_cast<double>(box.y), static_cast<double>(box.y) + box.height}) {
      pixman_f_vector_t p{{x, y, 1}};
      pixman_f_transform_point(&source.toSource, &p);
      e.left = std::min(e.left, p.v[0]);
      e.right = std::max(e.right, p.v[0]);
      e.top = std::min(e.top, p.v[1]);
      e.bottom = std::max(e.bottom, p.v[1]);
    }
  }
  const double margin = source.reach + 2;
  return {e.left - margin, e.top - margin, e.right + margin, e.bottom + margin};
}

// One composite of the source rows seen from (cropX, cropY), cropWidth x cropHeight. With
// `foldBox` the box's corner goes into the transform so that pixman's coordinates stay small;
// without it the composite is the plain one (device coordinates as source coordinates).
bool CompositeView(const CompositeSource& source, int cropX, int cropY, int cropWidth, int cropHeight,
                   pixman_image_t* mask, pixman_image_t* target, const CompositeBox& box, bool foldBox) {
  PixmanImage view = WrapRows(source.top + static_cast<std::ptrdiff_t>(cropY) * source.stride + cropX * source.bytesPerPixel, cropWidth,
                              cropHeight, source.stride, source.format);
  if (!view) return false;
  pixman_f_transform_t fromBox, toCrop, toView, deviceToSource = source.toSource;
  if (foldBox) {
    pixman_f_transform_init_translate(&fromBox, box.x, box.y);
    pixman_f_transform_multiply(&deviceToSource, &source.toSource, &fromBox);
  }
  pixman_f_transform_init_translate(&toCrop, -cropX, -cropY);
  pixman_f_transform_multiply(&toView, &toCrop, &deviceToSource);
  pixman_image_set_repeat(view.get(), source.repeat);
  if (source.setFilter) source.setFilter(view.get());
  int srcX = foldBox ? 0 : box.x, srcY = foldBox ? 0 : box.y;
  if (IsIntegerTranslation(toView)) {
    srcX += static_cast<int>(toView.m[0][2]);
    srcY += static_cast<int>(toView.m[1][2]);
  } else {
    pixman_transform_t fixed;
    if (!pixman_transform_from_pixman_f_transform(&fixed, &toView)) return false;
    pixman_image_set_transform(view.get(), &fixed);
  }
  pixman_image_composite32(PIXMAN_OP_OVER, view.get(), mask, target, srcX, srcY, 0, 0, box.x, box.y, box.width,
                           box.height);
  return true;
}

bool CompositeTile(const CompositeSource& source, pixman_image_t* mask, pixman_image_t* target,
                   const CompositeBox& box) {
  const Extent e = SampledExtent(source, box);
  // Padding repeats the outermost pixels, so a crop beside the picture still reads its edge.
  const bool pad = source.repeat == PIXMAN_REPEAT_PAD;
  const double lastX = pad ? source.width - 1 : source.width;
  const double lastY = pad ? source.height - 1 : source.height;
  // A crop starts on a multiple of 4 pixels so that a 24-bpp view stays word-aligned.
  const double left = std::floor(std::clamp(std::floor(e.left), 0.0, lastX) / 4) * 4;
  const double top = std::clamp(std::floor(e.top), 0.0, lastY);
  const double right = std::clamp(std::ceil(e.right), left + (pad ? 1 : 0), static_cast<double>(source.width));
  const double bottom = std::clamp(std::ceil(e.bottom), top + (pad ? 1 : 0), static_cast<double>(source.height));
  if (right <= left || bottom <= top) return true;  // samples nothing but transparency
  if (right - left > kCropLimit || bottom - top > kCropLimit) {
    if (box.width <= 1 && box.height <= 1) return false;
    CompositeBox first = box, second = box;
    if (box.width >= box.height) {
      first.width = box.width / 2;
      second.x += first.width;
      second.width -= first.width;
    } else {
      first.height = box.height / 2;
      second.y += first.height;
      second.height -= first.height;
    }
    return CompositeTile(source, mask, target, first) && CompositeTile(source, mask, target, second);
  }
  return CompositeView(source, static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                       static_cast<int>(bottom - top), mask, target, box, true);
}

}  // namespace

bool CompositeOver(const CompositeSource& source, pixman_image_t* mask, pixman_image_t* target, CompositeBox box) {
  if (box.width <= 0 || box.height <= 0) return true;
  const Extent e = SampledExtent(source, box);
  const bool fits = source.width < kPixmanLimit && source.height < kPixmanLimit && e.left > -kPixmanLimit &&
                    e.top > -kPixmanLimit && e.right < kPixmanLimit && e.bottom < kPixmanLimit &&
                    box.x + box.width < kPixmanLimit && box.y + box.height < kPixmanLimit;
  if (fits) return CompositeView(source, 0, 0, source.width, source.height, mask, target, box, false);
  for (int y = 0; y < box.height; y += kTileSide) {
    for (int x = 0; x < box.width; x += kTileSide) {
      const CompositeBox tile{box.x + x, box.y + y, std::min(kTileSide, box.width - x), std::min(kTileSide, box.height - y)};
      if (!CompositeTile(source, mask, target, tile)) return false;
    }
  }
  return true;
}

}  // namespace velumor::platform
