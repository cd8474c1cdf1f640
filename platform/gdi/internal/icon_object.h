#pragma once
// The object behind an icon or cursor handle.
#include <memory>

#include "platform/gdi/internal/gdi_objects.h"

namespace velumor::platform {

struct IconObject final : HandleObject {
  bool isIcon = true;
  std::uint32_t xHotspot = 0;
  std::uint32_t yHotspot = 0;
  std::unique_ptr<Bitmap> colour;  // 32 bpp, bottom-up; null for a monochrome icon
  std::unique_ptr<Bitmap> mask;    // 32 bpp, black (0) or white (0x00FFFFFF) pixels

  std::int32_t Width() const { return mask->width; }
  std::int32_t Height() const { return colour ? colour->height : mask->height / 2; }
};

IconObject* FindIcon(HICON icon);

}  // namespace velumor::platform
