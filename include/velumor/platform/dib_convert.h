#pragma once
// Device-independent bitmaps of every common form (core, info, v4 and v5 headers; 1, 4, 8, 16,
// 24 and 32 bits per pixel; uncompressed, RLE4, RLE8 and bit fields; bottom-up or top-down)
// turned into 32-bpp bottom-up rows, the work GDI does behind CreateDIBitmap and GetDIBits.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <velumor/platform/gdi.h>
#include <velumor/platform/picture_limits.h>

namespace velumor::platform {

enum class DibFailure {
  Ok,
  HeaderTooShort,     // the header or its colour table / masks lie outside the data
  UnknownHeaderSize,  // not a core (12), info (40), v2/v3 (52/56), v4 (108) or v5 (124) header
  BadDimensions,      // width below 1 or height 0
  TooLarge,           // more than kMaxPicturePixels
  BadDepth,           // bits per pixel not 1, 4, 8, 16, 24 or 32
  BadCompression,     // unknown compression, or one that does not fit the bit depth
  PixelsTooShort,     // uncompressed rows extend past the data
};

struct DibLayout {
  std::uint32_t headerSize = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;  // rows, always positive
  bool topDown = false;
  int bitCount = 0;
  std::uint32_t compression = BI_RGB;
  // Red, green, blue and alpha masks for 16- and 32-bit rows (alpha 0 = none).
  std::array<std::uint32_t, 4> masks{};
  bool keepFourthByte = false;  // uncompressed 32-bit rows: the fourth byte passes through
  std::vector<RGBQUAD> palette;
  std::uint32_t infoBytes = 0;  // header plus colour table / masks, as read
};

// Reads the header and what follows it (colour table, bit-field masks) from info.
DibFailure ParseDibHeader(std::span<const std::uint8_t> info, DibLayout& layout);

// Bytes of uncompressed rows the layout needs (rows padded to 4 bytes).
std::int64_t DibRowsSize(const DibLayout& layout);

// Decodes bits into layout.width x layout.height 32-bpp pixels (B, G, R, fourth byte), rows
// bottom-up with no padding, into out (which must hold width * height * 4 zeroed bytes). RLE
// pixels that the data skips stay 0. The fourth byte is the file's for uncompressed 32-bit rows,
// the alpha mask's for bit fields with one, and 0 otherwise.
DibFailure DecodeDibRows(const DibLayout& layout, std::span<const std::uint8_t> bits, std::uint8_t* out);

// Rows of 32-bpp pixels anywhere: bottom-up row r starts at bottom + r * step.
struct DibTarget {
  std::uint8_t* bottom;
  std::ptrdiff_t step;
};
// The same into rows at any distance (RLE pixels that the data skip are set to 0 here).
DibFailure DecodeDibRows(const DibLayout& layout, std::span<const std::uint8_t> bits, const DibTarget& out);

}  // namespace velumor::platform
