#include "control/internal/skin_images.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "image/c32bppDIB.h"
#include "platform/internal/gdi_objects.h"

namespace velumor {
namespace {

testing::SkinImageLoader& Loader() {
  static testing::SkinImageLoader loader;
  return loader;
}

std::uint8_t Scale(int value, int factor) { return static_cast<std::uint8_t>((value * factor + 127) / 255); }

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
  const int constant = opacityPercent * 255 / 100;
  const auto target = platform::SurfaceOf(destinationDC);
  if (!target || target->bitsPerPixel != 32) return false;
  // Premultiplied source-over with a constant alpha; the destination's alpha blends like colour.
  for (std::int32_t row = 0; row < inner.Height(); ++row) {
    const std::int64_t ty = static_cast<std::int64_t>(y) + row;
    if (ty < 0 || ty >= target->height) continue;
    const std::uint8_t* src = inner.BitsPointer() + static_cast<std::ptrdiff_t>(inner.Height() - 1 - row) * inner.scanWidth();
    std::uint8_t* dst = target->bits + static_cast<std::ptrdiff_t>(target->bottomUp ? target->height - 1 - ty : ty) * target->stride;
    for (std::int32_t column = 0; column < inner.Width(); ++column) {
      const std::int64_t tx = static_cast<std::int64_t>(x) + column;
      if (tx < 0 || tx >= target->width) continue;
      const std::uint8_t* s = src + column * 4;
      std::uint8_t* d = dst + tx * 4;
      const int alpha = Scale(s[3], constant);
      for (int c = 0; c < 4; ++c) {
        d[c] = static_cast<std::uint8_t>(std::min(255, Scale(s[c], constant) + Scale(d[c], 255 - alpha)));
      }
    }
  }
  return true;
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

bool EncodePreviewJpeg(const c32bppDIB& image, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (image.Handle() == 0) return false;
  tjhandle encoder = tjInitCompress();
  if (!encoder) return false;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int result = tjCompress2(encoder, image.BitsPointer(), image.Width(), image.scanWidth(), image.Height(),
                                 TJPF_BGRX, &jpeg, &size, TJSAMP_420, 90, TJFLAG_BOTTOMUP);
  if (result == 0 && jpeg) bytes.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(encoder);
  return !bytes.empty();
}

namespace testing {

ScopedSkinImageLoader::ScopedSkinImageLoader(SkinImageLoader loader) : previous_(std::move(Loader())) {
  Loader() = std::move(loader);
}

ScopedSkinImageLoader::~ScopedSkinImageLoader() { Loader() = std::move(previous_); }

}  // namespace testing
}  // namespace velumor
