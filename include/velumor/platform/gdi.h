#pragma once
// Device contexts, DIB sections and GDI object management.
#include <cstdint>
#include <span>

#include <velumor/platform/types.h>

namespace velumor::platform {

struct BITMAPINFOHEADER {
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;  // positive: bottom-up rows; negative: top-down
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  std::uint8_t rgbBlue;
  std::uint8_t rgbGreen;
  std::uint8_t rgbRed;
  std::uint8_t rgbReserved;
};
static_assert(sizeof(RGBQUAD) == 4);

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];  // palette (or the three bit-field masks) follows the header
};

struct BITMAP {
  std::int32_t bmType;
  std::int32_t bmWidth;
  std::int32_t bmHeight;
  std::int32_t bmWidthBytes;
  std::uint16_t bmPlanes;
  std::uint16_t bmBitsPixel;
  void* bmBits;
};

inline constexpr std::uint32_t BI_RGB = 0;
inline constexpr std::uint32_t BI_RLE8 = 1;
inline constexpr std::uint32_t BI_RLE4 = 2;
inline constexpr std::uint32_t BI_BITFIELDS = 3;
inline constexpr std::uint32_t DIB_RGB_COLORS = 0;

inline constexpr std::uint32_t OBJ_BRUSH = 2;
inline constexpr std::uint32_t OBJ_DC = 3;
inline constexpr std::uint32_t OBJ_BITMAP = 7;
inline constexpr std::uint32_t OBJ_REGION = 8;
inline constexpr std::uint32_t OBJ_METAFILE = 9;
inline constexpr std::uint32_t OBJ_MEMDC = 10;
inline constexpr std::uint32_t OBJ_ENHMETAFILE = 13;

// The header of an uncompressed DIB (positive height: bottom-up rows), without a palette.
inline BITMAPINFO UncompressedDibInfo(std::int32_t width, std::int32_t height, std::uint16_t bitCount) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = bitCount;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// Memory DCs start with a 1 x 1 stock bitmap selected, as on the original platform, so selecting
// a DIB section always returns a non-zero previous object.
HDC CreateCompatibleDC(HDC reference);
bool DeleteDC(HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Fails for a bitmap that is still selected into a DC; stock objects are never deleted.
bool DeleteObject(HGDIOBJ object);
std::uint32_t GetObjectType(HGDIOBJ object);
// Fills a BITMAP for a bitmap handle; returns the bytes written, 0 on failure.
int GetObjectA(HGDIOBJ object, int size, void* out);
HGDIOBJ GetCurrentObject(HDC dc, std::uint32_t objectType);

// GetDC(0) is the screen: the window system's when one is usable, otherwise a headless screen.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

// Zero-filled pixel block at a stable address; 1, 4, 8, 16, 24 and 32 bits per pixel.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, std::uint32_t usage, void** bits,
                         HANDLE section = 0, std::uint32_t offset = 0);

// Copies scanLines rows, starting at row startScan counted from the bottom, into bits in the
// layout info describes (24 or 32 bits per pixel, bottom-up for a positive height). With bits
// null it fills info's header from the bitmap instead. Returns the rows copied, 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, std::uint32_t startScan, std::uint32_t scanLines, void* bits,
              BITMAPINFO* info, std::uint32_t usage);

// --- Device-dependent bitmaps from DIB data ---
inline constexpr std::uint32_t CBM_INIT = 4;
// A 32-bpp bottom-up bitmap of the DIB's size (the screen's format), filled from bits when init
// holds CBM_INIT. info is the header with its colour table or bit-field masks; both spans bound
// every read. Returns 0 when the header or the rows cannot be used.
HBITMAP CreateDIBitmap(HDC dc, std::span<const std::uint8_t> info, std::uint32_t init,
                       std::span<const std::uint8_t> bits, std::uint32_t usage);

}  // namespace velumor::platform

// --- Compositing -----------------------------------------------------------------------------
namespace velumor::platform {

struct BLENDFUNCTION {
  std::uint8_t BlendOp;              // AC_SRC_OVER
  std::uint8_t BlendFlags;           // 0
  std::uint8_t SourceConstantAlpha;  // 0..255, applied to the whole source
  std::uint8_t AlphaFormat;          // AC_SRC_ALPHA: honour the source's per-pixel alpha
};

inline constexpr std::uint8_t AC_SRC_OVER = 0;
inline constexpr std::uint8_t AC_SRC_ALPHA = 1;

inline constexpr int BLACKONWHITE = 1;
inline constexpr int WHITEONBLACK = 2;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;  // filtered stretching; every other mode samples the nearest pixel

inline constexpr std::uint32_t SRCCOPY = 0x00CC0020;

// Premultiplied source-over of a source rectangle onto a destination rectangle, stretched when
// the sizes differ (by the destination's stretching mode). Without AC_SRC_ALPHA the source is
// treated as opaque. On a 32-bpp destination the alpha byte is blended like the colour bytes.
// Fails for non-positive sizes or a source rectangle outside the source's pixels.
bool AlphaBlend(HDC destination, int destX, int destY, int destWidth, int destHeight, HDC source, int srcX,
                int srcY, int srcWidth, int srcHeight, BLENDFUNCTION blend);
// Returns the previous mode, 0 on failure.
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);
// Plain copy (SRCCOPY only), clipped to both surfaces. Copying 24-bpp pixels onto a 32-bpp
// surface writes the colour bytes and keeps the destination's alpha bytes.
bool BitBlt(HDC destination, int destX, int destY, int width, int height, HDC source, int srcX, int srcY,
            std::uint32_t rop);
// Writes the rectangle (srcX, srcY, width, height) of a 24- or 32-bpp DIB onto the DC at
// (destX, destY). bits holds scanLines rows starting at DIB row startScan; srcY counts from the
// bottom row for a bottom-up DIB and from the top row for a top-down one. Returns the rows written.
int SetDIBitsToDevice(HDC dc, int destX, int destY, std::uint32_t width, std::uint32_t height, int srcX,
                      int srcY, std::uint32_t startScan, std::uint32_t scanLines, const void* bits,
                      const BITMAPINFO* info, std::uint32_t usage);

}  // namespace velumor::platform
