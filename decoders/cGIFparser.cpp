/*
 * Decodes the first frame of a GIF by cutting the stream down to a one-frame file and giving that
 * to the platform's picture loader. LoadStream sets view_ on the caller's bytes, ParseFirstFrame
 * walks the blocks and writes the reduced file into rebuilt_, and RenderFrame loads it and fills
 * the DIB. For a transparent frame the rebuilt colour table is overwritten, so RenderFrame uses
 * the loaded bitmap just for its indexes and takes the real colours from view_. Both members are
 * emptied when LoadStream ends.
 */
#include <velumor/decoders/cGIFparser.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "decoders/internal/byte_reader.h"
#include "decoders/internal/picture_render.h"
#include <velumor/decoders/modParsers.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/gdi.h>

namespace velumor {

using decoders::ByteReader;

namespace {

constexpr const char* kSource = "cGIFparser";
constexpr std::uint8_t kExtension = 0x21;
constexpr std::uint8_t kImageDescriptor = 0x2C;
constexpr std::uint8_t kGraphicControl = 0xF9;
constexpr std::uint8_t kApplication = 0xFF;
constexpr std::uint8_t kTrailer = 0x3B;
constexpr std::int64_t kGraphicControlLength = 8;

// Letter case is ignored, so "GIF89a" and "gif89A" both pass.
bool IsGifSignature(std::span<const std::uint8_t> six) {
  std::string lower(six.begin(), six.end());
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "gif89a" || lower == "gif87a";
}

}  // namespace

bool cGIFparser::LoadStream(const std::vector<std::uint8_t>& inStream, c32bppDIB& cHost, std::int32_t streamOffset,
                            std::int32_t streamLength) {
  // The view never reaches outside the caller's array, whatever offset and length say.
  const std::int64_t size = static_cast<std::int64_t>(inStream.size());
  view_ = {};
  if (streamOffset >= 0 && streamOffset <= size) {
    // With 100 bytes, offset 90 and length 50, the view covers the last 10 bytes.
    const std::int64_t length = std::clamp<std::int64_t>(streamLength, 0, size - streamOffset);
    view_ = std::span(inStream).subspan(static_cast<std::size_t>(streamOffset), static_cast<std::size_t>(length));
  }
  bool result = false;
  try {
    result = ParseFirstFrame(cHost);
  } catch (const Error&) {
    // Damaged after the signature: the dispatcher must try nothing else.
    cHost.DestroyDIB();
    result = true;
  }
  // The view points into the caller's array and must not outlive the call.
  view_ = {};
  rebuilt_.clear();
  return result;
}

// A sub-block is a length byte and that many data bytes; length 0 ends the chain. From position
// 20, a block of 3 bytes and the terminator move it to 24 and then 25, just past the chain.
void cGIFparser::SkipSubBlocks(std::int64_t& position) const {
  const ByteReader reader(view_, kSource);
  for (std::uint8_t length = reader.U8(position); length != 0; length = reader.U8(position)) {
    position += 1 + length;
  }
  position += 1;
}

bool cGIFparser::ParseFirstFrame(c32bppDIB& cHost) {
  const ByteReader reader(view_, kSource);
  if (!IsGifSignature(reader.Span(0, 6))) return false;

  const std::uint8_t screenFlags = reader.U8(10);
  std::int64_t colours = 0;
  std::int64_t prefix = 13;
  if (screenFlags & 0x80) {
    // The low three bits n mean 2^(n+1) colours of 3 bytes: n = 7 gives 256 colours and a prefix
    // of 13 + 768 = 781 bytes.
    colours = std::int64_t{2} << (screenFlags & 7);
    prefix = 13 + 3 * colours;
  }

  std::int64_t position = prefix;
  std::int64_t graphicControl = -1;
  bool transparent = false;
  std::int32_t transparentIndex = -1;
  for (;;) {
    const std::uint8_t block = reader.U8(position);
    if (block == 0) {
      ++position;
    } else if (block == kExtension) {
      const std::uint8_t label = reader.U8(position + 1);
      if (label == kApplication) {
        position += 2;
        position += 1 + reader.U8(position);
        SkipSubBlocks(position);
      } else if (label == kGraphicControl) {
        // A later graphic control replaces an earlier one, so the last before the image applies.
        // Its flags are at +3, the transparent index at +6, and it takes 8 bytes in all.
        graphicControl = position;
        transparent = (reader.U8(position + 3) & 1) != 0;
        if (transparent) transparentIndex = reader.U8(position + 6);
        position += 1 + 7;
      } else {
        position += 2;
        SkipSubBlocks(position);
      }
    } else if (block == kImageDescriptor) {
      break;
    } else {
      // The trailer or an unknown block before any image means there is no frame to show.
      return false;
    }
  }

  const std::int64_t image = position;
  const std::uint8_t imageFlags = reader.U8(image + 9);
  std::int64_t tablePosition = 13;
  position = image + 10;
  const bool localTable = (imageFlags & 0x80) != 0;
  if (localTable) {
    // A local table takes the place of the global one. tablePosition refers to the original
    // stream, not to rebuilt_.
    colours = std::int64_t{2} << (imageFlags & 7);
    tablePosition = image + 10;
    position += 3 * colours;
  }
  position += 1;  // LZW minimum code size
  SkipSubBlocks(position);
  // Index of the chain's zero terminator, which is copied too; hence the + 1 in the lengths below.
  const std::int64_t end = position - 1;
  if (end - image < 3 || colours == 0) return false;

  // Header, screen descriptor and global table; the last graphic control; the image; a trailer.
  const std::int64_t control = graphicControl >= 0 ? kGraphicControlLength : 0;
  // A prefix of 781, a control of 8 and an image of 500 bytes give 781 + 8 + 500 + 1 = 1290.
  rebuilt_.resize(static_cast<std::size_t>(prefix + control + (end - image + 1) + 1));
  std::uint8_t* out = rebuilt_.data();
  reader.Copy(0, prefix, out);
  if (graphicControl >= 0) reader.Copy(graphicControl, control, out + prefix);
  const std::int64_t rebuiltImage = prefix + control;
  reader.Copy(image, end - image + 1, out + rebuiltImage);
  rebuilt_.back() = kTrailer;
  std::fill_n(out + rebuiltImage + 1, 4, std::uint8_t{0});         // left, top
  // Descriptor bytes 5 to 8 are width and height, and header bytes 6 to 9 the screen size. With
  // left and top at 0, the frame fills the screen exactly.
  std::copy_n(out + rebuiltImage + 5, 4, out + 6);                  // screen size = image size

  if (transparent) {
    // Distinct colours for every index, so the loader cannot merge the transparent one with
    // another entry of the same colour.
    std::uint8_t* table = out + (localTable ? rebuiltImage + 10 : 13);
    for (std::int64_t i = 0; i < colours; ++i) std::fill_n(table + 3 * i, 3, static_cast<std::uint8_t>(i));
  } else {
    // An earlier graphic control may have left an index that the last one cancelled.
    transparentIndex = -1;
  }
  return RenderFrame(transparentIndex, tablePosition, cHost);
}

bool cGIFparser::RenderFrame(std::int32_t transparentIndex, std::int64_t colourTablePosition, c32bppDIB& cHost) {
  const auto picture = PictureFromBytes(rebuilt_, 0, static_cast<std::int32_t>(rebuilt_.size()));
  rebuilt_.clear();
  if (!picture) return false;
  platform::BITMAP bitmap{};
  if (platform::GetObjectA(picture->Handle(), sizeof bitmap, &bitmap) == 0 || bitmap.bmBits == nullptr) return false;
  const std::int32_t width = bitmap.bmWidth, height = bitmap.bmHeight;
  const int depth = bitmap.bmBitsPixel;
  // The transparent index can be compared only with palette indexes, not with pixels that hold
  // colours.
  if (transparentIndex >= 0 && depth != 1 && depth != 2 && depth != 4 && depth != 8) return false;
  if (!cHost.InitializeDIB(width, height)) return false;

  std::uint8_t* bits = cHost.BitsPointer();
  if (transparentIndex < 0) {
    decoders::RenderPictureInto(*picture, cHost, width, height);
    bool hasAlpha = false;
    std::int32_t imageType = -1;
    AnalyzeAlphaChannel(PixelView{bits, cHost.scanWidth(), height, cHost.scanWidth()}, true, hasAlpha, imageType);
    // The analysis results are not used: a frame without a transparent index is marked as having
    // no alpha.
    cHost.Alpha(false);
  } else {
    const ByteReader reader(view_, kSource);
    const std::int32_t rowBytes = AlignedRowBytes(depth, width);
    const unsigned valueMask = (1u << depth) - 1;
    const auto* rows = static_cast<const std::uint8_t*>(bitmap.bmBits);
    // Both are DIB rows in memory order, so row r maps to row r.
    for (std::int32_t r = 0; r < height; ++r) {
      const std::uint8_t* in = rows + static_cast<std::ptrdiff_t>(r) * rowBytes;
      std::uint8_t* dst = bits + static_cast<std::ptrdiff_t>(r) * cHost.scanWidth();
      for (std::int32_t x = 0; x < width; ++x) {
        const std::int64_t bit = static_cast<std::int64_t>(x) * depth;
        // The leftmost pixel sits in the highest bits. At depth 4, x = 3 gives bit 12, so byte 1
        // and shift 0: the low half of the byte.
        const unsigned index = (in[bit / 8] >> (8 - depth - bit % 8)) & valueMask;
        // A transparent pixel stays as InitializeDIB left it.
        if (static_cast<std::int32_t>(index) == transparentIndex) continue;
        // The table in the rebuilt file holds greys, so the colour comes from the original stream;
        // it is stored R, G, B and written B, G, R.
        const auto rgb = reader.Span(colourTablePosition + 3 * static_cast<std::int64_t>(index), 3);
        dst[x * 4] = rgb[2];
        dst[x * 4 + 1] = rgb[1];
        dst[x * 4 + 2] = rgb[0];
        dst[x * 4 + 3] = 255;
      }
    }
    cHost.Alpha(true);
  }
  cHost.ImageType(fmtGIF);
  return true;
}

}  // namespace velumor
