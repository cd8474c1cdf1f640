#pragma once
// The objects behind the graphics bridge's opaque pointers.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <velumor/platform/gdiplus_graphics.h>

namespace velumor::platform {

std::atomic<std::size_t>& GdiplusObjectCounter();

// Counts itself while alive, so tests can prove that nothing outlives an operation.
struct GpObject {
  GpObject() { ++GdiplusObjectCounter(); }
  ~GpObject() { --GdiplusObjectCounter(); }
  GpObject(const GpObject&) = delete;
  GpObject& operator=(const GpObject&) = delete;
};

// A view of premultiplied B, G, R, A rows: row y of the picture starts at scan0 + y * stride
// (stride may be negative); mirrorX shows each row right to left.
struct GpImage : GpObject {
  std::uint8_t* scan0 = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  bool mirrorX = false;
  PixelFormat sourceFormat = PixelFormat32bppPARGB;
  std::vector<std::uint8_t> storage;  // owned pixels of a decoded image; empty for a wrapped block

  std::uint8_t* Row(int y) const { return scan0 + static_cast<std::ptrdiff_t>(y) * stride; }
  // Picture pixel (x, y) as stored, honouring mirrorX.
  const std::uint8_t* Pixel(int x, int y) const { return Row(y) + (mirrorX ? width - 1 - x : x) * 4; }
};

struct GpGraphics : GpObject {
  HDC hdc = 0;
  InterpolationMode interpolation = InterpolationModeBilinear;
  // World transform: device = (m[0] x + m[2] y + m[4], m[1] x + m[3] y + m[5]).
  double m[6] = {1, 0, 0, 1, 0, 0};
};

struct GpImageAttributes : GpObject {
  bool hasMatrix = false;
  ColorMatrix matrix{};
};

// Bridge calls are refused while no start-up is running.
inline bool BridgeRunning() { return RunningGdiplusCount() > 0; }

}  // namespace velumor::platform
