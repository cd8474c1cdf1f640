#pragma once
// What the toolkit headers beside this one share: top-down rows of an image, and filling an image
// from rows that a toolkit hands over. Header-only, like them.
#include <bit>
#include <cstddef>
#include <cstdint>

#include <velumor/image/c32bppDIB.h>

namespace velumor::interop {

// Our pixels are the bytes B, G, R, A: the 32-bit word 0xAARRGGBB that cairo and Qt store in
// native byte order. On a big-endian machine the words would differ.
static_assert(std::endian::native == std::endian::little, "velumor interop assumes a little-endian machine");

// Row y from the top; the image object stores its rows bottom-up.
inline std::uint8_t* TopDownRow(const c32bppDIB& image, std::int32_t y) {
  return image.BitsPointer() + static_cast<std::ptrdiff_t>(image.Height() - 1 - y) * image.scanWidth();
}

// Straight colour c of alpha a, premultiplied as our decoders do it.
constexpr std::uint8_t Premultiply(std::uint8_t c, std::uint8_t a) {
  return static_cast<std::uint8_t>(unsigned{c} * a / 255);
}

// The smallest straight colour that premultiplies back to p: premultiplied, then straight, then
// premultiplied again gives the same bytes.
constexpr std::uint8_t Unpremultiply(std::uint8_t p, std::uint8_t a) {
  if (a == 0) return 0;
  const unsigned c = (unsigned{p} * 255 + a - 1) / a;
  return static_cast<std::uint8_t>(c > 255 ? 255 : c);
}

struct PixelImport {
  // Sizes `image` to width x height and has fill(y, row) write top-down row y as premultiplied
  // B, G, R, A bytes. The image then says it has alpha when any pixel is not opaque. False
  // when the image cannot be sized (it is then empty).
  template <class FillRow>
  static bool Fill(c32bppDIB& image, std::int32_t width, std::int32_t height, FillRow fill) {
    if (!image.InitializeDIB(width, height)) return false;
    bool translucent = false;
    for (std::int32_t y = 0; y < height; ++y) {
      std::uint8_t* row = TopDownRow(image, y);
      fill(y, row);
      for (std::int32_t x = 0; x < width && !translucent; ++x) translucent = row[x * 4 + 3] != 255;
    }
    image.Alpha(translucent);
    return true;
  }
};

}  // namespace velumor::interop
