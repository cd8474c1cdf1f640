/*
 * Decodes device-independent bitmaps into rows of four bytes per pixel, ordered blue, green, red
 * and a fourth byte. ParseDibHeader must succeed first: it fills the DibLayout with size, depth,
 * masks and palette that the decoding relies on without checking again. DecodeDibRows then either
 * runs the RLE decoder or takes the rows one by one through DecodeRow. CreateDIBitmap joins both
 * steps to make a new 32-bit bitmap, and BitmapRowToBGRA reuses DecodeRow for a row of an existing
 * bitmap.
 */
#include <velumor/platform/dib_convert.h>

#include <bit>
#include <cstring>
#include <limits>

#include "platform/gdi/internal/bitmap_rows.h"
#include "platform/gdi/internal/gdi_objects.h"

namespace velumor::platform {
namespace {

inline constexpr std::uint32_t BI_ALPHABITFIELDS = 6;

std::uint16_t Le16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}
std::uint32_t Le32(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at]) | (static_cast<std::uint32_t>(d[at + 1]) << 8) |
         (static_cast<std::uint32_t>(d[at + 2]) << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

bool KnownHeaderSize(std::uint32_t size) {
  return size == 12 || size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// Ties each compression to the depths it can describe, so later code can take RLE4 to mean 4 bits
// and bit fields to mean 16 or 32.
bool DepthFits(int bits, std::uint32_t compression) {
  switch (compression) {
    case BI_RGB: return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case BI_RLE8: return bits == 8;
    case BI_RLE4: return bits == 4;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS: return bits == 16 || bits == 32;
    default: return false;
  }
}

// One channel of a bit-field pixel scaled to 0..255.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  // 64 bits wide because a mask may cover all 32 bits, and v * 255 in Get would then overflow 32.
  std::uint64_t max = 0;

  explicit Channel(std::uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    max = m >> shift;
  }
  std::uint8_t Get(std::uint32_t value) const {
    if (max == 0) return 0;
    const std::uint64_t v = (value & mask) >> shift;
    // Adding max / 2 rounds to the nearest value. Mask 0x7C00 gives shift 10 and max 31, so a
    // field of 16 becomes (4080 + 15) / 31 = 132, and 31 becomes 255.
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

// out.bottom is the address of the picture's bottom row, and out.step leads from a row to the one
// above it. In a top-down DIB of 3 rows, file row 0 maps to 2, the top.
std::uint8_t* OutRow(const DibLayout& layout, const DibTarget& out, std::int32_t fileRow) {
  // File row 0 is the bottom row unless the DIB is top-down.
  const std::int32_t bottomUpRow = layout.topDown ? layout.height - 1 - fileRow : fileRow;
  return out.bottom + static_cast<std::ptrdiff_t>(bottomUpRow) * out.step;
}

// An index past the palette gives black. This can happen because a header may declare fewer
// colours than its depth allows.
void PutIndex(const DibLayout& layout, std::uint8_t* pixel, unsigned index) {
  if (index < layout.palette.size()) {
    const RGBQUAD& c = layout.palette[index];
    pixel[0] = c.rgbBlue;
    pixel[1] = c.rgbGreen;
    pixel[2] = c.rgbRed;
  } else {
    pixel[0] = pixel[1] = pixel[2] = 0;
  }
  pixel[3] = 0;
}

void DecodeRow(const DibLayout& layout, const std::uint8_t* src, std::uint8_t* dst) {
  const std::int32_t w = layout.width;
  switch (layout.bitCount) {
    case 1: case 4: case 8: {
      const int bits = layout.bitCount;
      const unsigned perByte = 8 / bits;
      const unsigned valueMask = (1u << bits) - 1;
      for (std::int32_t x = 0; x < w; ++x) {
        // The leftmost pixel sits in the highest bits: at 4 bits x = 0 shifts by 4 and x = 1 by 0,
        // while at 1 bit x = 0 shifts by 7.
        const unsigned shift = 8 - bits * (x % perByte + 1);
        PutIndex(layout, dst + x * 4, (src[x / perByte] >> shift) & valueMask);
      }
      return;
    }
    case 24:
      for (std::int32_t x = 0; x < w; ++x) {
        dst[x * 4] = src[x * 3];
        dst[x * 4 + 1] = src[x * 3 + 1];
        dst[x * 4 + 2] = src[x * 3 + 2];
        dst[x * 4 + 3] = 0;
      }
      return;
    case 16: case 32: {
      // Such rows already have the output's byte order, so they are copied whole, fourth byte
      // included. The flag must be set only for 32 bits, as the copy reads four bytes per pixel.
      if (layout.keepFourthByte) {
        std::memcpy(dst, src, static_cast<std::size_t>(w) * 4);
        return;
      }
      const Channel r(layout.masks[0]), g(layout.masks[1]), b(layout.masks[2]), a(layout.masks[3]);
      const int step = layout.bitCount / 8;
      for (std::int32_t x = 0; x < w; ++x) {
        const std::uint8_t* p = src + x * step;
        const std::uint32_t value = step == 2 ? static_cast<std::uint32_t>(p[0] | (p[1] << 8))
                                              : Le32(std::span(p, 4), 0);
        dst[x * 4] = b.Get(value);
        dst[x * 4 + 1] = g.Get(value);
        dst[x * 4 + 2] = r.Get(value);
        dst[x * 4 + 3] = a.Get(value);
      }
      return;
    }
    default: return;
  }
}

// RLE8 / RLE4: pairs (count, index) or escapes 0 0 (end of line), 0 1 (end of bitmap), 0 2 dx dy
// (move), 0 n (n literal indices, padded to 16 bits). Data that runs out simply ends the bitmap.
// put(x, fileRow, index) is called for each pixel inside the bitmap.
template <class Put>
void DecodeRle(const DibLayout& layout, std::span<const std::uint8_t> data, Put&& putPixel) {
  const bool four = layout.compression == BI_RLE4;
  std::size_t at = 0;
  std::int32_t x = 0, y = 0;
  auto put = [&](unsigned index) {
    if (x < layout.width && y < layout.height) putPixel(x, y, index);
    ++x;
  };
  // Every step needs a pair of bytes, so a single byte left at the end is ignored.
  while (at + 1 < data.size() && y < layout.height) {
    const unsigned count = data[at];
    const unsigned value = data[at + 1];
    at += 2;
    if (count > 0) {
      for (unsigned i = 0; i < count && x < layout.width; ++i) {
        // In RLE4 the two halves of value alternate, high half first: count 3 with value 0x5A
        // draws 5, 10, 5.
        put(four ? (i % 2 == 0 ? value >> 4 : value & 15) : value);
      }
      continue;
    }
    if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      return;
    } else if (value == 2) {
      // The move takes two more bytes. Both are unsigned, so it can only go right and on to later
      // file rows.
      if (at + 1 >= data.size()) return;
      x += data[at];
      y += data[at + 1];
      at += 2;
    } else {
      // Five RLE4 literals fill 3 bytes, and the padding below moves at on by 4.
      const std::size_t bytes = four ? (value + 1) / 2 : value;
      // Only the literals themselves must be there. If just the padding byte is missing they are
      // still drawn, and the loop then ends.
      if (at + bytes > data.size()) return;
      for (unsigned i = 0; i < value; ++i) {
        const std::uint8_t byte = data[at + (four ? i / 2 : i)];
        const unsigned index = four ? (i % 2 == 0 ? byte >> 4 : byte & 15) : byte;
        // Literals beyond the right edge are dropped, yet their bytes are still skipped as a
        // whole, so the next pair is read from the right place.
        if (x < layout.width) put(index);
      }
      at += (bytes + 1) & ~std::size_t{1};
    }
    // Stops repeated moves from driving x ever higher. At the edge nothing more is drawn until an
    // end-of-line escape sets x back to 0.
    if (x > layout.width) x = layout.width;
  }
}

bool IsRle(const DibLayout& layout) { return layout.compression == BI_RLE8 || layout.compression == BI_RLE4; }

}  // namespace

// Checks run from the header size onwards, so no field is read before info is known to hold it.
// The layout is reset first and filled along the way; after a failure it may be half filled and
// must not be used.
DibFailure ParseDibHeader(std::span<const std::uint8_t> info, DibLayout& layout) {
  layout = {};
  if (info.size() < 4) return DibFailure::HeaderTooShort;
  const std::uint32_t size = Le32(info, 0);
  if (!KnownHeaderSize(size)) return DibFailure::UnknownHeaderSize;
  if (info.size() < size) return DibFailure::HeaderTooShort;
  layout.headerSize = size;
  // 64 bits, so that the lowest 32-bit height can be negated; the result is then too large and is
  // refused below.
  std::int64_t height = 0;
  std::uint32_t colorsUsed = 0;
  // The 12-byte header has unsigned 16-bit dimensions, so it cannot be top-down. It has no
  // compression or colour count, and its palette entries take 3 bytes.
  if (size == 12) {
    layout.width = Le16(info, 4);
    height = Le16(info, 6);
    layout.bitCount = Le16(info, 10);
    layout.compression = BI_RGB;
  } else {
    layout.width = static_cast<std::int32_t>(Le32(info, 4));
    height = static_cast<std::int32_t>(Le32(info, 8));
    layout.bitCount = Le16(info, 14);
    layout.compression = Le32(info, 16);
    colorsUsed = Le32(info, 32);
  }
  layout.topDown = height < 0;
  if (height < 0) height = -height;
  if (layout.width < 1 || height == 0 || height > std::numeric_limits<std::int32_t>::max()) {
    return DibFailure::BadDimensions;
  }
  if (static_cast<std::int64_t>(layout.width) * height > kMaxPicturePixels) return DibFailure::TooLarge;
  layout.height = static_cast<std::int32_t>(height);
  const int bits = layout.bitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return DibFailure::BadDepth;
  if (!DepthFits(bits, layout.compression)) return DibFailure::BadCompression;
  // Compressed bitmaps are always stored bottom-up.
  if (layout.topDown && (layout.compression == BI_RLE8 || layout.compression == BI_RLE4)) {
    return DibFailure::BadCompression;
  }

  // From here at marks the end of what has been read: the header, then any masks, then the
  // palette. Its last value becomes infoBytes.
  std::size_t at = size;
  const bool fields = layout.compression == BI_BITFIELDS || layout.compression == BI_ALPHABITFIELDS;
  if (fields) {
    const std::size_t maskCount = layout.compression == BI_ALPHABITFIELDS ? 4 : 3;
    if (size >= 52) {
      // v2 and later headers carry the masks themselves (alpha from 56 bytes on).
      for (std::size_t i = 0; i < 3; ++i) layout.masks[i] = Le32(info, 40 + 4 * i);
      if (size >= 56) layout.masks[3] = Le32(info, 52);
    } else {
      if (info.size() < at + 4 * maskCount) return DibFailure::HeaderTooShort;
      for (std::size_t i = 0; i < maskCount; ++i) layout.masks[i] = Le32(info, at + 4 * i);
      at += 4 * maskCount;
    }
  } else if (bits == 16) {
    // Plain 16-bit pixels hold five bits per colour. The zero fourth mask makes the output's
    // fourth byte 0.
    layout.masks = {0x7C00, 0x03E0, 0x001F, 0};
  } else if (bits == 32) {
    layout.keepFourthByte = true;
  }

  if (bits <= 8) {
    const std::uint32_t full = 1u << bits;
    // A count of 0, or one too large, means the full palette: at 8 bits both 0 and 300 give 256
    // entries, while 16 stays 16.
    const std::uint32_t entries = colorsUsed == 0 || colorsUsed > full ? full : colorsUsed;
    const std::size_t entrySize = size == 12 ? 3 : 4;
    // The checks above leave at no larger than info.size(), so this subtraction cannot wrap.
    if (info.size() - at < entries * entrySize) return DibFailure::HeaderTooShort;
    layout.palette.resize(entries);
    for (std::uint32_t i = 0; i < entries; ++i, at += entrySize) {
      layout.palette[i] = RGBQUAD{info[at], info[at + 1], info[at + 2], 0};
    }
  }
  layout.infoBytes = static_cast<std::uint32_t>(at);
  return DibFailure::Ok;
}

std::int64_t DibRowsSize(const DibLayout& layout) {
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, rounded up to 128, so 16 bytes.
  const std::int64_t stride = ((static_cast<std::int64_t>(layout.width) * layout.bitCount + 31) & ~31) / 8;
  return stride * layout.height;
}

DibFailure DecodeDibRows(const DibLayout& layout, std::span<const std::uint8_t> bits, const DibTarget& out) {
  if (IsRle(layout)) {
    // RLE data may skip pixels or end early, so the rows are cleared first; pixels it never
    // reaches stay zero, whatever palette entry 0 holds.
    for (std::int32_t row = 0; row < layout.height; ++row) {
      std::memset(out.bottom + static_cast<std::ptrdiff_t>(row) * out.step, 0, static_cast<std::size_t>(layout.width) * 4);
    }
    DecodeRle(layout, bits, [&](std::int32_t x, std::int32_t fileRow, unsigned index) {
      PutIndex(layout, OutRow(layout, out, fileRow) + x * 4, index);
    });
    return DibFailure::Ok;
  }
  const std::int64_t stride = ((static_cast<std::int64_t>(layout.width) * layout.bitCount + 31) & ~31) / 8;
  // Tested before the first row is written, so a failure leaves the target untouched.
  if (static_cast<std::int64_t>(bits.size()) < stride * layout.height) return DibFailure::PixelsTooShort;
  for (std::int32_t row = 0; row < layout.height; ++row) {
    DecodeRow(layout, bits.data() + row * stride, OutRow(layout, out, row));
  }
  return DibFailure::Ok;
}

DibFailure DecodeDibRows(const DibLayout& layout, std::span<const std::uint8_t> bits, std::uint8_t* out) {
  // This form packs the rows without gaps and puts the bottom row first, at out.
  return DecodeDibRows(layout, bits, DibTarget{out, static_cast<std::ptrdiff_t>(layout.width) * 4});
}

// Describes a single row as a small layout so that DecodeRow can convert it. At 32 bits the fourth
// byte is passed on as stored. The palette is copied on each call.
void BitmapRowToBGRA(const Bitmap& bitmap, std::int32_t yFromTop, std::uint8_t* out) {
  DibLayout layout;
  layout.width = bitmap.width;
  layout.height = 1;
  layout.bitCount = bitmap.bitsPerPixel;
  layout.palette = bitmap.palette;
  if (bitmap.bitsPerPixel == 16) layout.masks = {0x7C00, 0x03E0, 0x001F, 0};
  layout.keepFourthByte = bitmap.bitsPerPixel == 32;
  DecodeRow(layout, bitmap.RowFromTop(yFromTop), out);
}

}  // namespace velumor::platform

namespace velumor::platform {

HBITMAP CreateDIBitmap(HDC dc, std::span<const std::uint8_t> info, std::uint32_t init,
                       std::span<const std::uint8_t> bits, std::uint32_t usage) {
  if (usage != DIB_RGB_COLORS || (dc != 0 && !FindDC(dc))) return 0;
  DibLayout layout;
  if (ParseDibHeader(info, layout) != DibFailure::Ok) return 0;
  // At 32 bits a row is exactly width * 4 bytes, so this bottom-up bitmap has the packed form that
  // the decoder writes.
  auto bitmap = NewBitmap(layout.width, layout.height, 32, true);
  if (!bitmap) return 0;
  // Without CBM_INIT the pixels stay zero. If decoding fails, the bitmap is freed on return, as it
  // has no handle yet.
  if ((init & CBM_INIT) != 0 && DecodeDibRows(layout, bits, bitmap->bits()) != DibFailure::Ok) return 0;
  return HandleTable::Get().Insert(HandleKind::Bitmap, std::move(bitmap));
}

}  // namespace velumor::platform
