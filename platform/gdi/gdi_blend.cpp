// Compositing on pixman: AlphaBlend, stretching modes, BitBlt and SetDIBitsToDevice.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <velumor/platform/gdi.h>
#include "platform/gdi/internal/gdi_objects.h"
#include "platform/gdi/internal/pixman_surface.h"

namespace velumor::platform {
namespace {

// The edges x + width and y + height lie just outside the rectangle.
struct Rect {
  int x, y, width, height;
  // Negative sizes count as empty too, because Intersect returns them for rectangles that don't
  // meet.
  bool empty() const { return width <= 0 || height <= 0; }
};

Rect Intersect(Rect a, Rect b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  // The sums are taken in long long because x + width can pass the int range. In the calls below
  // one of the two is a surface edge or an already clipped one, so the minimum fits an int again.
  const int right = std::min(static_cast<long long>(a.x) + a.width, static_cast<long long>(b.x) + b.width);
  const int bottom = std::min(static_cast<long long>(a.y) + a.height, static_cast<long long>(b.y) + b.height);
  // Disjoint input gives a negative size: x 0 with width 10 against x 20 with width 5 gives left
  // 20, right 10 and width -10, so callers must test empty() before using the result.
  return {left, top, right - left, bottom - top};
}

bool Within(Rect inner, const Surface& surface) {
  // Sizes are taken as positive here; AlphaBlend rejects the others before it asks.
  return inner.x >= 0 && inner.y >= 0 && static_cast<long long>(inner.x) + inner.width <= surface.width &&
         static_cast<long long>(inner.y) + inner.height <= surface.height;
}

// Filter for a stretch: halftone averages (bilinear when enlarging, a box over the covered source
// pixels when shrinking); the other modes take the nearest source pixel.
void SetStretchFilter(pixman_image_t* source, int mode, double scaleX, double scaleY) {
  // The scales are source pixels per destination pixel, so a value above 1 means shrinking.
  if (mode != HALFTONE) {
    pixman_image_set_filter(source, PIXMAN_FILTER_NEAREST, nullptr, 0);
    return;
  }
  if (scaleX <= 1.0 && scaleY <= 1.0) {
    pixman_image_set_filter(source, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    return;
  }
  int count = 0;
  // An axis that isn't shrinking is held at 1 so that its box still covers one whole source pixel:
  // scales 3 and 0.5 give a box 3 wide and 1 high. The last two arguments give 16 subpixel phases
  // on each axis.
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &count, pixman_double_to_fixed(std::max(scaleX, 1.0)), pixman_double_to_fixed(std::max(scaleY, 1.0)),
      PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 4, 4);
  // Without memory for the kernel the stretch still goes ahead, only with coarser averaging.
  if (params == nullptr) {
    pixman_image_set_filter(source, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    return;
  }
  pixman_image_set_filter(source, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count);
  // pixman keeps its own copy of the parameters, so the array is released here.
  std::free(params);
}

// Source pixels that filter reads beyond a sample point.
double StretchReach(int mode, double scaleX, double scaleY) {
  // A box reaches half its width to either side, plus one pixel of margin: scales 3 and 1 give 3 /
  // 2 + 1 = 2.5. One figure serves both axes, hence the larger scale.
  return mode == HALFTONE ? std::max({scaleX, scaleY, 1.0}) / 2 + 1 : 1;
}

// Row copy between depths; 24-bpp onto 32-bpp keeps the destination's alpha byte.
void CopyRow(const std::uint8_t* from, int fromBits, std::uint8_t* to, int toBits, int width) {
  if (fromBits == toBits) {
    std::memcpy(to, from, static_cast<std::size_t>(width) * (fromBits / 8));
    return;
  }
  const int in = fromBits / 8;
  const int out = toBits / 8;
  // Each side advances by its own pixel size, and going from 32 to 24 bits drops the fourth byte.
  for (int x = 0; x < width; ++x, from += in, to += out) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
  }
}

// CopyRow works in whole bytes and moves at least three per pixel, so lower depths must be turned
// away before it is called.
bool CopyableDepth(int bits) { return bits == 24 || bits == 32; }

}  // namespace

int SetStretchBltMode(HDC dc, int mode) {
  DeviceContext* context = FindDC(dc);
  // 0 can stand for failure because the valid modes start at BLACKONWHITE, which is 1.
  if (!context || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  const int previous = context->stretchMode;
  context->stretchMode = mode;
  return previous;
}

int GetStretchBltMode(HDC dc) {
  const DeviceContext* context = FindDC(dc);
  return context ? context->stretchMode : 0;
}

bool AlphaBlend(HDC destination, int destX, int destY, int destWidth, int destHeight, HDC source, int srcX,
                int srcY, int srcWidth, int srcHeight, BLENDFUNCTION blend) {
  // Negative sizes are refused, so there is no mirrored drawing.
  if (blend.BlendOp != AC_SRC_OVER || destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) {
    return false;
  }
  const auto target = SurfaceOf(destination);
  const auto from = SurfaceOf(source);
  if (!target || !from) return false;
  const Rect sourceRect{srcX, srcY, srcWidth, srcHeight};
  if (!Within(sourceRect, *from)) return false;
  // Zero opacity changes no pixel, but it succeeds only once both surfaces and the source
  // rectangle have passed their checks.
  if (blend.SourceConstantAlpha == 0) return true;

  const bool perPixel = (blend.AlphaFormat & AC_SRC_ALPHA) != 0;
  PixmanImage dst = WrapSurface(*target);
  if (!dst) return false;
  // A 32-bpp source is viewed from its rectangle's corner so that filters stop at its edges.
  CompositeSource src{};
  int originX = 0;
  int originY = 0;
  if (from->bitsPerPixel == 32) {
    src.top = TopRow(*from) + static_cast<std::ptrdiff_t>(srcY) * TopDownStride(*from) + srcX * 4;
    src.width = srcWidth;
    src.height = srcHeight;
    src.format = perPixel ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8;
  } else {
    // With 3-byte pixels the corner need not fall on a 4-byte boundary (srcX 1 is byte 3), while
    // WrapRows passes the address on as 32-bit words. The view therefore keeps the whole surface,
    // and the corner goes into the transform through originX and originY.
    src.top = TopRow(*from);
    src.width = from->width;
    src.height = from->height;
    src.format = PIXMAN_r8g8b8;
    src.bytesPerPixel = 3;
    originX = srcX;
    originY = srcY;
  }
  src.stride = TopDownStride(*from);

  PixmanImage mask;
  if (blend.SourceConstantAlpha != 255) {
    // Multiplying by 257 spreads 8 bits over pixman's 16: 255 would become 65535 and 128 becomes
    // 32896. Only the alpha of the mask matters, so its colour stays 0.
    const pixman_color_t alpha{0, 0, 0, static_cast<std::uint16_t>(blend.SourceConstantAlpha * 257)};
    mask.reset(pixman_image_create_solid_fill(&alpha));
  }
  // Only the box is clipped; the transforms below still use the unclipped destX and destY, so
  // cutting off an edge doesn't shift the picture.
  const Rect clipped = Intersect({destX, destY, destWidth, destHeight}, {0, 0, target->width, target->height});
  if (clipped.empty()) return true;
  const CompositeBox box{clipped.x, clipped.y, clipped.width, clipped.height};

  if (destWidth == srcWidth && destHeight == srcHeight) {
    // With destX 10 and srcX 5, a 32-bit source gets -10, as its view already starts at the
    // corner, and a 24-bit one gets -5, so device pixel 10 reads column 5.
    pixman_f_transform_init_translate(&src.toSource, originX - destX, originY - destY);
    return CompositeOver(src, mask.get(), dst.get(), box);
  }
  // Destination pixel (x, y) samples source point ((x - destX) * sx + originX, ...).
  const double scaleX = static_cast<double>(srcWidth) / destWidth;
  const double scaleY = static_cast<double>(srcHeight) / destHeight;
  pixman_f_transform_init_scale(&src.toSource, scaleX, scaleY);
  src.toSource.m[0][2] = originX - destX * scaleX;
  src.toSource.m[1][2] = originY - destY * scaleY;
  // Samples past the border repeat the edge pixel; with no repeat they would be transparent and
  // fade the picture's rim.
  src.repeat = PIXMAN_REPEAT_PAD;
  const int mode = GetStretchBltMode(destination);
  // The filter is passed as a function because CompositeOver makes the views itself and may need
  // several cropped ones for a large source.
  src.setFilter = [mode, scaleX, scaleY](pixman_image_t* view) { SetStretchFilter(view, mode, scaleX, scaleY); };
  src.reach = StretchReach(mode, scaleX, scaleY);
  return CompositeOver(src, mask.get(), dst.get(), box);
}

bool BitBlt(HDC destination, int destX, int destY, int width, int height, HDC source, int srcX, int srcY,
            std::uint32_t rop) {
  if (rop != SRCCOPY) return false;
  const auto target = SurfaceOf(destination);
  const auto from = SurfaceOf(source);
  if (!target || !from || !CopyableDepth(target->bitsPerPixel) || !CopyableDepth(from->bitsPerPixel)) return false;
  // An empty size succeeds, but only after both DCs have been found usable.
  if (width <= 0 || height <= 0) return true;
  // Clip the destination rectangle so that it stays inside both surfaces.
  Rect rect = Intersect({destX, destY, width, height}, {0, 0, target->width, target->height});
  // The source's bounds are moved into destination coordinates: destX 10, srcX 30 and a source 100
  // wide allow columns -20 up to 80.
  rect = Intersect(rect, {destX - srcX, destY - srcY, from->width, from->height});
  if (rect.empty()) return true;
  // What clipping cut off on the left and top is skipped in the source as well: destX -5 with srcX
  // 0 starts at source column 5.
  const int sx = srcX + rect.x - destX;
  const int sy = srcY + rect.y - destY;
  const std::int32_t srcStride = TopDownStride(*from);
  const std::int32_t dstStride = TopDownStride(*target);
  const int srcStep = from->bitsPerPixel / 8;
  const int dstStep = target->bitsPerPixel / 8;
  for (int row = 0; row < rect.height; ++row) {
    const std::uint8_t* in = TopRow(*from) + static_cast<std::ptrdiff_t>(sy + row) * srcStride + sx * srcStep;
    std::uint8_t* out = TopRow(*target) + static_cast<std::ptrdiff_t>(rect.y + row) * dstStride + rect.x * dstStep;
    CopyRow(in, from->bitsPerPixel, out, target->bitsPerPixel, rect.width);
  }
  return true;
}

int SetDIBitsToDevice(HDC dc, int destX, int destY, std::uint32_t width, std::uint32_t height, int srcX,
                      int srcY, std::uint32_t startScan, std::uint32_t scanLines, const void* bits,
                      const BITMAPINFO* info, std::uint32_t usage) {
  const auto target = SurfaceOf(dc);
  if (!target || !CopyableDepth(target->bitsPerPixel) || bits == nullptr || info == nullptr ||
      usage != DIB_RGB_COLORS) {
    return 0;
  }
  const BITMAPINFOHEADER& header = info->bmiHeader;
  if (!CopyableDepth(header.biBitCount) || header.biCompression != BI_RGB || header.biWidth <= 0 ||
      header.biHeight == 0 || header.biHeight == INT32_MIN) {
    return 0;
  }
  const bool bottomUp = header.biHeight > 0;
  const std::int64_t dibRows = bottomUp ? header.biHeight : -static_cast<std::int64_t>(header.biHeight);
  // Rows are padded to 32 bits: 5 pixels of 24 bits are 120 bits, rounded up to 128, which makes
  // 16 bytes.
  const std::int64_t stride = ((static_cast<std::int64_t>(header.biWidth) * header.biBitCount + 31) & ~31) / 8;
  const std::int64_t bandEnd = std::min<std::int64_t>(static_cast<std::int64_t>(startScan) + scanLines, dibRows);
  const int step = header.biBitCount / 8;
  const int dstStep = target->bitsPerPixel / 8;
  int written = 0;
  for (std::int64_t row = 0; row < static_cast<std::int64_t>(height); ++row) {
    // DIB row of this destination row, counted in the DIB's own storage order.
    const std::int64_t dibRow = bottomUp ? srcY + static_cast<std::int64_t>(height) - 1 - row : srcY + row;
    // bits begins at row startScan, so rows outside the band have no data there and are passed
    // over.
    if (dibRow < static_cast<std::int64_t>(startScan) || dibRow >= bandEnd) continue;
    const std::int64_t y = destY + row;
    if (y < 0 || y >= target->height) continue;
    // The third bound keeps the DIB column from going negative: destX 10 with srcX -3 starts at
    // 13.
    const std::int64_t left = std::max<std::int64_t>({0, destX, static_cast<std::int64_t>(destX) - srcX});
    const std::int64_t right = std::min<std::int64_t>(
        {static_cast<std::int64_t>(destX) + width, target->width, static_cast<std::int64_t>(destX) - srcX + header.biWidth});
    if (left >= right) continue;
    const auto* in = static_cast<const std::uint8_t*>(bits) + (dibRow - startScan) * stride +
                     (srcX + left - destX) * step;
    std::uint8_t* out = TopRow(*target) + static_cast<std::ptrdiff_t>(y) * TopDownStride(*target) + left * dstStep;
    CopyRow(in, header.biBitCount, out, target->bitsPerPixel, static_cast<int>(right - left));
    ++written;
  }
  // Rows that were clipped or outside the band aren't counted, so 0 can also mean that nothing was
  // visible.
  return written;
}

}  // namespace velumor::platform
