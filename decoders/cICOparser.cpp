/*
 * Turns icon and cursor files, and the platform's icon pictures, into a 32-bit DIB. LoadStream
 * checks the directory, settles the depth of the entries, picks one and sends it to the PNG parser
 * or to DecodeBitmapEntry followed by ApplyMaskAndAlpha. ConvertstdPicTo32bpp builds a one-entry
 * directory and a packed mask from a platform icon so that it can finish in the same
 * ApplyMaskAndAlpha. The helpers share entries_, source_ and directoryType_; source_ is set only
 * during a load, so helpers that read it, such as ColorByteOffset, work only then. Entry indexes
 * start at 1.
 */
#include <velumor/decoders/cICOparser.h>

#include <cstdlib>
#include <cstring>

#include <velumor/decoders/cPNGparser.h>
#include "decoders/internal/byte_reader.h"
#include "decoders/internal/checked_math.h"
#include "decoders/internal/picture_render.h"
#include <velumor/decoders/modParsers.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/gdi.h>
#include <velumor/platform/icons.h>

namespace velumor {

using decoders::ByteReader;
using decoders::Fit32;

namespace {

constexpr const char* kSource = "cICOparser";
constexpr std::uint16_t kPngMarker = 0x5244;  // "RD" of "IHDR" at offset 14 of a PNG entry
constexpr std::uint16_t kPlanesBitmap = 1;
// After a load, planes no longer holds the directory's value: it is this mark for a PNG entry and
// kPlanesBitmap for a bitmap one, which is what IsIconPNG tests.
constexpr std::uint16_t kPlanesPNG = 255;
constexpr std::int16_t kIconFile = 1;
constexpr std::int16_t kCursorFile = 2;
constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Offsets and sizes are computed in 64 bits and brought back through here, so a result that does
// not fit raises an overflow instead of wrapping.
std::int32_t Checked(std::int64_t value) {
  const auto fitted = Fit32(value);
  if (!fitted) RaiseOverflow(kSource);
  return *fitted;
}

// A directory byte cannot hold 256, so 0 stands for it.
std::int32_t Side(std::uint8_t stored) { return stored == 0 ? 256 : stored; }

// Writes the low byte first whatever the host's byte order: 40 becomes 28 00 00 00 in hexadecimal.
void PutLe32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void PutLe16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

// --- Per-entry properties -----------------------------------------------------------------------

const cICOparser::Entry& cICOparser::At(std::int32_t Index) const {
  // Index 0, which GetBestMatch uses for "nothing usable", raises here as well.
  if (Index < 1 || Index > static_cast<std::int32_t>(entries_.size())) RaiseSubscriptOutOfRange(kSource);
  return entries_[static_cast<std::size_t>(Index - 1)];
}
cICOparser::Entry& cICOparser::At(std::int32_t Index) {
  // Casting const away is allowed because this overload runs on a non-const object.
  return const_cast<Entry&>(static_cast<const cICOparser*>(this)->At(Index));
}

std::int32_t cICOparser::Width(std::int32_t Index) const { return Side(At(Index).width); }
std::int32_t cICOparser::Height(std::int32_t Index) const { return Side(At(Index).height); }
std::int32_t cICOparser::BitDepth(std::int32_t Index) const { return At(Index).bitCount; }
bool cICOparser::IsIconPNG(std::int32_t Index) const { return At(Index).planes == kPlanesPNG; }

// A 32 x 32 entry at 4 bits has rows of 16 bytes, 512 bytes in all.
std::int32_t cICOparser::ColorBitsSize(std::int32_t entry) const {
  return Checked(static_cast<std::int64_t>(AlignedRowBytes(BitDepth(entry), Width(entry))) * Height(entry));
}
// The mask has one bit per pixel: 32 x 32 takes 4 bytes a row, 128 in all.
std::int32_t cICOparser::MaskBitsSize(std::int32_t entry) const {
  return Checked(static_cast<std::int64_t>(AlignedRowBytes(1, Width(entry))) * Height(entry));
}
// The mask is the last part of an entry, so it is found by counting back from the end: offset 22
// with 744 bytes and a mask of 128 gives 22 + 744 - 128 = 638.
std::int32_t cICOparser::MaskByteOffset(std::int32_t entry) const {
  const Entry& e = At(entry);
  return Checked(static_cast<std::int64_t>(e.imageOffset) + e.bytesInRes - MaskBitsSize(entry));
}

// Works out the palette length from the bytes that header, colour rows and mask leave over: 744 -
// 512 - 128 - 40 = 64 bytes, or 16 colours. Depths above 8 bits give 0.
std::int32_t cICOparser::ColorCount(std::int32_t Index) const {
  const Entry& e = At(Index);
  if (e.bitCount > 8) return 0;
  const std::int32_t headerLow = ByteReader(source_, kSource).U8(e.imageOffset);
  const std::int64_t spare =
      static_cast<std::int64_t>(e.bytesInRes) - ColorBitsSize(Index) - MaskBitsSize(Index) - headerLow;
  return Checked(spare / 4);
}

// The colour rows follow the header and a full table of 2^bits colours. For a 4-bit entry at 22
// that is 22 + 40 + 64 = 126; its 512 bytes of rows then end at 638, where the mask starts.
std::int32_t cICOparser::ColorByteOffset(std::int32_t Index) const {
  const Entry& e = At(Index);
  const std::int64_t headerSize = ByteReader(source_, kSource).S32(e.imageOffset);
  const std::int64_t table = e.bitCount < 16 ? 4 * (std::int64_t{1} << e.bitCount) : 0;
  return Checked(e.imageOffset + headerSize + table);
}

// --- LoadStream ---------------------------------------------------------------------------------

bool cICOparser::LoadStream(const std::vector<std::uint8_t>& inStream, std::int32_t desiredWidth,
                            std::int32_t desiredHeight, c32bppDIB* cHost, std::int32_t /*streamOffset*/,
                            std::int32_t& streamLength, std::int32_t icoBitDepth, std::uint32_t GlobalToken) {
  // The caller's buffer is read during this call only.
  source_ = inStream;
  // Clears source_ on every way out, exceptions included, so that no view of the caller's buffer
  // remains.
  struct ForgetSource {
    std::span<const std::uint8_t>& source;
    ~ForgetSource() { source = {}; }
  } forget{source_};
  const ByteReader reader(inStream, kSource);
  // Length 0 means the whole buffer. The parameter is a reference, so the caller gets the length
  // used.
  if (streamLength == 0) streamLength = static_cast<std::int32_t>(std::min<std::size_t>(inStream.size(), INT32_MAX));

  if (streamLength < 6) return false;
  if (reader.U16(0) != 0) return false;
  // Read as signed, so a stored count above 32767 turns negative and is refused.
  const std::int16_t count = reader.S16(4);
  if (count < 1) return false;
  const std::int16_t type = reader.S16(2);
  if (type != kIconFile && type != kCursorFile) return false;
  // Six header bytes and 16 for each entry: two entries end at 38.
  const std::int64_t directoryEnd = 6 + 16 * static_cast<std::int64_t>(count);
  if (directoryEnd > streamLength) return false;

  // The previous directory is replaced from here on, even if a later check returns false.
  directoryType_ = type;
  count_ = count;
  entries_.assign(static_cast<std::size_t>(count), Entry{});
  std::int32_t total = static_cast<std::int32_t>(directoryEnd);
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int64_t at = 6 + 16 * static_cast<std::int64_t>(i);
    Entry& e = entries_[static_cast<std::size_t>(i)];
    e = Entry{reader.U8(at),      reader.U8(at + 1),      reader.U8(at + 2),  reader.U8(at + 3),
              reader.U16(at + 4), reader.U16(at + 6), reader.S32(at + 8), reader.S32(at + 12)};
    total = Checked(static_cast<std::int64_t>(total) + e.bytesInRes);
  }
  // Directory and images together must fit in the stream.
  if (total > streamLength) return false;

  bool usable = true;
  for (std::int32_t i = 1; i <= count; ++i) {
    Entry& e = At(i);
    e.planes = kPlanesBitmap;
    // Offset 14 is the bit count in a bitmap header, but the second half of "IHDR" in a PNG, so
    // one read tells the two apart.
    const std::uint16_t headerBits = reader.U16(static_cast<std::int64_t>(e.imageOffset) + 14);
    if (headerBits == kPngMarker) {
      usable = ValidatePNGentry(i);
    } else if (headerBits != 0) {
      e.bitCount = headerBits;  // the header's bit count wins over the directory's
    } else if (e.bitCount == 0) {
      usable = false;
    }
  }
  if (!usable) return false;
  // Without a target the call just reads the directory, which the per-entry properties then
  // report.
  if (cHost == nullptr) return true;

  if (desiredWidth < 1) desiredWidth = 32;
  if (desiredHeight < 1) desiredHeight = 32;
  const std::int32_t chosen = GetBestMatch(desiredWidth, desiredHeight, icoBitDepth);
  // True with no image: the stream is an icon file, but its one entry has no usable depth.
  if (chosen == 0) return true;

  if (IsIconPNG(chosen)) {
    // The PNG parser takes care of transparency itself, so no mask is applied on this path.
    const bool decoded = DecodePNGentry(inStream, chosen, *cHost, GlobalToken);
    if (cHost->Handle() != 0) cHost->ImageType(fmtPNGIcon);
    return decoded;
  }
  // A bitmap that cannot be decoded also returns true, with the DIB destroyed; callers have to
  // look at the handle to know whether there is an image.
  if (!DecodeBitmapEntry(chosen, *cHost)) {
    cHost->DestroyDIB();
    return true;
  }
  // Must follow the colour decoding, because it changes the pixels already in the DIB.
  ApplyMaskAndAlpha(chosen, *cHost);
  return true;
}

// Marks the entry as PNG and takes its size, and if need be its depth, from the IHDR chunk, as the
// directory's values may be missing or differ.
bool cICOparser::ValidatePNGentry(std::int32_t entry) {
  Entry& e = At(entry);
  try {
    const ByteReader reader(source_, kSource);
    const std::int64_t at = e.imageOffset;
    e.planes = kPlanesPNG;
    const auto signature = reader.Span(at, 8);
    // The number is "IHDR" read high byte first; it must be the first chunk, with its type at
    // offset 12.
    if (!std::equal(signature.begin(), signature.end(), kPngSignature) || reader.U32BigEndian(at + 12) != 0x49484452u) {
      return false;
    }
    auto side = [&](std::uint32_t value, std::uint8_t& stored) {
      // 256 is stored as 0, the directory's own convention, which Side turns back.
      if (value == 256) {
        stored = 0;
      } else if (value >= 1 && value <= 255) {
        stored = static_cast<std::uint8_t>(value);
      } else {
        e.bitCount = 0;
      }
    };
    side(reader.U32BigEndian(at + 16), e.width);
    side(reader.U32BigEndian(at + 20), e.height);
    // A depth already present is kept. Otherwise 16-bit samples count as 32, colour types with
    // alpha (4 and 6) as 32, plain RGB (2) as 24, and the others as their sample depth, so an
    // 8-bit palette image gives 8.
    if (e.bitCount == 0) {
      const std::uint8_t depth = reader.U8(at + 24);
      if (depth == 16) {
        e.bitCount = 32;
      } else if (depth != 0) {
        const std::uint8_t colourType = reader.U8(at + 25);
        e.bitCount = colourType == 4 || colourType == 6 ? 32 : colourType == 2 ? 24 : depth;
      }
    }
    return e.bitCount > 0;
  } catch (const Error&) {
    // Data that ends too early makes the entry unusable instead of ending the whole load with an
    // exception.
    e.bitCount = 0;
    return false;
  }
}

// Scores entries by how far size and depth are from the request, and the lowest positive score
// wins. For 32 x 32 at 32 bits, a 48 x 48 entry of that depth scores 16 + 16 = 32, while a 16 x 16
// one scores -64 and is passed over. Only if no score is positive does the second loop compare
// magnitudes.
std::int32_t cICOparser::GetBestMatch(std::int32_t desiredWidth, std::int32_t desiredHeight,
                                      std::int32_t icoBitDepth) const {
  const std::int32_t count = count_;
  // A single entry is taken whatever its size, unless its depth is 0.
  if (count < 2) return BitDepth(1) != 0 ? 1 : 0;
  std::vector<std::int64_t> scores(static_cast<std::size_t>(count) + 1, 0);
  std::int64_t best = 10000;
  std::int32_t choice = 0;
  for (std::int32_t i = 1; i <= count; ++i) {
    if (BitDepth(i) == 0) continue;
    std::int64_t dw = Width(i) - desiredWidth;
    if (Width(i) < desiredWidth) dw *= 2;  // a smaller entry loses detail: penalise it twice
    std::int64_t dh = Height(i) - desiredHeight;
    if (Height(i) < desiredHeight) dh *= 2;
    std::int64_t score = dw + dh + std::llabs(static_cast<std::int64_t>(icoBitDepth) - BitDepth(i));
    // Keeps such depths out of both loops: the score is not positive here, and its magnitude is
    // too large to beat 10000 below.
    if (BitDepth(i) > 32) score = -10000;
    scores[static_cast<std::size_t>(i)] = score;
    // A score of 0 cannot be beaten, so the search ends.
    if (score == 0) return i;
    if (score > 0 && score < best) {
      best = score;
      choice = i;
    }
  }
  if (choice != 0) return choice;
  best = 10000;
  // This loop adds the distance from 32 bits, favouring deep entries. It runs backwards with a
  // strict comparison, so the later of two equal entries wins, whereas the first loop keeps the
  // earlier.
  for (std::int32_t i = count; i >= 1; --i) {
    const std::int64_t score = std::llabs(scores[static_cast<std::size_t>(i)]) + std::llabs(32 - BitDepth(i));
    if (score < best) {
      best = score;
      choice = i;
    }
  }
  // With two or more entries the result is never 0.
  return choice == 0 ? 1 : choice;
}

// Colour rows to 32 bpp through CreateDIBitmap and GetDIBits, as the platform does it. False when
// the header, its colour table or the rows cannot be used or lie outside the stream.
bool cICOparser::DecodeBitmapEntry(std::int32_t entry, c32bppDIB& cHost) const {
  const Entry& e = At(entry);
  const ByteReader reader(source_, kSource);

  // A private copy of the 40-byte header, told the icon's own height and the effective depth.
  std::vector<std::uint8_t> info(40);
  reader.Copy(e.imageOffset, 40, info.data());
  const std::int64_t headerSize = reader.S32(e.imageOffset);
  PutLe32(info.data(), 40);  // only these 40 bytes were taken
  // The height in an icon's bitmap header counts the colour rows and the mask rows, 64 for a
  // 32-pixel icon; the platform must be told only the colour rows.
  PutLe32(info.data() + 8, static_cast<std::uint32_t>(Height(entry)));
  PutLe16(info.data() + 14, e.bitCount);
  // Offset 20 is the image size, which may include the mask; 24 and 28 are the resolutions, which
  // play no part in the conversion.
  PutLe32(info.data() + 20, 0);
  PutLe32(info.data() + 24, 0);
  PutLe32(info.data() + 28, 0);
  const std::int32_t colours = ColorCount(entry);
  // The colours-used field has to agree with the table appended below, or the platform would look
  // for a table of another length.
  PutLe32(info.data() + 32, static_cast<std::uint32_t>(colours));

  const std::uint32_t compression = reader.U32(e.imageOffset + 16);
  std::int64_t tableBytes = 0;
  if (e.bitCount <= 8) {
    const std::int64_t full = std::int64_t{1} << e.bitCount;
    // A count outside 1 to full - 1 falls back to the full table: at 4 bits, 10 colours take 40
    // bytes, while 0 or 20 take 64.
    tableBytes = 4 * (colours >= 1 && colours < full ? colours : full);
  } else if (compression == platform::BI_BITFIELDS) {
    // Three 32-bit colour masks follow the header in place of a palette.
    tableBytes = 12;
  }
  // The stored header may be longer than 40 bytes, so the table is looked up behind its real size,
  // yet it is appended right after the 40 bytes copied.
  const std::int64_t tableAt = e.imageOffset + headerSize;
  if (!reader.Holds(tableAt, tableBytes)) return false;
  const auto table = reader.Span(tableAt, tableBytes);
  info.insert(info.end(), table.begin(), table.end());
  const std::int64_t rowsAt = ColorByteOffset(entry);
  if (!reader.Holds(rowsAt, 0)) return false;
  if (!cHost.InitializeDIB(Width(entry), Height(entry))) return false;

  const platform::HDC screen = platform::GetDC(0);
  // The platform does the depth conversion: the rows become a bitmap of the screen's kind, which
  // GetDIBits then reads back at 32 bits.
  const platform::HBITMAP converted =
      platform::CreateDIBitmap(screen, info, platform::CBM_INIT, reader.Tail(rowsAt), platform::DIB_RGB_COLORS);
  bool ok = false;
  if (converted != 0) {
    platform::BITMAPINFO out{};
    out.bmiHeader.biSize = sizeof(platform::BITMAPINFOHEADER);
    out.bmiHeader.biWidth = cHost.Width();
    // A positive height asks for bottom-up rows, the order in which ApplyMaskAndAlpha reads the
    // stored alpha and mask.
    out.bmiHeader.biHeight = cHost.Height();
    out.bmiHeader.biPlanes = 1;
    out.bmiHeader.biBitCount = 32;
    out.bmiHeader.biSizeImage = static_cast<std::uint32_t>(cHost.scanWidth()) * static_cast<std::uint32_t>(cHost.Height());
    // GetDIBits returns the number of rows copied; fewer than all counts as failure.
    ok = platform::GetDIBits(screen, converted, 0, static_cast<std::uint32_t>(cHost.Height()), cHost.BitsPointer(),
                             &out, platform::DIB_RGB_COLORS) == cHost.Height();
    platform::DeleteObject(converted);
  }
  platform::ReleaseDC(0, screen);
  return ok;
}

// Expects the colours in the DIB already and adds the transparency, from the stored alpha for
// 32-bit entries and from the 1-bit mask for the rest.
void cICOparser::ApplyMaskAndAlpha(std::int32_t entry, c32bppDIB& cHost) const {
  const ByteReader reader(source_, kSource);
  const std::int32_t width = cHost.Width(), height = cHost.Height();
  const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
  std::uint8_t* bits = cHost.BitsPointer();
  const bool icon = directoryType_ == kIconFile;

  if (BitDepth(entry) == 32) {
    // The colour rows carry their own alpha; the AND mask is not used.
    const std::int64_t start = ColorByteOffset(entry);
    // The DIB is destroyed before raising, so the caller is not left with an image that lacks its
    // transparency.
    if (!reader.Holds(start, pixels * 4)) {
      cHost.DestroyDIB();
      RaiseSubscriptOutOfRange(kSource);
    }
    // Alpha is read from the stream, not from the DIB, because the trip through a screen bitmap
    // need not keep the fourth byte.
    const std::uint8_t* alpha = reader.Span(start, pixels * 4).data() + 3;
    for (std::int64_t i = 0; i < pixels; ++i) {
      std::uint8_t* p = bits + i * 4;
      const unsigned a = alpha[i * 4];
      if (a == 0) {
        std::memset(p, 0, 4);
      } else if (a == 255) {
        p[3] = 255;
      } else {
        // Colours are stored multiplied by alpha: 200 at alpha 128 becomes 200 * 128 / 255 = 100.
        // The two branches above give the same result for 0 and 255 without the arithmetic.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(p[c] * a / 255);
        p[3] = static_cast<std::uint8_t>(a);
      }
    }
    cHost.ImageType(icon ? fmtAlphaIcon : fmtAlphaCursor);
    cHost.Alpha(true);
    return;
  }

  const std::int64_t rowBytes = AlignedRowBytes(1, width);
  // A platform icon's mask buffer holds nothing but the mask, whatever size it is.
  const std::int64_t start = iconMask_.empty() ? MaskByteOffset(entry) : 0;
  if (!reader.Holds(start, rowBytes * height)) {
    cHost.DestroyDIB();
    RaiseSubscriptOutOfRange(kSource);
  }
  const std::uint8_t* mask = reader.Span(start, rowBytes * height).data();
  bool masked = false;
  for (std::int32_t r = 0; r < height; ++r) {
    const std::uint8_t* maskRow = mask + r * rowBytes;
    // Rows of 32-bit pixels need no padding, so width * 4 is the full row length, unlike the
    // padded mask rows.
    std::uint8_t* row = bits + static_cast<std::int64_t>(r) * width * 4;
    for (std::int32_t x = 0; x < width; ++x) {
      // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted by 5. A set bit means
      // transparent.
      if ((maskRow[x / 8] >> (7 - x % 8)) & 1) {
        // The colour is cleared along with the alpha, so a pixel that would invert the screen in a
        // classic icon becomes plain transparent.
        std::memset(row + x * 4, 0, 4);
        masked = true;
      } else {
        row[x * 4 + 3] = 255;
      }
    }
  }
  cHost.ImageType(icon ? fmtIcon : fmtCursor);
  // An entry whose mask has no set bit is reported as having no alpha.
  cHost.Alpha(masked);
}

// --- PNG entries --------------------------------------------------------------------------------

bool cICOparser::DecodePNGentry(const std::vector<std::uint8_t>& inStream, std::int32_t entry, c32bppDIB& cHost,
                                std::uint32_t GlobalToken) const {
  const Entry& e = At(entry);
  // The parser gets the whole stream together with the entry's offset and length, so it reads just
  // this image.
  return cPNGparser().LoadStream(inStream, cHost, e.imageOffset, e.bytesInRes, GlobalToken);
}

// --- Platform icons -----------------------------------------------------------------------------

bool cICOparser::ConvertstdPicTo32bpp(const platform::Picture* stdPic, c32bppDIB& cHost) {
  using namespace platform;
  if (stdPic == nullptr || stdPic->Type() != PICTYPE_ICON) return false;
  ICONINFO info{};
  // GetIconInfo creates copies of the icon's bitmaps, and this method owns them until the
  // DeleteObject calls near its end.
  if (!GetIconInfo(stdPic->Handle(), &info)) return false;
  directoryType_ = info.fIcon ? kIconFile : kCursorFile;
  count_ = 1;
  entries_.assign(1, Entry{});

  const HDC screen = GetDC(0);
  bool failed = false;
  BITMAPINFO header{};
  if (info.hbmColor != 0) {
    // With no buffer and no rows requested, GetDIBits only fills in the header, which supplies the
    // size for the DIB.
    failed = GetDIBits(screen, info.hbmColor, 0, 0, nullptr, &header, DIB_RGB_COLORS) == 0 ||
             !cHost.InitializeDIB(header.bmiHeader.biWidth, header.bmiHeader.biHeight);
    if (!failed) {
      // The second call reuses that header, but asks for uncompressed 32-bit rows to suit the DIB.
      header.bmiHeader.biBitCount = 32;
      header.bmiHeader.biCompression = BI_RGB;
      failed = GetDIBits(screen, info.hbmColor, 0, static_cast<std::uint32_t>(cHost.Height()), cHost.BitsPointer(),
                         &header, DIB_RGB_COLORS) == 0;
    }
  }
  // While iconMask_ is filled, ApplyMaskAndAlpha reads the mask from offset 0 instead of working
  // out a place in a file.
  std::vector<std::uint8_t>& mask = iconMask_;
  BITMAPINFO maskHeader{};
  if (!failed && GetDIBits(screen, info.hbmMask, 0, 0, nullptr, &maskHeader, DIB_RGB_COLORS) == 0) failed = true;
  if (!failed) {
    const std::int32_t maskWidth = maskHeader.bmiHeader.biWidth, maskHeight = maskHeader.bmiHeader.biHeight;
    std::uint32_t firstScan = 0;
    if (info.hbmColor == 0) {
      // Monochrome: the mask bitmap is the AND mask over the XOR image; draw the image, then
      // take the AND half (the upper scan lines) as the mask.
      failed = !cHost.InitializeDIB(maskWidth, maskHeight / 2);
      if (!failed) decoders::RenderPictureInto(*stdPic, cHost, cHost.Width(), cHost.Height());
      // Scan lines count from the bottom, so the upper half starts at the image height: a mask
      // bitmap of 64 rows gives a 32-row icon and firstScan 32. Colour icons keep 0.
      firstScan = static_cast<std::uint32_t>(maskHeight - cHost.Height());
    }
    if (!failed) {
      // Masks are kept at 32 bpp here; pack them into the 1-bit rows of an icon file.
      const std::int32_t width = cHost.Width(), height = cHost.Height();
      const std::int32_t rowBytes = AlignedRowBytes(1, width);
      // Starts at zero because the loop below only sets bits. If GetDIBits returns no rows, the
      // mask stays zero and the icon is opaque.
      mask.assign(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height), 0);
      std::vector<std::uint8_t> wide(static_cast<std::size_t>(maskWidth) * 4 * static_cast<std::size_t>(height));
      maskHeader.bmiHeader.biBitCount = 32;
      maskHeader.bmiHeader.biHeight = height;
      const int lines = GetDIBits(screen, info.hbmMask, firstScan, static_cast<std::uint32_t>(height), wide.data(),
                                  &maskHeader, DIB_RGB_COLORS);
      for (std::int32_t r = 0; r < lines; ++r) {
        for (std::int32_t x = 0; x < std::min(width, maskWidth); ++x) {
          // Mask pixels are black or white, so one byte of the four is enough.
          if (wide[(static_cast<std::size_t>(r) * maskWidth + x) * 4] != 0) {
            // For x = 10 this sets 0x80 >> 2 = 0x20 in byte 1, the bit that ApplyMaskAndAlpha
            // tests for the same x.
            mask[static_cast<std::size_t>(r) * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
          }
        }
      }
      Entry& e = entries_[0];
      e.width = static_cast<std::uint8_t>(maskWidth == 256 ? 0 : maskWidth);
      e.height = static_cast<std::uint8_t>(height == 256 ? 0 : height);
      // Depth 1 sends ApplyMaskAndAlpha down its mask path, even when the icon's colour bitmap has
      // 32 bits.
      e.bitCount = 1;
      e.planes = kPlanesBitmap;
      e.bytesInRes = static_cast<std::int32_t>(mask.size());
      e.imageOffset = 0;
    }
  }
  ReleaseDC(0, screen);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  if (!failed) {
    // The mask buffer plays the part of the file for this one call.
    source_ = mask;
    ApplyMaskAndAlpha(1, cHost);  // cannot fail: the buffer holds the whole mask
  }
  // Both must be emptied: source_ points into the mask, and a filled iconMask_ would make a later
  // LoadStream look for its mask at offset 0.
  source_ = {};
  mask.clear();
  return !failed;
}

}  // namespace velumor
