#pragma once
// The BMP and picture decoder: uncompressed 32-bit bitmaps directly (their fourth byte may be
// alpha), everything else through the platform picture loader.
#include <cstdint>
#include <vector>

#include <velumor/platform/picture.h>

namespace velumor {

class c32bppDIB;

class cBMPparser {
 public:
  // True when cHost holds the decoded image. A width below 1 or a height of 0 gives false without
  // trying the platform loader. Raises error 9 when the signature or the fields that follow it up
  // to the compression field are not inside inStream.
  bool LoadStream(const std::vector<std::uint8_t>& inStream, c32bppDIB& cHost, std::int32_t streamOffset,
                  std::int32_t streamLength);
  // Draws a platform picture (bitmap, metafile, icon) into cHost; bitCount is informational.
  // Raises an overflow error for a HIMETRIC size beyond the 32-bit pixel conversion.
  bool ConvertstdPicTo32bpp(const platform::Picture* stdPic, c32bppDIB& cHost, std::int32_t bitCount = 0);

  // Why the last LoadStream gave no image: the picture loader's reason, Damaged for a bitmap
  // header it refused itself, TooLarge for a picture too big for a pixel block.
  platform::PictureFailure LastFailure() const { return lastFailure_; }

 private:
  static std::int32_t HimetricToPixels(std::int32_t himetric, bool horizontal);
  bool LoadDirect(const std::vector<std::uint8_t>& inStream, c32bppDIB& cHost, std::int64_t streamOffset,
                  std::int32_t streamLength, std::int32_t width, std::int32_t height);

  platform::PictureFailure lastFailure_ = platform::PictureFailure::Ok;
};

}  // namespace velumor
