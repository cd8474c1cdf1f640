#pragma once
// Pixel access for tests, in image coordinates (origin top-left) over the bottom-up block.
#include <array>
#include <cstdint>

#include <velumor/image/c32bppDIB.h>

namespace velumor::testing {

using Bgra = std::array<std::uint8_t, 4>;

inline std::uint8_t* PixelAt(const c32bppDIB& image, int x, int y) {
  return image.BitsPointer() + (static_cast<std::ptrdiff_t>(image.Height() - 1 - y) * image.Width() + x) * 4;
}
inline Bgra GetBgra(const c32bppDIB& image, int x, int y) {
  const std::uint8_t* p = PixelAt(image, x, y);
  return {p[0], p[1], p[2], p[3]};
}
inline void SetBgra(c32bppDIB& image, int x, int y, Bgra value) {
  std::uint8_t* p = PixelAt(image, x, y);
  for (int i = 0; i < 4; ++i) p[i] = value[i];
}
// Every pixel from f(x, y).
template <class F>
void FillImage(c32bppDIB& image, F f) {
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) SetBgra(image, x, y, f(x, y));
  }
}

}  // namespace velumor::testing
