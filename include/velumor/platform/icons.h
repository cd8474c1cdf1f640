#pragma once
// Icon and cursor handles: a colour bitmap (none for a monochrome icon) and a mask bitmap.
#include <cstdint>

#include <velumor/platform/types.h>

namespace velumor::platform {

struct ICONINFO {
  bool fIcon;  // true icon, false cursor
  std::uint32_t xHotspot;
  std::uint32_t yHotspot;
  // Mask: white (set) pixels are transparent. A monochrome icon has no colour bitmap and a mask
  // twice as tall: the AND mask on top, the XOR image below.
  HBITMAP hbmMask;
  HBITMAP hbmColor;
};

// Copies the bitmaps of info (the caller keeps its own); 0 when the mask is missing or the sizes
// do not fit together.
HICON CreateIconIndirect(const ICONINFO* info);
// Fills info with new copies of the icon's bitmaps, which the caller deletes.
bool GetIconInfo(HICON icon, ICONINFO* info);
bool DestroyIcon(HICON icon);

}  // namespace velumor::platform
