#pragma once
// The largest pictures the decoders accept, all in one place. Each limit is checked against the
// size a file declares, before any pixel memory is allocated, so that a few bytes cannot make a
// load reserve gigabytes.
//
// - The PNG decoder and the graphics bridge's decoders (PNG, JPEG, GIF): Width x Height x 32
//   must fit in a signed 32-bit count, at most 67,108,863 pixels (a 256 MB pixel block).
// - The picture loader (BMP, JPEG, GIF and icons behind OleLoadPicture): kMaxPicturePixels. It
//   keeps its own decoded copy beside the image object's, so it stops at 2^26 pixels.
// - Working memory of a decoding library beside the pixel block (libjpeg's coefficients of a
//   progressive file): kMaxDecoderWorkBytes.
// - Row buffers of a PNG decode beside the pixel block (the built-in decoder's and libpng's, at
//   the file's full depth): at most a fifth of the block plus kDecoderRowSlackBytes
//   (FitsDecoderWork). Pictures up to a few hundred thousand pixels wide decode whatever their
//   height; a very wide picture a few rows high cannot make its rows outweigh its pixels.
// - An image object's pixel block: Width x Height x 4 bytes at most 2^31 - 1 (InitializeDIB).
#include <cstdint>
#include <limits>

namespace velumor::platform {

inline constexpr std::int64_t kMaxPixelBits = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 26;
inline constexpr long kMaxDecoderWorkBytes = 256L << 20;

inline constexpr std::int64_t kDecoderRowSlackBytes = 2 << 20;

constexpr bool FitsDecoderWork(std::int64_t workBytes, std::int64_t width, std::int64_t height) {
  return workBytes <= kDecoderRowSlackBytes + width * height * 4 / 5;
}

// The PNG header rule, shared by the graphics bridge.
constexpr bool FitsPixelBitLimit(std::int64_t width, std::int64_t height) {
  return width >= 1 && height >= 1 && width * height <= kMaxPixelBits / 32;
}

}  // namespace velumor::platform
