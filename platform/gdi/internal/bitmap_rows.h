#pragma once
// Reading a bitmap object of any depth as 32-bpp pixels.
#include <cstdint>

#include "platform/gdi/internal/gdi_objects.h"

namespace velumor::platform {

// Row yFromTop of bitmap as width pixels of B, G, R, fourth byte (0 unless the bitmap has 32 bits
// per pixel); palette bitmaps are looked up in their palette.
void BitmapRowToBGRA(const Bitmap& bitmap, std::int32_t yFromTop, std::uint8_t* out);

}  // namespace velumor::platform
