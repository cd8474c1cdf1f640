#pragma once
// Regions: unions of rectangles behind region handles (live handles like every other object;
// DeleteObject releases one). Coordinates are pixels; right and bottom edges are exclusive.
#include <cstdint>

#include <velumor/platform/types.h>
#include <velumor/platform/windows.h>

namespace velumor::platform {

// What a region operation leaves behind; RGN_ERROR (0) on failure.
inline constexpr int RGN_ERROR = 0;
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;

// CombineRgn modes.
inline constexpr int RGN_AND = 1;
inline constexpr int RGN_OR = 2;
inline constexpr int RGN_XOR = 3;
inline constexpr int RGN_DIFF = 4;
inline constexpr int RGN_COPY = 5;

inline constexpr std::uint32_t RDH_RECTANGLES = 1;

// The 32-byte head of region data; nCount rectangles of 16 bytes follow it.
struct RGNDATAHEADER {
  std::uint32_t dwSize;    // 32
  std::uint32_t iType;     // RDH_RECTANGLES
  std::uint32_t nCount;    // rectangles that follow
  std::uint32_t nRgnSize;  // their bytes (informational)
  RECT rcBound;            // informational
};
static_assert(sizeof(RGNDATAHEADER) == 32);
static_assert(sizeof(RECT) == 16);

struct RGNDATA {
  RGNDATAHEADER rdh;
  RECT Buffer[1];  // nCount rectangles
};

// A 2-D transformation; regions are only built untransformed, so ExtCreateRegion refuses one.
struct XFORM {
  float eM11, eM12, eM21, eM22, eDx, eDy;
};

// An empty rectangle (right <= left or bottom <= top) gives an empty region.
HRGN CreateRectRgn(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
// The union of the rectangles of data, whose size in bytes (header included) is count; 0 when
// xform is given, the header is not a rectangle list or count does not cover nCount rectangles.
// Empty rectangles are skipped.
HRGN ExtCreateRegion(const XFORM* xform, std::uint32_t count, const RGNDATA* data);
// destination = source1 op source2 (source2 unused for RGN_COPY); any of them may be the same.
int CombineRgn(HRGN destination, HRGN source1, HRGN source2, int mode);
// Fails (RGN_ERROR, region unchanged) when a moved edge would leave the 32-bit range.
int OffsetRgn(HRGN region, std::int32_t x, std::int32_t y);
// The smallest rectangle holding the region; all zero for an empty one.
int GetRgnBox(HRGN region, RECT* rect);
bool PtInRegion(HRGN region, std::int32_t x, std::int32_t y);
bool EqualRgn(HRGN region1, HRGN region2);

// The window's visible and clickable area becomes the region (window coordinates), which the
// window then owns: on success the caller's handle is released (do not delete it again); on
// failure it stays the caller's. A region of 0 gives the window back its whole rectangle.
// Returns non-zero on success.
int SetWindowRgn(HWND window, HRGN region, bool redraw);

}  // namespace velumor::platform
