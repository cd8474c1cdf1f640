#pragma once
// The gray of one premultiplied B, G, R pixel, shared by the blender and MakeGrayScale so both
// round alike: the weighted sum in single precision, times 255 rounded half to even, then
// divided by 255 with the fraction dropped.
#include <cmath>
#include <cstdint>

namespace velumor {

inline std::uint8_t GrayOfPixel(const std::uint8_t* bgr, float wR, float wG, float wB) {
  const float sum = (bgr[0] * wB + bgr[1] * wG) + bgr[2] * wR;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(std::nearbyint(sum * 255.0f)) / 255);
}

}  // namespace velumor
