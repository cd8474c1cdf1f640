/*
 * Loads, composes and encodes the skin's images for both the live window and the preview. Loading
 * goes through one replaceable hook and falls back to the picture file reader when the hook is
 * empty. Composition rebuilds the outer image and draws the inner one into its device context; the
 * JPEG step then works from that result.
 */
#include "control/internal/skin_images.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <velumor/image/c32bppDIB.h>
#include <velumor/bridge/cGDIPlus.h>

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
  // The limits are tested before the cast, since converting an out-of-range double to an integer
  // is undefined.
  if (rounded <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (rounded >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

bool LoadSkinImage(c32bppDIB& image, const std::string& path) {
  if (Loader()) return Loader()(image, path);
  return image.LoadPicture_File(path, 0, 0, false, 32);
}

void ComposeSkinImage(c32bppDIB& outer, const std::string& outerPath, const std::string& innerPath, float innerX,
                      float innerY, float opacityInner) {
  outer.DestroyDIB();
  outer.ManageOwnDC(true);
  c32bppDIB inner;
  LoadSkinImage(outer, outerPath);
  LoadSkinImage(inner, innerPath);
  const platform::HDC dc = outer.LoadDIBinDC(true);
  // A zero DC leaves nothing to draw on, so the inner image is skipped.
  if (dc == 0) return;
  inner.Render(dc, RoundToLong(innerX), RoundToLong(innerY), 0, 0, 0, 0, 0, 0, RoundToLong(opacityInner), true, true,
               nullptr, -1);
}

bool EncodePreviewJpeg(c32bppDIB& image, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (image.Handle() == 0) return false;
  return cGDIPlus().SaveToJPG("", bytes, image, 0) && !bytes.empty();
}

namespace testing {

// Guards nest: each puts back the loader it replaced, so they must end in reverse order of
// creation.
ScopedSkinImageLoader::ScopedSkinImageLoader(SkinImageLoader loader) : previous_(std::move(Loader())) {
  Loader() = std::move(loader);
}

ScopedSkinImageLoader::~ScopedSkinImageLoader() { Loader() = std::move(previous_); }

}  // namespace testing
}  // namespace velumor
