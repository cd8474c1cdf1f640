// The platform picture loader: BMP through our DIB code, JPEG through libjpeg, GIF through
// giflib (rows of colour indices, palette order kept), icons and cursors as icon handles.
#include <gif_lib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <velumor/platform/dib_convert.h>
#include "platform/gdi/internal/gdi_objects.h"
#include "platform/gdi/internal/icon_object.h"
#include "platform/gdi/internal/picture_jpeg.h"
#include "platform/gdi/internal/picture_source.h"
#include <velumor/platform/picture.h>

namespace velumor::platform {
namespace {

using Bytes = std::span<const std::uint8_t>;

// What each loader returns: a picture with Ok, or null with the reason.
struct Loaded {
  std::unique_ptr<Picture> picture;
  PictureFailure failure = PictureFailure::Ok;
};

Loaded Fail(PictureFailure why) { return Loaded{nullptr, why}; }

// Little-endian, with no bounds check: the caller makes sure that at + 3 lies inside d.
std::uint32_t Le32(Bytes d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at]) | (static_cast<std::uint32_t>(d[at + 1]) << 8) |
         (static_cast<std::uint32_t>(d[at + 2]) << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}
std::uint16_t Le16(Bytes d, std::size_t at) { return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8)); }

// In 64 bits, so that 65536 x 65536 does not wrap to 0.
bool TooLarge(std::int64_t width, std::int64_t height) { return width * height > kMaxPicturePixels; }

Loaded BitmapPicture(std::unique_ptr<Bitmap> bitmap) {
  // The size is read first because the handle table takes the bitmap over in the next step. The
  // picture owns the handle and deletes it.
  const std::int32_t w = bitmap->width, h = bitmap->height;
  const HBITMAP handle = HandleTable::Get().Insert(HandleKind::Bitmap, std::move(bitmap));
  return Loaded{std::make_unique<Picture>(PICTYPE_BITMAP, handle, true, PixelsToHimetric(w, true),
                                          PixelsToHimetric(h, false))};
}

// --- BMP -------------------------------------------------------------------------------------

// The rows are kept as the file has them and decoded when the picture is first drawn, straight
// into the image it is drawn into.
class DeferredDib final : public DeferredPixels {
 public:
  // Copies the rows, since the picture may outlive the data it was loaded from.
  DeferredDib(DibLayout layout, Bytes rows) : layout_(std::move(layout)), rows_(rows.begin(), rows.end()) {}
  std::int32_t Width() const override { return layout_.width; }
  std::int32_t Height() const override { return layout_.height; }
  bool DecodeInto(std::uint8_t* top, std::ptrdiff_t stride) override {
    // The target begins at the picture's bottom row and steps upwards. With 3 rows and a stride of
    // 400 it starts at top + 800 and moves by -400.
    const DibTarget target{top + static_cast<std::ptrdiff_t>(layout_.height - 1) * stride, -stride};
    return DecodeDibRows(layout_, rows_, target) == DibFailure::Ok;
  }

 private:
  DibLayout layout_;
  std::vector<std::uint8_t> rows_;
};

Loaded LoadBmp(Bytes data) {
  // 14 bytes of file header and the 4-byte size that opens the info header.
  if (data.size() < 18) return Fail(PictureFailure::Damaged);
  const Bytes info = data.subspan(14);
  DibLayout layout;
  const DibFailure parsed = ParseDibHeader(info, layout);
  if (parsed == DibFailure::TooLarge) return Fail(PictureFailure::TooLarge);
  if (parsed != DibFailure::Ok) return Fail(PictureFailure::Damaged);
  const std::uint32_t offBits = Le32(data, 10);
  // An offset of 0 means that the rows follow the headers directly: with infoBytes of 40 they
  // start at 54.
  const std::size_t start = offBits != 0 ? offBits : 14 + layout.infoBytes;
  if (start > data.size()) return Fail(PictureFailure::Damaged);
  Bytes rows = data.subspan(start);
  // Uncompressed rows must all be there; only they are kept.
  const bool compressed = layout.compression == BI_RLE8 || layout.compression == BI_RLE4;
  // The length of run-length data cannot be told from the header, so a short file of that kind is
  // noticed only when it is decoded. For plain rows, bytes after the last one are dropped.
  if (!compressed) {
    if (static_cast<std::int64_t>(rows.size()) < DibRowsSize(layout)) return Fail(PictureFailure::Damaged);
    rows = rows.first(static_cast<std::size_t>(DibRowsSize(layout)));
  }
  return Loaded{std::make_unique<Picture>(std::make_unique<DeferredDib>(std::move(layout), rows))};
}

// --- JPEG ------------------------------------------------------------------------------------

// The file's bytes are kept and decoded when the picture is first drawn, straight into the image
// it is drawn into: a small file that declares a large picture never costs two pixel blocks.
class DeferredJpeg final : public DeferredPixels {
 public:
  // The size is the one LoadJpeg read from the header and checked against the pixel limit.
  DeferredJpeg(Bytes data, std::int32_t width, std::int32_t height)
      : bytes_(data.begin(), data.end()), width_(width), height_(height) {}
  std::int32_t Width() const override { return width_; }
  std::int32_t Height() const override { return height_; }
  // A cut-off file keeps what was decoded.
  bool DecodeInto(std::uint8_t* top, std::ptrdiff_t stride) override {
    PictureSource source(bytes_);
    JpegReader reader(source);
    // The caller's memory was sized from width_ and height_, so the header read now must agree
    // with them before any row is written.
    return !reader.Failed() && reader.Width() == width_ && reader.Height() == height_ &&
           reader.ReadRows(top, stride, true);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::int32_t width_, height_;
};

// Only the header is read here. Damage further on shows up when the picture is first drawn, as a
// failed or partly filled decode.
Loaded LoadJpeg(Bytes data) {
  PictureSource source(data);
  JpegReader reader(source);
  if (reader.Failed()) return Fail(PictureFailure::Damaged);
  if (TooLarge(reader.Width(), reader.Height())) return Fail(PictureFailure::TooLarge);
  return Loaded{std::make_unique<Picture>(std::make_unique<DeferredJpeg>(data, reader.Width(), reader.Height()))};
}

// --- GIF -------------------------------------------------------------------------------------

struct GifSource {
  Bytes data;
  std::size_t at = 0;
};

// giflib's input callback. at never passes the end of the data, and a count below length tells
// giflib that the input has run out.
int ReadGif(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), source->data.size() - source->at);
  std::memcpy(out, source->data.data() + source->at, n);
  // giflib wants its signature in capitals; the case of the signature does not matter here.
  for (std::size_t i = 0; i < n; ++i) {
    // Tests the position in the whole file, not in this read, so the signature is found however
    // giflib splits its reads.
    if (source->at + i < 3) out[i] = static_cast<GifByteType>(std::toupper(out[i]));
  }
  source->at += n;
  return static_cast<int>(n);
}

// Expects the image descriptor to have been read and an 8-bpp bitmap of the image's size, as each
// line is written straight into its row.
bool ReadGifImage(GifFileType* gif, Bitmap& bitmap) {
  const std::int32_t w = bitmap.width, h = bitmap.height;
  if (!gif->Image.Interlace) {
    for (std::int32_t y = 0; y < h; ++y) {
      if (DGifGetLine(gif, bitmap.RowFromTop(y), w) != GIF_OK) return false;
    }
    return true;
  }
  // Interlaced rows arrive in four passes. For 10 rows these are 0 and 8, then 4, then 2 and 6,
  // then 1, 3, 5, 7 and 9, so each row is filled once.
  static constexpr int kStart[] = {0, 4, 2, 1};
  static constexpr int kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (std::int32_t y = kStart[pass]; y < h; y += kStep[pass]) {
      if (DGifGetLine(gif, bitmap.RowFromTop(y), w) != GIF_OK) return false;
    }
  }
  return true;
}

// Steps over extension blocks to the first image and returns that one; later frames are not read.
// A file that ends before any image is Damaged. The picture has the size of the image itself, not
// of the GIF's logical screen.
Loaded DecodeGif(GifFileType* gif) {
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) != GIF_OK) return Fail(PictureFailure::Damaged);
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) != GIF_OK) return Fail(PictureFailure::Damaged);
      // An extension's data blocks must be read to the end, where giflib sets block to null,
      // before the next record type can be read.
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return Fail(PictureFailure::Damaged);
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) return Fail(PictureFailure::Damaged);
    if (DGifGetImageDesc(gif) != GIF_OK) return Fail(PictureFailure::Damaged);
    const std::int32_t w = gif->Image.Width, h = gif->Image.Height;
    // An image's own palette takes precedence over the file's shared one; with neither, the
    // indices have no colours and the file is refused.
    const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
    if (w < 1 || h < 1 || map == nullptr) return Fail(PictureFailure::Damaged);
    // Checked before NewBitmap, so an oversized declaration costs no memory.
    if (TooLarge(w, h)) return Fail(PictureFailure::TooLarge);
    // Rows of colour indices, bottom-up like every DIB section, palette in the file's order.
    auto bitmap = NewBitmap(w, h, 8, true);
    if (!bitmap) return Fail(PictureFailure::TooLarge);
    for (int i = 0; i < map->ColorCount && i < 256; ++i) {
      const GifColorType& c = map->Colors[i];
      bitmap->palette.push_back(RGBQUAD{c.Blue, c.Green, c.Red, 0});
    }
    if (!ReadGifImage(gif, *bitmap)) return Fail(PictureFailure::Damaged);
    return BitmapPicture(std::move(bitmap));
  }
}

Loaded LoadGif(Bytes data) {
  GifSource source{data};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, &ReadGif, &error);
  if (!gif) return Fail(PictureFailure::Damaged);
  // The decoding is a separate function so that each of its early returns still reaches the close
  // below. source must live until then, as giflib holds a pointer to it.
  Loaded result = DecodeGif(gif);
  DGifCloseFile(gif, &error);
  return result;
}

// --- ICO / CUR -------------------------------------------------------------------------------

// The first entry of the directory becomes the icon.
Loaded LoadIcon(Bytes data) {
  // 6 bytes of directory header and 16 of the first entry; the fixed offsets read below stay
  // within these 22.
  if (data.size() < 22) return Fail(PictureFailure::Damaged);
  const bool isIcon = Le16(data, 2) == 1;
  const std::uint64_t size = Le32(data, 14), offset = Le32(data, 18);
  // The offset is tested first so that the subtraction cannot wrap.
  if (offset > data.size() || size > data.size() - offset) return Fail(PictureFailure::Damaged);
  const Bytes entry = data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G'};
  // An entry stored as PNG is refused, as only DIB entries are decoded here.
  if (entry.size() >= 4 && std::equal(kPng, kPng + 4, entry.begin())) return Fail(PictureFailure::Damaged);

  DibLayout layout;
  if (ParseDibHeader(entry, layout) != DibFailure::Ok || layout.topDown) return Fail(PictureFailure::Damaged);
  // A 32-row icon declares 64. This must come before DibRowsSize, which would otherwise count the
  // mask rows as colour rows.
  layout.height /= 2;  // the header counts the colour rows and the mask rows
  if (layout.height < 1) return Fail(PictureFailure::Damaged);
  const std::int64_t colourBytes = DibRowsSize(layout);
  // One bit a pixel, with rows padded to 4 bytes: a width of 48 gives 79, rounded down to 64 bits,
  // so 8 bytes.
  const std::int64_t maskStride = ((static_cast<std::int64_t>(layout.width) + 31) & ~31) / 8;
  if (layout.compression != BI_RGB ||
      static_cast<std::int64_t>(entry.size()) - layout.infoBytes < colourBytes + maskStride * layout.height) {
    return Fail(PictureFailure::Damaged);
  }
  const Bytes rows = entry.subspan(layout.infoBytes);
  // The mask rows follow the colour rows directly; the size check above covers both blocks, so
  // maskPixel reads them unchecked.
  const std::uint8_t* maskRows = rows.data() + colourBytes;

  auto colour = NewBitmap(layout.width, layout.height, 32, true);
  // A 1-bit icon has no colour bitmap. Its mask is twice as high and holds AND rows above XOR
  // rows, the layout that Render expects.
  auto mask = NewBitmap(layout.width, layout.height * (layout.bitCount == 1 ? 2 : 1), 32, true);
  if (!colour || !mask) return Fail(PictureFailure::TooLarge);
  DecodeDibRows(layout, rows, colour->bits());
  auto maskPixel = [&](std::int32_t x, std::int32_t memoryRow) {
    // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1.
    return (maskRows[memoryRow * maskStride + x / 8] >> (7 - x % 8)) & 1;
  };
  // Rows are bottom-up in memory, so the upper half of the picture comes last: with height 32, AND
  // rows are memory rows 32 to 63 and XOR rows 0 to 31.
  const std::int32_t andBase = layout.bitCount == 1 ? layout.height : 0;  // memory rows, bottom-up
  for (std::int32_t r = 0; r < layout.height; ++r) {
    std::uint32_t* andRow = reinterpret_cast<std::uint32_t*>(mask->bits() + (andBase + r) * mask->stride);
    const std::uint8_t* xorSource = colour->bits() + r * colour->stride;
    std::uint32_t* xorRow = reinterpret_cast<std::uint32_t*>(mask->bits() + r * mask->stride);
    for (std::int32_t x = 0; x < layout.width; ++x) {
      andRow[x] = maskPixel(x, r) ? 0x00FFFFFFu : 0;
      if (layout.bitCount == 1) {
        const std::uint8_t* p = xorSource + x * 4;
        // Whatever the two palette colours are, black becomes 0 and anything else white.
        xorRow[x] = (p[0] | p[1] | p[2]) != 0 ? 0x00FFFFFFu : 0;
      }
    }
  }
  auto icon = std::make_unique<IconObject>();
  icon->isIcon = isIcon;
  icon->xHotspot = Le16(data, 10);
  icon->yHotspot = Le16(data, 12);
  // A missing colour bitmap is what marks an icon as monochrome, so the decoded 1-bit rows are
  // dropped here.
  if (layout.bitCount != 1) icon->colour = std::move(colour);
  icon->mask = std::move(mask);
  // Read before the icon moves into the handle table.
  const std::int32_t w = icon->Width(), h = icon->Height();
  const HICON handle = HandleTable::Get().Insert(HandleKind::Icon, std::move(icon));
  return Loaded{std::make_unique<Picture>(PICTYPE_ICON, handle, true, PixelsToHimetric(w, true),
                                          PixelsToHimetric(h, false))};
}

// Each test checks the length before reading, because Le16 and Le32 do not.
bool IsMetafile(Bytes d) {
  if (d.size() >= 4 && Le32(d, 0) == 0x9AC6CDD7u) return true;  // placeable WMF
  if (d.size() >= 44 && Le32(d, 0) == 1 && Le32(d, 40) == 0x464D4520u) return true;  // EMF " EMF"
  return d.size() >= 6 && (Le16(d, 0) == 1 || Le16(d, 0) == 2) && Le16(d, 2) == 9;  // plain WMF
}

// The leading bytes alone choose the loader, and the first match is final: data that starts with
// BM and then fails to parse is Damaged and is not tried as another format.
Loaded Load(Bytes d) {
  if (d.empty()) return Fail(PictureFailure::Empty);
  if (d.size() >= 2 && d[0] == 'B' && d[1] == 'M') return LoadBmp(d);
  if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return LoadJpeg(d);
  if (d.size() >= 3 && std::toupper(d[0]) == 'G' && std::toupper(d[1]) == 'I' && std::toupper(d[2]) == 'F') {
    return LoadGif(d);
  }
  // The first word is 0, the second is 1 for an icon or 2 for a cursor, and the third counts the
  // entries, of which at least one is needed.
  if (d.size() >= 6 && Le16(d, 0) == 0 && (Le16(d, 2) == 1 || Le16(d, 2) == 2) && Le16(d, 4) >= 1) {
    return LoadIcon(d);
  }
  if (IsMetafile(d)) return Fail(PictureFailure::Metafile);
  return Fail(PictureFailure::UnknownFormat);
}

}  // namespace

// Returns null on failure; reason may be null and is also set on success, to Ok. GIF and icon
// pixels are decoded by now, while BMP and JPEG pixels wait for the first use.
std::unique_ptr<Picture> OleLoadPicture(std::span<const std::uint8_t> data, PictureFailure* reason) {
  Loaded loaded = Load(data);
  if (reason) *reason = loaded.failure;
  return std::move(loaded.picture);
}

}  // namespace velumor::platform
