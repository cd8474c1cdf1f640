#include "control/internal/skin_images.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "image/c32bppDIB.h"
#include "platform/cGDIPlus.h"
#include "platform/gdi.h"

namespace velumor {
namespace {

testing::SkinImageLoader& Loader() {
  static testing::SkinImageLoader loader;
  return loader;
}

}  // namespace

std::int32_t RoundToLong(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::nearbyint(value);
  if (rounded <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (rounded >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

bool LoadSkinImage(c32bppDIB& image, const std::string& path) {
  if (Loader()) return Loader()(image, path);
  // Files arrive through the engine's loading dispatch.
  image.DestroyDIB();
  return false;
}

bool DrawInnerImage(c32bppDIB& inner, platform::HDC destinationDC, std::int32_t x, std::int32_t y,
                    std::int32_t opacityPercent) {
  if (inner.Handle() == 0 || destinationDC == 0) return false;
  if (opacityPercent == 0) return true;
  opacityPercent = static_cast<std::int32_t>(std::abs(static_cast<std::int64_t>(opacityPercent)) % 100);
  if (opacityPercent == 0) opacityPercent = 100;
  const platform::BLENDFUNCTION blend{platform::AC_SRC_OVER, 0, static_cast<std::uint8_t>(opacityPercent * 255 / 100),
                                      inner.Alpha() ? platform::AC_SRC_ALPHA : std::uint8_t{0}};
  const int previousMode = platform::SetStretchBltMode(destinationDC, platform::HALFTONE);
  const platform::HDC source = inner.LoadDIBinDC(true);
  const bool drawn = platform::AlphaBlend(destinationDC, x, y, inner.Width(), inner.Height(), source, 0, 0,
                                          inner.Width(), inner.Height(), blend);
  inner.LoadDIBinDC(false);
  if (previousMode != 0) platform::SetStretchBltMode(destinationDC, previousMode);
  return drawn;
}

void ComposeSkinImage(c32bppDIB& outer, const std::string& outerPath, const std::string& innerPath, float innerX,
                      float innerY, float opacityInner) {
  outer.DestroyDIB();
  outer.ManageOwnDC(true);
  c32bppDIB inner;
  LoadSkinImage(outer, outerPath);
  LoadSkinImage(inner, innerPath);
  const platform::HDC dc = outer.LoadDIBinDC(true);
  if (dc != 0) DrawInnerImage(inner, dc, RoundToLong(innerX), RoundToLong(innerY), RoundToLong(opacityInner));
}

bool EncodePreviewJpeg(c32bppDIB& image, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (image.Handle() == 0) return false;
  return cGDIPlus().SaveToJPG("", bytes, image, 0) && !bytes.empty();
}

namespace testing {

ScopedSkinImageLoader::ScopedSkinImageLoader(SkinImageLoader loader) : previous_(std::move(Loader())) {
  Loader() = std::move(loader);
}

ScopedSkinImageLoader::~ScopedSkinImageLoader() { Loader() = std::move(previous_); }

}  // namespace testing
}  // namespace velumor
