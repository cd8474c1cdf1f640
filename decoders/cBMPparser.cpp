#include <velumor/decoders/cBMPparser.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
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

// One channel of a bit-field pixel: its mask, where it starts and its largest value.
struct BitField {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;

  explicit BitField(std::uint32_t m) : mask(m), shift(m ? std::countr_zero(m) : 0), max(m >> shift) {}
  std::uint8_t Eight(std::uint32_t pixel) const {
    if (max == 0) return 0;
    const std::uint32_t value = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>(max == 255 ? value : (static_cast<std::uint64_t>(value) * 255 + max / 2) / max);
  }
};

// The red, green, blue and alpha masks of a 32-bit bit-field bitmap that carries alpha: in the
// header from its V3 form on (56 bytes and more) or after the 40-byte header for the
// alpha-bit-fields compression. Nothing when there is no alpha mask.
std::optional<std::array<BitField, 4>> AlphaBitFields(const ByteReader& reader, std::int64_t offset,
                                                      std::uint32_t compression) {
  constexpr std::uint32_t kBitFields = 3, kAlphaBitFields = 6;
  if (!reader.Holds(offset + 14, 4) || !reader.Holds(offset + 54, 16)) return std::nullopt;
  const std::uint32_t headerSize = reader.U32(offset + 14);
  if (!(compression == kAlphaBitFields || (compression == kBitFields && headerSize >= 56))) return std::nullopt;
  const std::array<BitField, 4> fields = {BitField(reader.U32(offset + 54)), BitField(reader.U32(offset + 58)),
                                          BitField(reader.U32(offset + 62)), BitField(reader.U32(offset + 66))};
  if (fields[3].mask == 0) return std::nullopt;
  return fields;
}

// Bit-field pixels, in place, to B, G, R, A bytes.
void UnpackBitFields(std::uint8_t* bits, std::size_t bytes, const std::array<BitField, 4>& rgba) {
  for (std::size_t i = 0; i + 3 < bytes; i += 4) {
    std::uint8_t* p = bits + i;
    const std::uint32_t pixel = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    p[0] = rgba[2].Eight(pixel);
    p[1] = rgba[1].Eight(pixel);
    p[2] = rgba[0].Eight(pixel);
    p[3] = rgba[3].Eight(pixel);
  }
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
    if (width < 1 || height == 0) {
      lastFailure_ = platform::PictureFailure::Damaged;
      return false;
    }
    result = LoadDirect(inStream, cHost, offset, streamLength, width, height);
  }
  if (cHost.Handle() != 0) return result;
  try {
    lastFailure_ = platform::PictureFailure::Ok;
    const auto picture = PictureFromBytes(inStream, streamOffset, streamLength, &lastFailure_);
    const bool converted = ConvertstdPicTo32bpp(picture.get(), cHost, bitsPerPixel);
    if (picture && cHost.Handle() == 0) lastFailure_ = platform::PictureFailure::TooLarge;
    return converted;
  } catch (const Error&) {
    lastFailure_ = platform::PictureFailure::TooLarge;  // its size overflows the pixel conversion
    return false;
  }
}

bool cBMPparser::LoadDirect(const std::vector<std::uint8_t>& inStream, c32bppDIB& cHost, std::int64_t offset,
                            std::int32_t streamLength, std::int32_t width, std::int32_t height) {
  const ByteReader reader(inStream, kSource);
  const int bitsPerPixel = reader.U16(offset + 28);
  const auto start = DirectPixelStart(reader, offset, streamLength, bitsPerPixel, width, height);
  if (!start || bitsPerPixel != 32 || !reader.Holds(offset + 30, 4)) return false;
  // Bit fields with an alpha mask (what image editors write for translucent bitmaps) are read
  // here with their alpha; other bit fields go to the platform loader.
  const std::uint32_t compression = reader.U32(offset + 30);
  const auto fields = compression == 0 ? std::nullopt : AlphaBitFields(reader, offset, compression);
  if (compression != 0 && !fields) return false;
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
  const PixelView view{bits, cHost.scanWidth(), rows, cHost.scanWidth()};
  if (fields) {
    // Such alpha is straight by the format's definition, whatever the colours look like.
    UnpackBitFields(bits, scan * static_cast<std::size_t>(rows), *fields);
    const bool used = ClassifyAlpha(view) != AlphaKind::Unused;
    ApplyAlphaKind(view, used ? AlphaKind::Straight : AlphaKind::Unused);
    cHost.Alpha(used);
    cHost.ImageType(used ? fmtBitmapAlpha : fmtBitmap);
    return true;
  }
  bool hasAlpha = false;
  std::int32_t imageType = fmtBitmap;
  AnalyzeAlphaChannel(view, true, hasAlpha, imageType);
  cHost.Alpha(hasAlpha);
  cHost.ImageType(imageType);
  return true;
}

std::int32_t cBMPparser::HimetricToPixels(std::int32_t himetric, bool horizontal) {
  // In 64 bits: a picture of 56,365 pixels at 96 dpi is 1,491,302 HIMETRIC, past 32 bits times
  // 1440, and every bitmap we write must load again.
  const std::int64_t scaled = static_cast<std::int64_t>(himetric) * 1440;
  const double twips = horizontal ? platform::TwipsPerPixelX() : platform::TwipsPerPixelY();
  const double pixels = std::nearbyint(static_cast<double>(scaled) / 2540.0 / twips);
  if (pixels > INT32_MAX || pixels < INT32_MIN) RaiseOverflow(kSource);
  return static_cast<std::int32_t>(pixels);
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
