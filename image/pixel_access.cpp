// Pixel access in the layouts other software expects, the alpha mask, regions from the alpha
// channel, and copying into another image object.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <velumor/bridge/cGDIPlus.h>
#include <velumor/decoders/modParsers.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/error.h>
#include <velumor/platform/gdi.h>
#include <velumor/platform/regions.h>
#include "image/internal/alpha_region.h"

namespace velumor {

using namespace platform;

namespace {

// Passed to each error raised in the pixel methods below.
constexpr const char* kSource = "c32bppDIB";

// Straight colour from a premultiplied channel; only data that breaks the premultiplied rule
// (channel above alpha) can exceed a byte.
constexpr std::uint32_t Unpremultiply(std::uint32_t channel, std::uint32_t alpha) { return channel * 255 / alpha; }

// A block rectangle after the zero-means-whole defaults and the cut at the right and bottom edges.
struct BlockRect {
  std::int32_t x, y, width, height;
};

// Callers reject a negative x or y first. The sum is taken in 64 bits so that a huge width cannot
// wrap round the comparison. In an image 10 wide, x = 8 and width = 5 give 2; x = 12 and width = 0
// give 10 and then 10 - 12 = -2. A result of zero or less therefore means an empty rectangle, and
// callers must test for it before they use the size.
BlockRect ClipToImage(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                      std::int32_t imageWidth, std::int32_t imageHeight) {
  if (width == 0) width = imageWidth;
  if (height == 0) height = imageHeight;
  if (static_cast<std::int64_t>(x) + width > imageWidth) width = imageWidth - x;
  if (static_cast<std::int64_t>(y) + height > imageHeight) height = imageHeight - y;
  return {x, y, width, height};
}

// Output row for the k-th image row of the rectangle.
constexpr std::int32_t OutputRow(std::int32_t k, std::int32_t rows, bool bottomUp) {
  // With 3 rows, image row 0 goes to output row 2 in bottom-up order and to row 0 otherwise.
  return bottomUp ? rows - 1 - k : k;
}

// Sizes an out array for a rectangle; an empty rectangle is the caller's subscript error.
void SizeOutStream(std::vector<std::uint8_t>& outStream, std::int32_t rowBytes, const BlockRect& rect) {
  // Emptied before the check, so the caller's array holds no old bytes when the error is raised.
  outStream.clear();
  if (rect.width <= 0 || rect.height <= 0) RaiseSubscriptOutOfRange(kSource);
  // The product is formed in size_t because row size times height can pass 32 bits. The zero fill
  // also settles the padding bytes at the row ends, which the copy loops do not write.
  outStream.assign(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(rect.height), 0);
}

// Pixel (x, y) of a bottom-up block, y counted from the top.
std::uint8_t* PixelAddress(std::uint8_t* bits, std::int32_t width, std::int32_t height, std::int32_t x,
                           std::int32_t y) {
  // Rows are width * 4 bytes with no padding, and the last image row comes first in memory. In a 4
  // by 3 block, pixel (1, 0) is at (2 * 4 + 1) * 4 = byte 36. Coordinates are not checked here, so
  // callers must bound them.
  return bits + (static_cast<std::ptrdiff_t>(height - 1 - y) * width + x) * 4;
}

// Red goes in the low byte and blue in the third, the reverse of the stored order. Channels must
// already fit a byte. The top byte then stays 0 and the result cannot be negative.
std::int32_t Rgb(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return static_cast<std::int32_t>(red | green << 8 | blue << 16);
}

}  // namespace

// Returns -1 with an alpha of 0 when there is no image or the point lies outside it. No colour can
// equal -1, because Rgb leaves the top byte clear, so callers can tell failure from a black pixel.
std::int32_t c32bppDIB::GetPixel(std::int32_t x, std::int32_t y, std::int32_t& AlphaValue,
                                 bool asPreMultiplied) const {
  AlphaValue = 0;
  if (handle_ == 0 || x < 0 || x >= width_ || y < 0 || y >= height_) return -1;
  const std::uint8_t* p = PixelAddress(bits_, width_, height_, x, y);
  const std::uint32_t a = p[3];
  AlphaValue = static_cast<std::int32_t>(a);
  // The remainder is 0 for alpha 0, which would divide by zero, and for alpha 255, where the
  // division changes nothing. Both fall through to the stored bytes. Otherwise a stored 64 at
  // alpha 128 becomes 64 * 255 / 128 = 127.
  if (!asPreMultiplied && a % 255 != 0) {
    // Capped so that a channel above its alpha cannot spill into its neighbour's byte.
    auto straight = [a](std::uint8_t c) { return std::min<std::uint32_t>(Unpremultiply(c, a), 255); };
    return Rgb(straight(p[2]), straight(p[1]), straight(p[0]));
  }
  return Rgb(p[2], p[1], p[0]);
}

// Returns the pixel's address inside the image's own block, or null when nothing was written. It
// can raise the image's alpha flag but does not lower it: making the last transparent pixel opaque
// leaves the flag set until something such as SetDIBbits analyses the whole block again.
std::uint8_t* c32bppDIB::SetPixel(std::int32_t x, std::int32_t y, std::int32_t Color, std::int32_t AlphaValue,
                                  bool isPreMultiplied) {
  if (handle_ == 0 || AlphaValue < 0 || AlphaValue > 255) return nullptr;
  if (x < 0 || x >= width_ || y < 0 || y >= height_) return nullptr;
  std::uint8_t* p = PixelAddress(bits_, width_, height_, x, y);
  const auto a = static_cast<std::uint32_t>(AlphaValue);
  // A premultiplied pixel has no colour at alpha 0, so the given colour is dropped and all four
  // bytes become 0.
  if (a == 0) {
    std::memset(p, 0, 4);
    alpha_ = true;
    return p;
  }
  const bool keep = isPreMultiplied || a == 255;
  auto store = [&](std::uint32_t c) {
    // A channel is kept only if it obeys the premultiplied rule. One above the alpha is taken as
    // straight colour and multiplied, even when the caller said premultiplied: 200 at alpha 128 is
    // stored as 128 * 200 / 255 = 100. Either way the stored channel is no larger than the alpha.
    return static_cast<std::uint8_t>(keep && c <= a ? c : a * c / 255);
  };
  const auto color = static_cast<std::uint32_t>(Color);
  // Color carries red in its low byte while the block stores blue first, hence the crossed shifts.
  p[0] = store((color >> 16) & 0xFF);
  p[1] = store((color >> 8) & 0xFF);
  p[2] = store(color & 0xFF);
  p[3] = static_cast<std::uint8_t>(a);
  if (a != 255) alpha_ = true;
  return p;
}

// Clips the rectangle, sizes the array, then converts row by row. A missing image or negative
// origin returns false with an empty array, while a rectangle left empty by clipping raises a
// subscript error. A negative Width or Height counts as empty too.
bool c32bppDIB::GetDIBbits(std::vector<std::uint8_t>& outStream, bool as2dArray, bool asBGRformat, bool as32bpp,
                           bool asWordAligned, bool asBottomUp, std::int32_t x, std::int32_t y, std::int32_t Width,
                           std::int32_t Height, bool asPreMultiplied) const {
  (void)as2dArray;  // both shapes hold the same row-after-row bytes
  outStream.clear();
  if (handle_ == 0 || x < 0 || y < 0) return false;
  const BlockRect rect = ClipToImage(x, y, Width, Height, width_, height_);
  const int bytesPerPixel = as32bpp ? 4 : 3;
  // An empty rectangle gets 0 here so that no row size is worked out from a negative width. Rows
  // of 4-byte pixels need no padding, so asWordAligned matters only for 24-bit output.
  const std::int32_t rowBytes = rect.width <= 0 ? 0
                                : as32bpp       ? rect.width * 4
                                : asWordAligned ? AlignedRowBytes(24, rect.width)
                                                : rect.width * 3;
  SizeOutStream(outStream, rowBytes, rect);

  const bool wholeImage = rect.x == 0 && rect.y == 0 && rect.width == width_ && rect.height == height_;
  // This combination is exactly how the block is stored, so it can be copied in one piece.
  // Changing any one of these conditions needs the loop below.
  if (as32bpp && asBGRformat && asBottomUp && asPreMultiplied && wholeImage) {
    std::memcpy(outStream.data(), bits_, outStream.size());
    return true;
  }
  const int first = asBGRformat ? 0 : 2;  // index of the stored blue byte's output slot
  for (std::int32_t k = 0; k < rect.height; ++k) {
    const std::uint8_t* in = PixelAddress(bits_, width_, height_, rect.x, rect.y + k);
    std::uint8_t* out = outStream.data() + static_cast<std::ptrdiff_t>(OutputRow(k, rect.height, asBottomUp)) * rowBytes;
    for (std::int32_t j = 0; j < rect.width; ++j, in += 4, out += bytesPerPixel) {
      const std::uint32_t a = in[3];
      std::uint32_t b = in[0], g = in[1], r = in[2];
      // Opaque pixels are the same in both forms and skip the division. Alpha 0 must be kept away
      // from it and gives black.
      if (!asPreMultiplied && a != 255) {
        if (a == 0) {
          b = g = r = 0;
        } else {
          b = Unpremultiply(b, a);
          g = Unpremultiply(g, a);
          r = Unpremultiply(r, a);
          // GetPixel caps such a channel, but here it is an error: 200 at alpha 100 gives 510. The
          // array is cleared first so that the caller is not left with a half-converted block.
          if (b > 255 || g > 255 || r > 255) {
            outStream.clear();
            RaiseOverflow(kSource);
          }
        }
      }
      out[first] = static_cast<std::uint8_t>(b);
      out[1] = static_cast<std::uint8_t>(g);
      // Blue and red trade places through first: at 0 they go to slots 0 and 2, at 2 to slots 2
      // and 0. Green stays in the middle.
      out[2 - first] = static_cast<std::uint8_t>(r);
      if (as32bpp) out[3] = static_cast<std::uint8_t>(a);
    }
  }
  return true;
}

// Copies the rectangle's bytes into the block as they come, without multiplying colour by alpha in
// the loop, then has the whole image analysed to renew the alpha flag. It returns false, with the
// pixels untouched, when the array is too short.
bool c32bppDIB::SetDIBbits(const std::vector<std::uint8_t>& inStream, bool isBGRformat, bool is32bpp,
                           bool isWordAligned, bool isBottomUp, std::int32_t dstX, std::int32_t dstY,
                           std::int32_t dstWidth, std::int32_t dstHeight) {
  if (handle_ == 0 || dstX < 0 || dstY < 0 || !IsArrayDimensioned(inStream)) return false;
  const BlockRect rect = ClipToImage(dstX, dstY, dstWidth, dstHeight, width_, height_);
  // Unlike in GetDIBbits, an empty rectangle is no error here: nothing is copied, the analysis
  // still runs and the result is true.
  const bool empty = rect.width <= 0 || rect.height <= 0;
  const int bytesPerPixel = is32bpp ? 4 : 3;
  // Held in 64 bits because it is multiplied by the image height below. A 10 by 2 rectangle of
  // 32-bit pixels in an image 50 high needs 40 * 50 = 2000 bytes, though only the first 80 are
  // read.
  const std::int64_t rowBytes = empty           ? 0
                                : is32bpp       ? static_cast<std::int64_t>(rect.width) * 4
                                : isWordAligned ? AlignedRowBytes(24, rect.width)
                                                : static_cast<std::int64_t>(rect.width) * 3;
  // The whole image's height of rows, whatever the rectangle asks for.
  if (static_cast<std::int64_t>(inStream.size()) < rowBytes * height_) return false;

  const int first = isBGRformat ? 0 : 2;
  for (std::int32_t k = 0; !empty && k < rect.height; ++k) {
    const std::uint8_t* in = inStream.data() + OutputRow(k, rect.height, isBottomUp) * rowBytes;
    std::uint8_t* out = PixelAddress(bits_, width_, height_, rect.x, rect.y + k);
    for (std::int32_t j = 0; j < rect.width; ++j, in += bytesPerPixel, out += 4) {
      out[0] = in[first];
      out[1] = in[1];
      out[2] = in[2 - first];
      // With 24-bit input the alpha bytes already in the block stay until the analysis.
      if (is32bpp) out[3] = in[3];
    }
  }
  bool hasAlpha = false;
  std::int32_t analysedType = fmtCreated;  // ImageType stays as it is
  // The analysis covers the full block and not just the rectangle, because alpha_ describes the
  // whole image and pixels outside the rectangle count too.
  AnalyzeAlphaChannel(PixelView{bits_, scanWidth(), height_, scanWidth()}, true, hasAlpha, analysedType);
  alpha_ = hasAlpha;
  return true;
}

// Gives one byte per pixel, the stored alpha unchanged. Clipping, failure and row order follow
// GetDIBbits, and any padding bytes at the row ends are 0.
bool c32bppDIB::GetAlphaMask(std::vector<std::uint8_t>& outStream, bool as2dArray, bool asWordAligned,
                             bool asBottomUp, std::int32_t x, std::int32_t y, std::int32_t Width,
                             std::int32_t Height) const {
  (void)as2dArray;  // both shapes hold the same row-after-row bytes
  outStream.clear();
  if (handle_ == 0 || x < 0 || y < 0) return false;
  const BlockRect rect = ClipToImage(x, y, Width, Height, width_, height_);
  const std::int32_t rowBytes = rect.width <= 0 ? 0 : asWordAligned ? AlignedRowBytes(8, rect.width) : rect.width;
  SizeOutStream(outStream, rowBytes, rect);
  for (std::int32_t k = 0; k < rect.height; ++k) {
    const std::uint8_t* in = PixelAddress(bits_, width_, height_, rect.x, rect.y + k);
    std::uint8_t* out = outStream.data() + static_cast<std::ptrdiff_t>(OutputRow(k, rect.height, asBottomUp)) * rowBytes;
    for (std::int32_t j = 0; j < rect.width; ++j) out[j] = in[j * 4 + 3];
  }
  return true;
}

// --- Regions ------------------------------------------------------------------------------

HRGN RegionFromRects(std::vector<RECT>& list, std::int32_t first, std::int32_t last, std::int32_t left,
                     std::int32_t width) {
  // The region header is written into the two records just before first, which spares a second
  // copy of the list. The lower bound keeps that room free. The call overwrites those two records,
  // so they must not hold rectangles still to be used.
  if (first < kFirstRegionRect || last < first || static_cast<std::size_t>(last) >= list.size()) return 0;
  const auto count = static_cast<std::uint32_t>(last - first + 1);
  // Region data sizes are 32-bit; a longer list is only built in chunks.
  if (count > (std::numeric_limits<std::uint32_t>::max() - sizeof(RGNDATAHEADER)) / sizeof(RECT)) return 0;
  const auto bytes = static_cast<std::uint32_t>(count * sizeof(RECT));
  // The bounds take their top from the first rectangle and their bottom from the last, so the list
  // must run from top to bottom, and left and width must span all its rectangles.
  const RGNDATAHEADER header{sizeof(RGNDATAHEADER), RDH_RECTANGLES, count, bytes,
                             RECT{left, list[first].top, left + width, list[last].bottom}};
  // The header has to end exactly where rectangle first begins, since both are handed over as one
  // block.
  static_assert(sizeof header == 2 * sizeof(RECT));
  RECT* start = &list[static_cast<std::size_t>(first) - 2];
  std::memcpy(start, &header, sizeof header);
  return ExtCreateRegion(nullptr, sizeof header + bytes, reinterpret_cast<const RGNDATA*>(start));
}

// Builds the region in pieces and joins them. Pieces must be made in rising order, because each
// header overwrites two records of the piece before it. The list cannot be used again afterwards.
HRGN RegionFromRectsChunked(std::vector<RECT>& list, std::int32_t last, std::int32_t left, std::int32_t width) {
  HRGN result = 0;
  // Each piece ends on the record the next one starts with; that record's header slots are
  // the previous piece's rectangles, already consumed.
  for (std::int64_t start = kFirstRegionRect; start <= last; start += kRegionChunkRects) {
    const auto first = static_cast<std::int32_t>(start);
    // Both ends are inclusive, so neighbouring pieces share one rectangle. Joining it twice does
    // no harm, since RGN_OR of an area with itself is that area.
    const HRGN piece = RegionFromRects(list, first, std::min<std::int32_t>(last, first + kRegionChunkRects), left, width);
    const bool joined = piece != 0 && (result == 0 || CombineRgn(result, result, piece, RGN_OR) != RGN_ERROR);
    // One failure gives up the whole region: both handles are freed, and the caller gets 0 and not
    // a partial shape.
    if (!joined) {
      if (piece != 0) DeleteObject(piece);
      if (result != 0) DeleteObject(result);
      return 0;
    }
    if (result == 0) {
      result = piece;
    } else {
      // CombineRgn has put the area into result, so the piece is still ours to free. The first
      // piece is not freed because it became result itself.
      DeleteObject(piece);
    }
  }
  return result;
}

namespace {

// The first and last shape pixel (alpha not 0) of a row of alpha bytes 4 apart; false for none.
bool ShapeSpan(const std::uint8_t* alpha, std::int32_t width, std::int32_t& first, std::int32_t& last) {
  // Scans inward from both ends, so gaps between the two are ignored: alphas 0, 0, 9, 0, 5, 0 give
  // 2 and 4.
  first = 0;
  while (first < width && alpha[first * 4] == 0) ++first;
  if (first == width) return false;
  // The backward scan needs no lower bound, as it stops at first at the latest.
  last = width - 1;
  while (alpha[last * 4] == 0) --last;
  return true;
}

// The region of the pixels whose alpha is not 0, by style; 0 when there are none.
HRGN BuildAlphaRegion(const c32bppDIB& image, std::int32_t style) try {
  const std::int32_t width = image.Width(), height = image.Height();
  // Without the alpha flag the image counts as solid, and no pixel is read.
  if (!image.Alpha()) return CreateRectRgn(0, 0, width, height);
  auto alphaRow = [&](std::int32_t r) {  // image row r, top first
    return image.BitsPointer() + static_cast<std::ptrdiff_t>(height - 1 - r) * image.scanWidth() + 3;
  };
  if (style == c32bppDIB::regionBounds) {
    // The starting values lie outside the image on purpose, so the first row with a shape pixel
    // replaces them all. A top still at -1 afterwards means there was none.
    std::int32_t left = width, right = -1, top = -1, bottom = -1;
    for (std::int32_t r = 0; r < height; ++r) {
      std::int32_t c1 = 0, c2 = 0;
      if (!ShapeSpan(alphaRow(r), width, c1, c2)) continue;
      left = std::min(left, c1);
      right = std::max(right, c2);
      if (top < 0) top = r;
      bottom = r;
    }
    // Region rectangles leave out their right and bottom edges, hence the + 1: a single pixel at
    // (3, 5) gives (3, 5, 4, 6).
    return top < 0 ? 0 : CreateRectRgn(left, top, right + 1, bottom + 1);
  }

  // The leading records stay blank as room for the header that RegionFromRects writes. Rows are
  // then added from the top down, the order its bounds rely on.
  std::vector<RECT> list(kFirstRegionRect);
  list.reserve(static_cast<std::size_t>(width) * 3 + 1);
  for (std::int32_t r = 0; r < height; ++r) {
    const std::uint8_t* a = alphaRow(r);
    std::int32_t c = 0;
    if (style == c32bppDIB::regionRowSpans) {
      std::int32_t c2 = 0;
      // One rectangle per row, with transparent gaps inside the row covered.
      if (ShapeSpan(a, width, c, c2)) list.push_back({c, r, c2 + 1, r + 1});
      continue;
    }
    // One rectangle per run of non-zero alpha: alphas 0, 7, 7, 0, 9 give columns 1 to 3 and 4 to
    // 5, right edges excluded.
    while (c < width) {
      while (c < width && a[c * 4] == 0) ++c;
      if (c == width) break;
      const std::int32_t c1 = c;
      while (c < width && a[c * 4] != 0) ++c;
      list.push_back({c1, r, c, r + 1});
    }
  }
  const auto last = static_cast<std::int32_t>(list.size()) - 1;
  if (last < kFirstRegionRect) return 0;
  HRGN region = RegionFromRects(list, kFirstRegionRect, last, 0, width);
  // A list that fits one chunk would only repeat the call that just failed. The failed try wrote
  // to the header records alone, so the rectangles are still intact for the chunks.
  if (region == 0 && last - kFirstRegionRect + 1 > kRegionChunkRects) {
    region = RegionFromRectsChunked(list, last, 0, width);
  }
  return region;
} catch (const std::bad_alloc&) {
  return 0;
}

}  // namespace

// The style check relies on the styles being numbered in sequence from regionBounds to
// regionShaped. The caller owns the returned region and must delete it; 0 means failure or no
// shape pixel.
HRGN c32bppDIB::CreateRegion(std::int32_t Style, std::int32_t xOffset, std::int32_t yOffset) const {
  if (handle_ == 0 || Style < regionBounds || Style > regionShaped) return 0;
  const HRGN region = BuildAlphaRegion(*this, Style);
  if (region != 0 && (xOffset != 0 || yOffset != 0) && OffsetRgn(region, xOffset, yOffset) == RGN_ERROR) {
    DeleteObject(region);  // a region left where it was would be a wrong answer
    return 0;
  }
  return region;
}

// --- Copying -------------------------------------------------------------------------------

void c32bppDIB::CopyImageTo(std::unique_ptr<c32bppDIB>& cDIBclass, std::int32_t newWidth, std::int32_t newHeight,
                            bool CopyOriginalFormat) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // The smallest value has no positive counterpart in 32 bits, so std::abs below could not take
  // it.
  if (handle_ == 0 || newWidth == kMin || newHeight == kMin) return;
  if (newWidth == 0) newWidth = width_;
  if (newHeight == 0) newHeight = height_;
  // A negative size asks for a mirrored copy; the target block gets the absolute size.
  const std::int32_t targetWidth = std::abs(newWidth), targetHeight = std::abs(newHeight);

  if (cDIBclass.get() == this) {
    // Onto itself: build the copy aside, then take its pixels.
    if (newWidth == width_ && newHeight == height_) return;
    std::unique_ptr<c32bppDIB> copy;
    // The empty pointer makes the inner call create a new object, so it does not come back into
    // this branch. Until that copy is known to exist, this image is unchanged.
    CopyImageTo(copy, newWidth, newHeight, false);
    if (!copy || copy->handle_ == 0) return;
    std::vector<std::uint8_t> kept = std::move(originalFormatBytes_);
    const bool alpha = alpha_;
    const std::int32_t type = imageType_;
    if (!InitializeDIB(targetWidth, targetHeight)) return;
    // Both blocks now have the same size, so their bytes match one to one.
    std::memcpy(bits_, copy->bits_, static_cast<std::size_t>(scanWidth()) * height_);
    alpha_ = alpha;
    imageType_ = type;
    if (CopyOriginalFormat) originalFormatBytes_ = std::move(kept);
    return;
  }

  bool fresh = true;
  if (!cDIBclass) {
    auto created = std::make_unique<c32bppDIB>();
    created->gdiToken(gdiToken_);
    created->isGDIplusEnabled(isGDIplusEnabled());
    created->HighQualityInterpolation(highQualityInterpolation_);
    // The caller gets the new object even when its block cannot be made: an empty image.
    const bool made = created->InitializeDIB(targetWidth, targetHeight);
    cDIBclass = std::move(created);
    if (!made) return;
  } else {
    // An existing target takes over the token only and keeps its own drawing settings, whereas a
    // new one gets them all.
    cDIBclass->gdiToken(gdiToken_);
    if (cDIBclass->handle_ == 0 || cDIBclass->width_ != targetWidth || cDIBclass->height_ != targetHeight) {
      if (!cDIBclass->InitializeDIB(targetWidth, targetHeight)) return;
    } else {
      fresh = false;
    }
  }
  c32bppDIB& target = *cDIBclass;
  target.alpha_ = alpha_;
  target.imageType_ = imageType_;

  // The signed sizes are compared, so a mirrored copy of equal size, such as -100 for a width of
  // 100, goes to the drawing route.
  if (newWidth == width_ && newHeight == height_) {
    std::memcpy(target.bits_, bits_, static_cast<std::size_t>(scanWidth()) * height_);
  } else {
    // The drawing routes blend; a target that kept its old pixels must not show through.
    if (!fresh) std::memset(target.bits_, 0, static_cast<std::size_t>(target.scanWidth()) * target.height_);
    // The bridge goes first unless plain alpha blending can do the job, which takes an image fit
    // for it and no wish for high quality.
    const bool bridgeFirst = isGDIplusEnabled() && !(isAlphaBlendFriendly() && !highQualityInterpolation_);
    DrawScaledCopy(target, newWidth, newHeight, bridgeFirst);
  }
  if (CopyOriginalFormat) target.originalFormatBytes_ = originalFormatBytes_;
}

// Tries the routes in turn until one draws: the bridge if asked, then mirroring for negative
// sizes, or else Render followed by the resampler. The flag and DC changes made at the start are
// undone at the end, so a new early return would have to undo them as well.
bool c32bppDIB::DrawScaledCopy(c32bppDIB& target, std::int32_t newWidth, std::int32_t newHeight, bool bridgeFirst) {
  const bool suspendAlphaBlend = (capabilityFlags_ & capAlphaBlendOn) && (capabilityFlags_ & capLegacyWindows);
  if (suspendAlphaBlend) capabilityFlags_ &= ~capAlphaBlendOn;
  // The target's DC selection as the caller left it; drawing may select it for a while.
  const bool targetWasSelected = target.memoryDC_ != 0 && target.previousBitmap_ != 0;
  // Called only by the routes that draw through a DC, so the target is not selected for the
  // others.
  auto targetDC = [&] { return target.LoadDIBinDC(true); };

  PixelBuffer unused;
  std::int32_t destWidth = newWidth, destHeight = newHeight;
  bool drawn = bridgeFirst && cGDIPlus().RenderGDIplus(*this, targetDC(), 0.0f, 100, 0, 0, newWidth, newHeight, 0, 0,
                                                       width_, height_, true, -1, gdiToken_);
  if (bridgeFirst && !drawn) {
    // The software routes stand in, on a clear target.
    std::memset(target.bits_, 0, static_cast<std::size_t>(target.scanWidth()) * target.height_);
  }
  if (!drawn && (newWidth < 0 || newHeight < 0)) {
    // The whole image mirrored, then scaled to the target like any other copy.
    std::int32_t srcX = 0, srcY = 0;
    // At equal size the mirrored pixels go straight into the target. Any other size needs a buffer
    // in between, which the resampler then reads as its source.
    if (std::abs(newWidth) == width_ && std::abs(newHeight) == height_) {
      MirrorRegion(srcX, srcY, width_, height_, destWidth, destHeight, unused, &target);
      drawn = true;
    } else {
      PixelBuffer mirrored;
      MirrorRegion(srcX, srcY, width_, height_, destWidth, destHeight, mirrored, nullptr);
      drawn = !mirrored.empty() &&
              ResampleRegion(unused, &mirrored, &target, 0, 0, width_, height_, 0, 0, destWidth, destHeight);
    }
  } else if (!drawn) {
    if (isAlphaBlendFriendly() && !highQualityInterpolation_) {
      // Negative sizes were dealt with above and grayscale is -1, so under this condition Render
      // picks its AlphaBlend route. Blending premultiplied pixels over a zeroed target leaves the
      // source values. Half-tone is off.
      drawn = Render(targetDC(), 0, 0, newWidth, newHeight, 0, 0, width_, height_, 100, true, false, &target, -1);
    }
    if (!drawn) drawn = ResampleRegion(unused, nullptr, &target, 0, 0, width_, height_, 0, 0, destWidth, destHeight);
  }

  // A selection the caller had made is left in place; one made here is released.
  if (!targetWasSelected) target.LoadDIBinDC(false);
  if (suspendAlphaBlend) capabilityFlags_ |= capAlphaBlendOn;
  return drawn;
}

}  // namespace velumor
