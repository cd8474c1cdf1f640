#pragma once
// The objects behind bitmap and DC handles, shared by the platform's drawing code.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <velumor/platform/gdi.h>
#include <velumor/platform/handles.h>

namespace velumor::platform {

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

struct Bitmap final : HandleObject {
  std::int32_t width = 0;
  std::int32_t height = 0;  // always positive
  std::int32_t stride = 0;  // bytes per row, a multiple of 4
  int bitsPerPixel = 32;
  bool bottomUp = true;
  std::unique_ptr<std::uint8_t, FreeDeleter> storage;
  std::vector<RGBQUAD> palette;
  HDC selectedInto = 0;

  std::uint8_t* bits() const { return storage.get(); }
  // Row y counted from the top of the image.
  std::uint8_t* RowFromTop(std::int32_t y) const {
    return bits() + static_cast<std::ptrdiff_t>(bottomUp ? height - 1 - y : y) * stride;
  }
};

struct DeviceContext final : HandleObject {
  enum class Kind { Memory, Screen, Window };
  Kind kind = Kind::Memory;
  HBITMAP bitmap = 0;  // selected bitmap (memory DC) or the window's backing bitmap
  HWND window = 0;
  int stretchMode = 1;  // BLACKONWHITE
};

// The pixels a DC draws into; none for the headless screen or a DC without a real bitmap.
struct Surface {
  std::uint8_t* bits;
  std::int32_t width;
  std::int32_t height;
  std::int32_t stride;
  int bitsPerPixel;
  bool bottomUp;
};

Bitmap* FindBitmap(HBITMAP bitmap);
DeviceContext* FindDC(HDC dc);
std::optional<Surface> SurfaceOf(HDC dc);
HBITMAP StockBitmap();
// Allocates a zero-filled bitmap object (no handle yet); nullptr when the size is unusable.
std::unique_ptr<Bitmap> NewBitmap(std::int32_t width, std::int32_t height, int bitsPerPixel, bool bottomUp);

}  // namespace velumor::platform
