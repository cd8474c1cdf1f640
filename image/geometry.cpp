// Geometry: resizing, trimming, mirroring and rotating an image, and the sizes of an icon source.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include <velumor/bridge/cGDIPlus.h>
#include <velumor/decoders/cICOparser.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/gdi.h>
#include "image/internal/bilinear_avx2.h"
#include "image/internal/bilinear_sum.h"
#include "image/internal/parallel_rows.h"

namespace velumor {

using namespace platform;

namespace {

constexpr std::int32_t kMinLong = std::numeric_limits<std::int32_t>::min();

// Bits of TrimImage's Method.
constexpr std::int32_t kTrimLeft = 1;
constexpr std::int32_t kTrimTop = 2;
constexpr std::int32_t kTrimRight = 4;
constexpr std::int32_t kTrimBottom = 8;

// Pixels read by the software rotation: a pixel block or a mirrored buffer, by memory row.
struct RotationSource {
  const std::uint8_t* data;
  std::int64_t rows;
  std::int64_t rowBytes;
  const std::uint8_t* At(std::int64_t column, std::int64_t row) const { return data + row * rowBytes + column * 4; }
};

// Where the canvas walk reads: source rectangle columns [left, left + width), memory rows
// [bottom, bottom + height); (X, Y) of canvas pixel (0, row) and the steps along a row.
struct RotationWalk {
  std::int64_t left, width, bottom, height;
  double cx, sx, cy, sy;
  double mx, my;
  std::int64_t offX, offY, dx, dy;
};

// The bilinear rule of the resampler: the right-hand neighbour column (none for the rectangle's
// last column), the memory row below as the second row (none for memory row 0), pairs of weight
// exactly 0 never read, and the terms summed column by column as the resampler sums them.
// X and Y are inside the source, so never negative: truncation is their floor.
template <class Sum>
void SampleBilinear(const RotationSource& source, std::int64_t lastColumn, double X, double Y, std::uint8_t* out) {
  const auto ix = static_cast<std::int64_t>(X);
  const double fx = X - static_cast<double>(ix);
  const auto iy = static_cast<std::int64_t>(Y);
  const double fy = Y - static_cast<double>(iy);
  const bool oneColumn = ix == lastColumn;
  const double columnWeight[2] = {oneColumn ? 1.0 : 1.0 - fx, oneColumn ? 0.0 : fx};
  const double rowWeight[2] = {iy == 0 ? 1.0 : fy, iy == 0 ? 0.0 : 1.0 - fy};
  Sum sum;
  for (int c = 0; c < 2; ++c) {
    if (columnWeight[c] == 0.0) continue;
    for (int r = 0; r < 2; ++r) {
      if (rowWeight[r] == 0.0) continue;
      sum = AddScaled(sum, Scaled<Sum>(source.At(ix + c, iy - r), columnWeight[c]), rowWeight[r]);
    }
  }
  StoreFloor(sum, out);
}

#if defined(VELUMOR_HAS_AVX2_KERNELS)
// SampleBilinear with the four channel sums in one AVX2 vector and no branches: a pair of
// weight 0 is read from a pixel that exists and adds +0 to a sum that is never negative, which
// leaves the sum exactly as skipping the pair does.
VELUMOR_AVX2 inline __attribute__((always_inline)) void SampleBilinearAvx2(const RotationSource& source, std::int64_t lastColumn, double X, double Y,
                                           std::uint8_t* out) {
  const auto ix = static_cast<std::int64_t>(X);
  const double fx = X - static_cast<double>(ix);
  const auto iy = static_cast<std::int64_t>(Y);
  const double fy = Y - static_cast<double>(iy);
  const bool oneColumn = ix == lastColumn;
  const __m256d cw0 = _mm256_set1_pd(oneColumn ? 1.0 : 1.0 - fx);
  const __m256d cw1 = _mm256_set1_pd(oneColumn ? 0.0 : fx);
  const __m256d rw0 = _mm256_set1_pd(iy == 0 ? 1.0 : fy);
  const __m256d rw1 = _mm256_set1_pd(iy == 0 ? 0.0 : 1.0 - fy);
  const std::uint8_t* near = source.At(ix, iy);
  const std::uint8_t* below = source.At(ix, iy == 0 ? 0 : iy - 1);
  const std::int64_t right = oneColumn ? 0 : 4;
  __m256d sum = _mm256_mul_pd(avx2::Scaled(near, cw0), rw0);
  sum = _mm256_add_pd(sum, _mm256_mul_pd(avx2::Scaled(below, cw0), rw1));
  sum = _mm256_add_pd(sum, _mm256_mul_pd(avx2::Scaled(near + right, cw1), rw0));
  sum = _mm256_add_pd(sum, _mm256_mul_pd(avx2::Scaled(below + right, cw1), rw1));
  avx2::StoreFloor(sum, out);
}
#endif

// Inverse mapping of every canvas pixel into the source, two additions per pixel along a row.
// kAvx2 picks the AVX2 sample (Sum is then unused).
// The source rectangle's bounds as the walk tests them, and the steps along a canvas row.
struct WalkBounds {
  double left, right, bottom, top;
  std::int64_t lastColumn;
  double cx, sy;
};

// One span of a canvas row from (X, Y): every pixel whose position lies in the rectangle is
// sampled. Answers the position after the span, added up step by step.
template <class Sum>
std::pair<double, double> WalkSpan(const RotationSource& source, const WalkBounds& b, bool bilinear, double X, double Y,
                                   std::int64_t count, std::uint8_t* out) {
  for (std::int64_t K = 0; K < count; ++K, out += 4, X += b.cx, Y -= b.sy) {
    if (!(Y >= b.bottom && Y < b.top && X >= b.left && X < b.right)) continue;
    if (bilinear) {
      SampleBilinear<Sum>(source, b.lastColumn, X, Y, out);
    } else {
      std::memcpy(out, source.At(static_cast<std::int64_t>(X), static_cast<std::int64_t>(Y)), 4);
    }
  }
  return {X, Y};
}

#if defined(VELUMOR_HAS_AVX2_KERNELS)
// WalkSpan compiled for AVX2, bilinear, so that the sample inlines into the loop. The position
// and the bounds are copied into locals: the output bytes may alias anything, and a position
// kept in memory between pixels costs a store-to-load round trip on every step.
VELUMOR_AVX2 std::pair<double, double> WalkSpanAvx2(const RotationSource& source, const WalkBounds& b, double X,
                                                    double Y, std::int64_t count, std::uint8_t* out) {
  const WalkBounds in = b;
  const RotationSource from = source;
  double x = X, y = Y;
  // Where the walk will be a few pixels on: its source lines are asked for ahead of time, as
  // a turned walk crosses source rows faster than the processor's own prefetching follows.
  constexpr double kAhead = 24;
  const double aheadX = kAhead * in.cx, aheadY = kAhead * in.sy;
  for (std::int64_t K = 0; K < count; ++K, out += 4, x += in.cx, y -= in.sy) {
    if (y >= in.bottom && y < in.top && x >= in.left && x < in.right) {
      const auto column = static_cast<std::int64_t>(std::min(std::max(x + aheadX, in.left), in.right - 1));
      const auto row = static_cast<std::int64_t>(std::min(std::max(y - aheadY, in.bottom), in.top - 1));
      _mm_prefetch(reinterpret_cast<const char*>(from.At(column, row)), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(from.At(column, std::max<std::int64_t>(row - 1, 0))), _MM_HINT_T0);
      SampleBilinearAvx2(from, in.lastColumn, x, y, out);
    }
  }
  return {x, y};
}
#endif

// Memory rows [first, first + pixels.Height()) of the side x side canvas, held in `pixels`.
struct CanvasBand {
  c32bppDIB& pixels;
  std::int64_t side, first;
  std::uint8_t* Row(std::int64_t R) const { return pixels.BitsPointer() + (R - first) * side * 4; }
};

// Inverse mapping of every canvas pixel into the source, two additions per pixel along a row;
// canvas memory rows [begin, end) of the band.
template <class Sum>
void WalkRows(const RotationSource& source, const RotationWalk& w, bool bilinear, const CanvasBand& canvas,
              std::int64_t begin, std::int64_t end) {
  const std::int64_t side = canvas.side;
  const WalkBounds bounds{static_cast<double>(w.left), static_cast<double>(w.left + w.width),
                          static_cast<double>(w.bottom), static_cast<double>(w.bottom + w.height),
                          w.left + w.width - 1, w.cx, w.sy};
  [[maybe_unused]] const bool avx2 = bilinear && ActiveVectorLevel() == VectorLevel::Avx2;
  const double u0 = static_cast<double>(-w.offX - w.dx);
  // Tiles of kBand rows by kSpan columns, so that the source pixels a tile reads stay in the
  // cache; each row's position carries over from one tile to the next, added up exactly as a
  // whole-row walk adds it.
  constexpr std::int64_t kBand = 32, kSpan = 128;
  double startX[kBand], startY[kBand];
  for (std::int64_t band = begin; band < end; band += kBand) {
    const std::int64_t bandEnd = std::min(end, band + kBand);
    for (std::int64_t R = band; R < bandEnd; ++R) {
      const double v = static_cast<double>(R - w.offY - w.dy);
      // Each row starts afresh, so rounding never accumulates beyond one row.
      startX[R - band] = w.mx + u0 * w.cx + v * w.sx;
      startY[R - band] = w.my + v * w.cy - u0 * w.sy;
    }
    for (std::int64_t span = 0; span < side; span += kSpan) {
      const std::int64_t count = std::min(side, span + kSpan) - span;
      for (std::int64_t R = band; R < bandEnd; ++R) {
        std::uint8_t* out = canvas.Row(R) + span * 4;
        std::pair<double, double> next;
#if defined(VELUMOR_HAS_AVX2_KERNELS)
        if (avx2) {
          next = WalkSpanAvx2(source, bounds, startX[R - band], startY[R - band], count, out);
        } else
#endif
        {
          next = WalkSpan<Sum>(source, bounds, bilinear, startX[R - band], startY[R - band], count, out);
        }
        startX[R - band] = next.first;
        startY[R - band] = next.second;
      }
    }
  }
}

// The band's rows of the canvas, on the pool when the whole canvas is large.
void WalkBand(const RotationSource& source, const RotationWalk& w, bool bilinear, const CanvasBand& band) {
  const std::int64_t side = band.side;
  WithChannels([&]<class Sum>() {
    ForRows(band.pixels.Height(), side, side * side, [&](std::int64_t begin, std::int64_t end) {
      WalkRows<Sum>(source, w, bilinear, band, band.first + begin, band.first + end);
    });
  });
}

// Canvas pixels held at a time: the canvas is drawn band by band through an image of about
// this size, which stays in the cache between the walk and the blend and spares the pages of
// a whole canvas.
constexpr std::int64_t kCanvasBandPixels = 1 << 18;

// cos and sin of a whole number of degrees, exact at the right angles so that a quarter turn
// maps pixel positions onto whole positions rather than a hair beside them.
void TurnOf(double degrees, double& c, double& s) {
  const double theta = degrees * (4.0 * std::atan(1.0)) / -180.0;
  c = std::cos(theta);
  s = std::sin(theta);
  if (std::fmod(degrees, 90.0) == 0.0) {
    c = std::round(c);
    s = std::round(s);
  }
}

std::int32_t ColourCodeOfDepth(std::int32_t bitDepth) {
  switch (bitDepth) {
    case 1: return 2;
    case 2: return 4;
    case 4: return 16;
    case 8: return 256;
    case 24: return static_cast<std::int32_t>(0xFF000000u);
    default: return bitDepth > 24 ? -1 : 0xFFFF00;
  }
}

}  // namespace

void c32bppDIB::AdoptPixelBlock(c32bppDIB& source) {
  source.LoadDIBinDC(false);
  const bool selected = memoryDC_ != 0 && previousBitmap_ != 0;
  if (selected) SelectObject(memoryDC_, previousBitmap_);
  std::swap(handle_, source.handle_);
  std::swap(bits_, source.bits_);
  std::swap(width_, source.width_);
  std::swap(height_, source.height_);
  if (selected) previousBitmap_ = SelectObject(memoryDC_, handle_);
}

bool c32bppDIB::Resize(std::int32_t newWidth, std::int32_t newHeight) try {
  if (handle_ == 0) return false;
  if (newWidth == 0) newWidth = width_;
  if (newHeight == 0) newHeight = height_;
  if (newWidth == width_ && newHeight == height_) return true;
  if (newWidth == kMinLong || newHeight == kMinLong) return false;
  c32bppDIB work;
  work.gdiToken(gdiToken_);
  if (!work.InitializeDIB(std::abs(newWidth), std::abs(newHeight))) return false;

  if (!DrawScaledCopy(work, newWidth, newHeight, isGDIplusEnabled() && highQualityInterpolation_)) return false;
  AdoptPixelBlock(work);
  return true;
} catch (const std::exception&) {
  return false;
}

bool c32bppDIB::TrimImage(bool UpdateDIB, std::int32_t Method, std::int32_t& x, std::int32_t& y,
                          std::int32_t& Width, std::int32_t& Height) try {
  if (handle_ == 0) return false;
  if (!alpha_) {
    x = y = 0;
    Width = width_;
    Height = height_;
    return true;
  }
  if (Method < 0) return false;
  if (Method == 0) Method = kTrimLeft | kTrimTop | kTrimRight | kTrimBottom;

  // Image row / column of the pixel block (origin top-left), alpha only.
  const auto alphaAt = [&](std::int32_t column, std::int32_t row) {
    return bits_[(static_cast<std::size_t>(height_ - 1 - row) * width_ + column) * 4 + 3];
  };
  const auto rowEmpty = [&](std::int32_t row) {
    for (std::int32_t c = 0; c < width_; ++c) {
      if (alphaAt(c, row) != 0) return false;
    }
    return true;
  };
  const auto nothingVisible = [&] {
    x = y = Width = Height = 0;
    return false;
  };

  std::int32_t top = 0;
  while (top < height_ && rowEmpty(top)) ++top;
  if (top == height_) return nothingVisible();
  if (!(Method & kTrimTop)) top = 0;
  std::int32_t trimmedBottom = 0;
  if (Method & kTrimBottom) {
    while (height_ - 1 - trimmedBottom > top && rowEmpty(height_ - 1 - trimmedBottom)) ++trimmedBottom;
  }
  const std::int32_t rows = height_ - top - trimmedBottom;
  const auto columnEmpty = [&](std::int32_t column) {
    for (std::int32_t r = top; r < top + rows; ++r) {
      if (alphaAt(column, r) != 0) return false;
    }
    return true;
  };
  std::int32_t left = 0;
  if (Method & kTrimLeft) {
    while (left < width_ - 1 && columnEmpty(left)) ++left;
  }
  std::int32_t right = width_ - 1;
  if (Method & kTrimRight) {
    while (right > left && columnEmpty(right)) --right;
  }
  x = left;
  y = top;
  Width = right - left + 1;
  Height = rows;
  if ((Width == width_ && Height == height_) || !UpdateDIB) return true;

  c32bppDIB cropped;
  cropped.gdiToken(gdiToken_);
  if (!cropped.InitializeDIB(Width, Height)) return false;
  for (std::int32_t k = 0; k < Height; ++k) {
    const std::uint8_t* from = bits_ + (static_cast<std::size_t>(height_ - 1 - (top + k)) * width_ + left) * 4;
    std::memcpy(cropped.bits_ + static_cast<std::size_t>(Height - 1 - k) * Width * 4, from,
                static_cast<std::size_t>(Width) * 4);
  }
  AdoptPixelBlock(cropped);
  x = y = 0;
  return true;
} catch (const std::exception&) {
  return false;
}

bool c32bppDIB::MirrorImage(bool MirrorAxisX, bool MirrorAxisY) try {
  if (handle_ == 0 || (!MirrorAxisX && !MirrorAxisY)) return false;
  std::int32_t srcX = 0, srcY = 0;
  std::int32_t destWidth = MirrorAxisX ? -width_ : width_;
  std::int32_t destHeight = MirrorAxisY ? -height_ : height_;
  PixelBuffer mirrored;
  MirrorRegion(srcX, srcY, width_, height_, destWidth, destHeight, mirrored);
  if (mirrored.empty()) return false;
  std::memcpy(bits_, mirrored.bytes.data(), mirrored.bytes.size());
  return true;
} catch (const std::exception&) {
  return false;
}

bool c32bppDIB::RotateAtCenterPoint(HDC hdc, float Angle, std::int32_t CenterPointX, std::int32_t CenterPointY,
                                    std::int32_t destWidth, std::int32_t destHeight, std::int32_t SrcX,
                                    std::int32_t SrcY, std::int32_t srcWidth, std::int32_t srcHeight,
                                    std::int32_t Opacity, c32bppDIB* destHostDIB, std::int32_t grayScale) {
  if (destWidth == 0) destWidth = width_;
  if (destHeight == 0) destHeight = height_;
  const auto topX = static_cast<std::int64_t>(CenterPointX) - destWidth / 2;
  const auto topY = static_cast<std::int64_t>(CenterPointY) - destHeight / 2;
  if (topX < kMinLong || topX > std::numeric_limits<std::int32_t>::max() || topY < kMinLong ||
      topY > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  return RotateAtTopLeft(hdc, Angle, static_cast<std::int32_t>(topX), static_cast<std::int32_t>(topY), destWidth,
                         destHeight, SrcX, SrcY, srcWidth, srcHeight, Opacity, destHostDIB, grayScale);
}

bool c32bppDIB::RotateAtTopLeft(HDC hdc, float Angle, std::int32_t TopX, std::int32_t TopY, std::int32_t destWidth,
                                std::int32_t destHeight, std::int32_t SrcX, std::int32_t SrcY, std::int32_t srcWidth,
                                std::int32_t srcHeight, std::int32_t Opacity, c32bppDIB* destHostDIB,
                                std::int32_t grayScale) try {
  const double a = std::fmod(std::nearbyint(static_cast<double>(Angle)), 360.0);
  if (!std::isfinite(a)) return false;
  if (a == 0.0) {
    return Render(hdc, TopX, TopY, destWidth, destHeight, SrcX, SrcY, srcWidth, srcHeight, Opacity, true,
                  destHostDIB == nullptr, destHostDIB, grayScale);
  }
  if (handle_ == 0 || hdc == 0 || SrcX < 0 || SrcY < 0) return false;
  if (srcWidth < 1) srcWidth = width_;
  if (srcHeight < 1) srcHeight = height_;
  if (static_cast<std::int64_t>(SrcX) + srcWidth > width_) srcWidth = width_ - SrcX;
  if (static_cast<std::int64_t>(SrcY) + srcHeight > height_) srcHeight = height_ - SrcY;
  if (srcWidth <= 0 || srcHeight <= 0) return false;  // the rectangle lies outside the image
  if (destWidth == 0) destWidth = width_;
  if (destHeight == 0) destHeight = height_;
  if (Opacity == 0) return true;
  if (destWidth == kMinLong || destHeight == kMinLong) return false;

  if (isGDIplusEnabled()) {
    std::int32_t percent = static_cast<std::int32_t>(std::llabs(static_cast<long long>(Opacity)) % 100);
    if (percent == 0) percent = 100;
    if (cGDIPlus().RenderGDIplus(*this, hdc, Angle, percent, TopX, TopY, destWidth, destHeight, SrcX, SrcY, srcWidth,
                                 srcHeight, highQualityInterpolation_, grayScale, gdiToken_)) {
      return true;
    }
  }

  // Software path: an optional mirrored copy of the rectangle becomes the source.
  std::int64_t topX = TopX, topY = TopY;
  if (destWidth < 0) topX += destWidth;
  if (destHeight < 0) topY += destHeight;
  PixelBuffer mirrored;
  RotationSource source{bits_, height_, scanWidth()};
  if (destWidth < 0 || destHeight < 0) {
    MirrorRegion(SrcX, SrcY, srcWidth, srcHeight, destWidth, destHeight, mirrored);
    if (mirrored.empty()) return false;
    source = {mirrored.bytes.data(), mirrored.height, static_cast<std::int64_t>(mirrored.width) * 4};
  }

  const double xs = static_cast<double>(destWidth) / srcWidth;
  const double ys = static_cast<double>(destHeight) / srcHeight;
  double c, s;
  TurnOf(a, c, s);
  const double diagonal = std::nearbyint(std::sqrt(static_cast<double>(destWidth) * destWidth +
                                                   static_cast<double>(destHeight) * destHeight));
  if (diagonal > std::numeric_limits<std::int32_t>::max()) return false;
  const auto side = static_cast<std::int32_t>(diagonal);
  const std::int64_t canvasX = topX + destWidth / 2 - side / 2;
  const std::int64_t canvasY = topY + destHeight / 2 - side / 2;
  if (canvasX < kMinLong || canvasX > std::numeric_limits<std::int32_t>::max() || canvasY < kMinLong ||
      canvasY > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  // The canvas is one a pixel block could hold, though it is drawn in bands.
  if (static_cast<std::int64_t>(side) * side > std::numeric_limits<std::int32_t>::max() / 4) return false;
  // Blending a transparent pixel changes nothing, so the canvas may be drawn in bands of rows,
  // each at its own place. One band when the bridge draws it or the places would not fit.
  const bool oneBand = isGDIplusEnabled() || canvasY + side > std::numeric_limits<std::int32_t>::max();
  const std::int64_t bandRows = oneBand ? side : std::clamp<std::int64_t>(kCanvasBandPixels / side, 1, side);
  c32bppDIB bands[2];  // full bands, and the last one when it is shorter
  for (std::int64_t k = 0; k < 2; ++k) {
    const std::int64_t rows = k == 0 ? bandRows : side % bandRows;
    if (rows == 0) continue;
    bands[k].gdiToken(gdiToken_);
    if (!bands[k].InitializeDIB(side, static_cast<std::int32_t>(rows))) return false;
    bands[k].isGDIplusEnabled(isGDIplusEnabled());
    bands[k].HighQualityInterpolation(highQualityInterpolation_);
  }

  RotationWalk walk{};
  walk.left = SrcX;
  walk.width = srcWidth;
  walk.bottom = source.rows - srcHeight - SrcY;
  walk.height = srcHeight;
  walk.cx = c / xs;
  walk.sx = s / xs;
  walk.cy = c / ys;
  walk.sy = s / ys;
  walk.mx = static_cast<double>(SrcX + srcWidth / 2);
  walk.my = static_cast<double>(walk.bottom + srcHeight / 2);
  walk.offX = (side - destWidth) / 2;
  walk.offY = (side - destHeight) / 2;
  walk.dx = destWidth / 2;
  walk.dy = destHeight / 2;
  // Image rows [top, top + rows) of the canvas are its memory rows from side - top - rows.
  bool drawn = false;
  for (std::int64_t top = 0; top < side; top += bandRows) {
    const bool last = side - top < bandRows;
    c32bppDIB& band = bands[last ? 1 : 0];
    if (top != 0 && !last) band.EraseDIB();  // drawn before
    WalkBand(source, walk, highQualityInterpolation_, {band, side, side - top - band.Height()});
    drawn = band.Render(hdc, static_cast<std::int32_t>(canvasX), static_cast<std::int32_t>(canvasY + top), 0, 0, 0, 0,
                        0, 0, Opacity, true, destHostDIB == nullptr, destHostDIB, grayScale) ||
            drawn;
  }
  return drawn;
} catch (const std::exception&) {
  return false;  // no memory for the canvas or the mirrored copy: nothing was drawn
}

std::int32_t c32bppDIB::SourceIconSizes(std::vector<IconSize>& sizeArray) const try {
  if (handle_ == 0) return 0;
  switch (imageType_) {
    case fmtIcon:
    case fmtCursor:
    case fmtAlphaIcon:
    case fmtPNGIcon:
    case fmtAlphaCursor:
      break;
    default:
      return 0;
  }
  if (originalFormatBytes_.empty()) {
    sizeArray = {{width_, height_, 32, -1}};
    return 1;
  }
  cICOparser directory;
  std::int32_t length = 0;
  if (!directory.LoadStream(originalFormatBytes_, 32, 32, nullptr, 0, length, 32, 0)) return 0;
  std::vector<IconSize> sizes;
  for (std::int32_t i = 1; i <= directory.IconCount(); ++i) {
    const std::int32_t depth = directory.BitDepth(i);
    sizes.push_back({directory.Width(i), directory.Height(i), depth, ColourCodeOfDepth(depth)});
  }
  sizeArray = std::move(sizes);
  return static_cast<std::int32_t>(sizeArray.size());
} catch (const std::exception&) {
  return 0;  // a directory whose entries run outside the bytes is no size list
}

}  // namespace velumor
