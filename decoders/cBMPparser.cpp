#include <velumor/decoders/cBMPparser.h>

#include <cmath>
#include <cstring>

#include "decoders/internal/byte_reader.h"
#include "decoders/internal/checked_math.h"
#include "decoders/internal/picture_render.h"
#include <velumor/decoders/modParsers.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/screen.h>

namespace velumor {

using decoders::ByteReader;
using decoders::Fit32;

namespace {

constexpr const char* kSource = "cBMPparser";

// Where the pixel rows of the direct path start, or nothing when the stream is too short for
// them or a field lies outside the buffer (such a bitmap goes to the platform loader).
std::optional<std::int64_t> DirectPixelStart(const ByteReader& reader, std::int64_t offset, std::int32_t streamLength,
                                             int bitsPerPixel, std::int32_t width, std::int32_t height) {
  if (!reader.Holds(offset + 10, 4)) return std::nullopt;
  const std::int32_t pixelOffset = reader.S32(offset + 10);
  std::int32_t rowBytes = 0;
  try {
    rowBytes = AlignedRowBytes(bitsPerPixel, width);
  } catch (const Error&) {
    return std::nullopt;
  }
  const auto rows = Fit32(std::llabs(static_cast<std::int64_t>(height)));
  if (!rows) return std::nullopt;
  const auto pixelBytes = Fit32(static_cast<std::int64_t>(rowBytes) * *rows);
  if (!pixelBytes) return std::nullopt;
  const auto needed = Fit32(static_cast<std::int64_t>(pixelOffset) + *pixelBytes);
  if (!needed) return std::nullopt;
  const auto spare = Fit32(static_cast<std::int64_t>(streamLength) - *needed);
  if (!spare || *spare < 0) return std::nullopt;
  // The stream length is the caller's word; the rows must also really be inside the buffer.
  if (!reader.Holds(offset + pixelOffset, *pixelBytes)) return std::nullopt;
  return offset + pixelOffset;
}

}  // namespace

bool cBMPparser::LoadStream(const std::vector<std::uint8_t>& inStream, c32bppDIB& cHost, std::int32_t streamOffset,
                            std::int32_t streamLength) {
  const ByteReader reader(inStream, kSource);
  const std::int64_t offset = streamOffset;
  bool result = false;
  std::int32_t bitsPerPixel = 0;
  if (reader.U16(offset) == 0x4D42) {
    bitsPerPixel = reader.U16(offset + 28);
    const std::int32_t width = reader.S32(offset + 18);
    const std::int32_t height = reader.S32(offset + 22);
    if (width < 1 || height == 0) return false;
    result = LoadDirect(inStream, cHost, offset, streamLength, width, height);
  }
  if (cHost.Handle() != 0) return result;
  try {
    const auto picture = PictureFromBytes(inStream, streamOffset, streamLength);
    return ConvertstdPicTo32bpp(picture.get(), cHost, bitsPerPixel);
  } catch (const Error&) {
    return false;
  }
}

bool cBMPparser::LoadDirect(const std::vector<std::uint8_t>& inStream, c32bppDIB& cHost, std::int64_t offset,
                            std::int32_t streamLength, std::int32_t width, std::int32_t height) {
  const ByteReader reader(inStream, kSource);
  const int bitsPerPixel = reader.U16(offset + 28);
  const auto start = DirectPixelStart(reader, offset, streamLength, bitsPerPixel, width, height);
  if (!start || bitsPerPixel != 32) return false;
  if (!reader.Holds(offset + 30, 4) || reader.U32(offset + 30) != 0) return false;
  if (!cHost.InitializeDIB(width, height)) return false;

  const std::int32_t rows = cHost.Height();
  const std::size_t scan = static_cast<std::size_t>(cHost.scanWidth());
  const std::uint8_t* source = inStream.data() + *start;
  std::uint8_t* bits = cHost.BitsPointer();
  if (height > 0) {
    std::memcpy(bits, source, scan * static_cast<std::size_t>(rows));
  } else {
    for (std::int32_t i = 0; i < rows; ++i) {
      std::memcpy(bits + scan * static_cast<std::size_t>(i), source + scan * static_cast<std::size_t>(rows - 1 - i),
                  scan);
    }
  }
  bool hasAlpha = false;
  std::int32_t imageType = fmtBitmap;
  AnalyzeAlphaChannel(PixelView{bits, cHost.scanWidth(), rows, cHost.scanWidth()}, true, hasAlpha, imageType);
  cHost.Alpha(hasAlpha);
  cHost.ImageType(imageType);
  return true;
}

std::int32_t cBMPparser::HimetricToPixels(std::int32_t himetric, bool horizontal) {
  const auto scaled = Fit32(static_cast<std::int64_t>(himetric) * 1440);
  if (!scaled) RaiseOverflow(kSource);
  const double twips = horizontal ? platform::TwipsPerPixelX() : platform::TwipsPerPixelY();
  return static_cast<std::int32_t>(std::nearbyint(*scaled / 2540.0 / twips));
}

bool cBMPparser::ConvertstdPicTo32bpp(const platform::Picture* stdPic, c32bppDIB& cHost, std::int32_t /*bitCount*/) {
  if (stdPic == nullptr || stdPic->Type() == platform::PICTYPE_NONE) return false;
  const std::int32_t width = HimetricToPixels(stdPic->Width(), true);
  const std::int32_t height = HimetricToPixels(stdPic->Height(), false);
  if (!cHost.InitializeDIB(width, height)) return false;
  const bool metafile = stdPic->Type() == platform::PICTYPE_METAFILE || stdPic->Type() == platform::PICTYPE_ENHMETAFILE;
  const std::size_t bytes = static_cast<std::size_t>(cHost.scanWidth()) * static_cast<std::size_t>(cHost.Height());
  std::uint8_t* bits = cHost.BitsPointer();
  // Metafile drawing leaves the fourth byte of what it touches at 0; 255 marks the background.
  if (metafile) std::memset(bits, 255, bytes);
  if (!decoders::RenderPictureInto(*stdPic, cHost, width, height)) {
    cHost.DestroyDIB();
    return false;
  }

  if (metafile) {
    bool untouched = false;
    for (std::size_t i = 0; i < bytes; i += 4) {
      if (bits[i + 3] == 255) {
        std::memset(bits + i, 0, 4);
        untouched = true;
      } else {
        bits[i + 3] = 255;
      }
    }
    cHost.Alpha(untouched);
  } else {
    bool hasAlpha = false;
    std::int32_t imageType = -1;
    AnalyzeAlphaChannel(PixelView{bits, cHost.scanWidth(), cHost.Height(), cHost.scanWidth()}, true, hasAlpha,
                        imageType);
    cHost.Alpha(false);
  }
  cHost.ImageType(stdPic->Type());
  return true;
}

}  // namespace velumor
