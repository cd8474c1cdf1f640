// Effects: grayscale, inverse, a transparent colour, the drop shadow and the checkerboard.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include <velumor/image/c32bppDIB.h>
#include <velumor/image/grayscale.h>
#include "image/internal/gray_pixel.h"

namespace velumor {

namespace {

// A colour value (red in the low byte) as the B, G, R bytes of a pixel.
std::array<std::uint8_t, 3> BgrOf(std::int32_t color) {
  const auto c = static_cast<std::uint32_t>(color);
  return {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)};
}

std::size_t PixelCount(const c32bppDIB& image) {
  return static_cast<std::size_t>(image.Width()) * static_cast<std::size_t>(image.Height());
}

}  // namespace

bool c32bppDIB::MakeGrayScale(std::int32_t Formula) {
  if (handle_ == 0 || Formula == -1) return false;
  float wR, wG, wB;
  GrayScaleWeights(Formula, wR, wG, wB);
  std::uint8_t* p = bits_;
  for (std::size_t i = PixelCount(*this); i > 0; --i, p += 4) {
    if (p[3] != 0) p[0] = p[1] = p[2] = GrayOfPixel(p, wR, wG, wB);
  }
  return true;
}

bool c32bppDIB::MakeImageInverse() {
  if (handle_ == 0) return false;
  std::uint8_t* p = bits_;
  for (std::size_t i = PixelCount(*this); i > 0; --i, p += 4) {
    const std::uint8_t a = p[3];
    if (a == 0) continue;
    for (int c = 0; c < 3; ++c) {
      if (p[c] <= a) p[c] = static_cast<std::uint8_t>(a - p[c]);
    }
  }
  return true;
}

bool c32bppDIB::MakeTransparent(std::int32_t TransparentColor) {
  if (handle_ == 0) return false;
  const auto bgr = BgrOf(TransparentColor);
  const std::uint8_t key[4] = {bgr[0], bgr[1], bgr[2], 255};
  bool changed = false;
  std::uint8_t* p = bits_;
  for (std::size_t i = PixelCount(*this); i > 0; --i, p += 4) {
    if (std::memcmp(p, key, 4) == 0) {
      std::memset(p, 0, 4);
      changed = true;
    }
  }
  if (changed) alpha_ = true;
  return true;
}

std::unique_ptr<c32bppDIB> c32bppDIB::CreateDropShadow(std::int32_t blurDepth, std::int32_t Color) const try {
  if (handle_ == 0) return nullptr;
  const std::int32_t depth = std::clamp(blurDepth, 0, 10);
  const std::int32_t n = 2 * depth;
  const std::int32_t f = n + 1;
  auto shadow = std::make_unique<c32bppDIB>();
  shadow->gdiToken(gdiToken_);
  if (static_cast<std::int64_t>(width_) + n > std::numeric_limits<std::int32_t>::max() ||
      !shadow->InitializeDIB(width_ + n, height_ + n)) {
    return nullptr;
  }

  // Premultiplied colour bytes for every alpha; 255 keeps the colour as given.
  const auto bgr = BgrOf(Color);
  std::vector<std::array<std::uint8_t, 4>> tint(256);
  for (unsigned a = 1; a < 256; ++a) {
    for (int c = 0; c < 3; ++c) tint[a][c] = static_cast<std::uint8_t>(a == 255 ? bgr[c] : a * bgr[c] / 255);
    tint[a][3] = static_cast<std::uint8_t>(a);
  }

  // Shadow pixel (p, i) sums the source alpha over columns p - n .. p and memory rows i - n .. i.
  // columnSums[x] holds source column x over the current row window, slid one row per shadow
  // row; the running total slides along the row. Both cost a constant per pixel at any depth.
  const std::int32_t shadowWidth = shadow->Width();
  const std::int32_t shadowHeight = shadow->Height();
  const std::int64_t box = static_cast<std::int64_t>(f) * f;
  std::vector<std::int32_t> columnSums(static_cast<std::size_t>(shadowWidth), 0);  // zero beyond the source
  const auto sourceAlpha = [&](std::int32_t row) { return bits_ + static_cast<std::size_t>(row) * scanWidth() + 3; };
  for (std::int32_t i = 0; i < shadowHeight; ++i) {
    if (i < height_) {
      const std::uint8_t* a = sourceAlpha(i);
      for (std::int32_t x = 0; x < width_; ++x) columnSums[static_cast<std::size_t>(x)] += a[x * 4];
    }
    if (i - f >= 0 && i - f < height_) {
      const std::uint8_t* a = sourceAlpha(i - f);
      for (std::int32_t x = 0; x < width_; ++x) columnSums[static_cast<std::size_t>(x)] -= a[x * 4];
    }
    std::uint8_t* out = shadow->bits_ + static_cast<std::size_t>(i) * shadow->scanWidth();
    std::int64_t total = 0;
    for (std::int32_t p = 0; p < shadowWidth; ++p, out += 4) {
      total += columnSums[static_cast<std::size_t>(p)];
      if (p - f >= 0) total -= columnSums[static_cast<std::size_t>(p - f)];
      const auto alpha = static_cast<std::size_t>(total / box);
      if (alpha != 0) std::memcpy(out, tint[alpha].data(), 4);
    }
  }
  shadow->alpha_ = true;
  shadow->imageType_ = fmtBitmapPremultiplied;
  return shadow;
} catch (const std::exception&) {
  return nullptr;  // no memory for the working rows: no shadow
}

bool c32bppDIB::RenderDropShadow_JIT(platform::HDC hdc, std::int32_t x, std::int32_t y, std::int32_t blurDepth,
                                     std::int32_t Color, std::int32_t Opacity) const {
  const std::unique_ptr<c32bppDIB> shadow = CreateDropShadow(blurDepth, Color);
  if (!shadow) return false;
  return shadow->Render(hdc, x, y, 0, 0, 0, 0, 0, 0, Opacity, true, true, nullptr, -1);
}

bool c32bppDIB::CreateCheckerBoard(std::int32_t CheckerSize, std::int32_t FirstColor, std::int32_t SecondColor) {
  if (handle_ == 0) return false;
  // A size below 1 makes no squares: one square covering the image is the nearest sensible board.
  const std::int64_t cell = CheckerSize < 1 ? std::max(width_, height_) : CheckerSize;
  const auto first = BgrOf(FirstColor);
  const auto second = BgrOf(SecondColor);
  const std::uint8_t colours[2][4] = {{first[0], first[1], first[2], 255}, {second[0], second[1], second[2], 255}};
  for (std::int32_t y = 0; y < height_; ++y) {
    std::uint8_t* row = bits_ + static_cast<std::size_t>(height_ - 1 - y) * scanWidth();
    std::int64_t colour = (y / cell) & 1;
    for (std::int64_t x = 0; x < width_; x += cell, colour ^= 1) {
      const std::int64_t end = std::min<std::int64_t>(width_, x + cell);
      for (std::int64_t i = x; i < end; ++i) std::memcpy(row + i * 4, colours[colour], 4);
    }
  }
  alpha_ = false;
  imageType_ = fmtCheckerBoard;
  return true;
}

}  // namespace velumor
