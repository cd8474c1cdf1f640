#pragma once
// Separable cubic resampling for axis-aligned drawing: a Catmull-Rom kernel, widened by the
// shrink factor when shrinking, edges repeating the outermost pixels.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velumor::platform {

// Source coordinate of device pixel (x, y): (scaleX * x + offsetX, scaleY * y + offsetY), with
// the source's rows starting at `top`, `stride` bytes apart. Fills `out` with the premultiplied
// top-down pixels of the device box. False when the work would need an unreasonable buffer.
bool CubicResample(const std::uint8_t* top, int width, int height, std::ptrdiff_t stride, double scaleX,
                   double offsetX, double scaleY, double offsetY, int boxX, int boxY, int boxWidth, int boxHeight,
                   std::vector<std::uint8_t>& out);

}  // namespace velumor::platform
