// Render: argument normalisation, engine choice (the platform's alpha-blend service, the
// graphics bridge, the software engine) and ScaleImage.
#include <algorithm>
#include <exception>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <velumor/image/c32bppDIB.h>
#include <velumor/bridge/cGDIPlus.h>
#include <velumor/platform/gdi.h>

namespace velumor {

using namespace platform;

namespace {

// Makes the DIB section selectable for the duration of one drawing call and restores the
// object's DC state afterwards. `temporary` is a DC made for this call when the object has none.
class SourceSelection {
 public:
  SourceSelection(HDC& memoryDC, HGDIOBJ& previousBitmap, HBITMAP handle, HDC temporary)
      : memoryDC_(memoryDC), previousBitmap_(previousBitmap) {
    if (memoryDC_ == 0) {
      memoryDC_ = temporary;
      temporary_ = true;
    }
    if (memoryDC_ != 0 && previousBitmap_ == 0) {
      previousBitmap_ = SelectObject(memoryDC_, handle);
      selected_ = previousBitmap_ != 0;
    }
  }
  ~SourceSelection() {
    if (selected_) {
      SelectObject(memoryDC_, previousBitmap_);
      previousBitmap_ = 0;
    }
    if (temporary_ && memoryDC_ != 0) {
      DeleteDC(memoryDC_);
      memoryDC_ = 0;
    }
  }
  SourceSelection(const SourceSelection&) = delete;
  SourceSelection& operator=(const SourceSelection&) = delete;

 private:
  HDC& memoryDC_;
  HGDIOBJ& previousBitmap_;
  bool temporary_ = false;
  bool selected_ = false;
};

// The mirrored buffer without the columns left of and the rows above the destination's origin,
// as the resampler would cut them.
c32bppDIB::PixelBuffer CutAtOrigin(const c32bppDIB::PixelBuffer& buffer, std::int32_t destX, std::int32_t destY) {
  const std::int64_t skipX = destX < 0 ? -static_cast<std::int64_t>(destX) : 0;
  const std::int64_t skipY = destY < 0 ? -static_cast<std::int64_t>(destY) : 0;
  c32bppDIB::PixelBuffer cut;
  if (skipX >= buffer.width || skipY >= buffer.height) return cut;
  cut.width = static_cast<std::int32_t>(buffer.width - skipX);
  cut.height = static_cast<std::int32_t>(buffer.height - skipY);  // top rows are the last in memory
  cut.bytes.resize(static_cast<std::size_t>(cut.width) * cut.height * 4);
  for (std::int32_t row = 0; row < cut.height; ++row) {
    std::memcpy(&cut.bytes[static_cast<std::size_t>(row) * cut.width * 4],
                &buffer.bytes[(static_cast<std::size_t>(row) * buffer.width + skipX) * 4],
                static_cast<std::size_t>(cut.width) * 4);
  }
  return cut;
}

}  // namespace

bool c32bppDIB::Render(HDC destinationDC, std::int32_t destX, std::int32_t destY, std::int32_t destWidth,
                       std::int32_t destHeight, std::int32_t SrcX, std::int32_t SrcY, std::int32_t srcWidth,
                       std::int32_t srcHeight, std::int32_t Opacity, bool Blend, bool SetHalfTone,
                       c32bppDIB* destHostDIB, std::int32_t grayScale) try {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  if (handle_ == 0 || destinationDC == 0 || srcWidth < 0 || srcHeight < 0) return false;
  if (Opacity == 0) return true;
  // |kMin| does not fit; a size of that magnitude can never be drawn anyway.
  if (destWidth == kMin || destHeight == kMin) return false;
  Opacity = static_cast<std::int32_t>(std::llabs(static_cast<long long>(Opacity)) % 100);
  if (Opacity == 0) Opacity = 100;
  if (srcWidth == 0) srcWidth = width_;
  if (srcHeight == 0) srcHeight = height_;
  if (SrcX < 0) SrcX = 0;
  if (SrcY < 0) SrcY = 0;
  if (static_cast<std::int64_t>(SrcX) + srcWidth > width_) srcWidth = width_ - SrcX;
  if (static_cast<std::int64_t>(SrcY) + srcHeight > height_) srcHeight = height_ - SrcY;
  if (destWidth == 0) destWidth = width_;
  if (destHeight == 0) destHeight = height_;
  const bool mirrored = destWidth < 0 || destHeight < 0;
  const bool stretched = std::abs(destWidth) != srcWidth || std::abs(destHeight) != srcHeight;
  const auto opacityByte = static_cast<std::uint8_t>(Opacity * 255 / 100);

  const bool alphaBlendEngine =
      isAlphaBlendFriendly() && !mirrored && grayScale == -1 && (!stretched || !highQualityInterpolation_);
  if (!alphaBlendEngine && isGDIplusEnabled()) {
    return cGDIPlus().RenderGDIplus(*this, destinationDC, 0.0f, Opacity, destX, destY, destWidth, destHeight, SrcX,
                                    SrcY, srcWidth, srcHeight, highQualityInterpolation_, grayScale, gdiToken_);
  }

  SourceSelection selection(memoryDC_, previousBitmap_, handle_, memoryDC_ == 0 ? CreateScreenCompatibleDC() : 0);
  if (alphaBlendEngine) {
    int previousMode = 0;
    if (SetHalfTone) previousMode = SetStretchBltMode(destinationDC, HALFTONE);
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, opacityByte,
                              static_cast<std::uint8_t>(alpha_ && Blend ? AC_SRC_ALPHA : 0)};
    const bool drawn = AlphaBlend(destinationDC, destX, destY, destWidth, destHeight, memoryDC_, SrcX, SrcY,
                                  srcWidth, srcHeight, blend);
    if (previousMode != 0) SetStretchBltMode(destinationDC, previousMode);
    return drawn;
  }

  // Software engine. A rectangle outside the image has nothing to read.
  if (srcWidth <= 0 || srcHeight <= 0) return false;
  PixelBuffer mirror;
  if (mirrored) {
    MirrorRegion(SrcX, SrcY, srcWidth, srcHeight, destWidth, destHeight, mirror);
    if (mirror.empty()) return false;
  }
  if (stretched) {
    PixelBuffer resampled;
    if (!ResampleRegion(resampled, mirrored ? &mirror : nullptr, nullptr, SrcX, SrcY, srcWidth, srcHeight, destX,
                        destY, destWidth, destHeight)) {
      return false;
    }
    return BlendRegion(destinationDC, &resampled, SrcX, SrcY, destX, destY, destWidth, destHeight, opacityByte,
                       destHostDIB, grayScale);
  }
  if (mirrored) {
    if (destX < 0 || destY < 0) {
      mirror = CutAtOrigin(mirror, destX, destY);
      if (mirror.empty()) return false;
      destWidth = mirror.width;
      destHeight = mirror.height;
    }
    return BlendRegion(destinationDC, &mirror, SrcX, SrcY, destX, destY, destWidth, destHeight, opacityByte,
                       destHostDIB, grayScale);
  }
  return BlendRegion(destinationDC, nullptr, SrcX, SrcY, destX, destY, destWidth, destHeight, opacityByte,
                     destHostDIB, grayScale);
} catch (const std::exception&) {
  return false;  // an allocation that fails is an ordinary failure, never an error to the caller
}

void c32bppDIB::ScaleImage(std::int32_t destWidth, std::int32_t destHeight, std::int32_t& newWidth,
                           std::int32_t& newHeight, std::int32_t ScaleMode) const {
  if (handle_ == 0) return;
  switch (ScaleMode) {
    case scaleFit:
    case scaleFitShrinkOnly: {
      // Ratios in double, kept in single precision, products floored in double.
      float ratioX = static_cast<float>(static_cast<double>(destWidth) / width_);
      float ratioY = static_cast<float>(static_cast<double>(destHeight) / height_);
      if (ScaleMode == scaleFitShrinkOnly && ratioX > 1.0f && ratioY > 1.0f) ratioX = ratioY = 1.0f;
      const double ratio = std::min(ratioX, ratioY);
      // A box near the end of the range can round up past it in single precision: the size
      // stays at the largest (or smallest) Long.
      const auto toLong = [](double size) {
        return static_cast<std::int32_t>(std::clamp(std::floor(size), double{std::numeric_limits<std::int32_t>::min()},
                                                    double{std::numeric_limits<std::int32_t>::max()}));
      };
      newWidth = toLong(ratio * width_);
      newHeight = toLong(ratio * height_);
      break;
    }
    case scaleStretch:
      newWidth = destWidth;
      newHeight = destHeight;
      break;
    default:
      newWidth = width_;
      newHeight = height_;
      break;
  }
}

}  // namespace velumor
