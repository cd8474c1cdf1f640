#include "platform/gdiplus/internal/gdiplus_decoders.h"

#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <velumor/platform/picture_limits.h>
#include "platform/gdi/internal/picture_jpeg.h"
#include "platform/gdi/internal/premultiply.h"

namespace velumor::platform {
namespace {

// --- PNG ----------------------------------------------------------------------------------------
// libpng delivers each row where it belongs, 16-bit samples cut to their high byte, with no gamma
// or colour-space conversion: opaque rows as final B, G, R, 255; rows with alpha as straight
// R, G, B, A, premultiplied where they lie; palette rows as indices, looked up here. Any warning
// libpng raises fails the decode, so that questionable files are left to the built-in decoder.
class PngDecoder final : public PictureDecoder {
 public:
  explicit PngDecoder(PictureSource& source) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Fail);
    if (png_ == nullptr) return;
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr || setjmp(png_jmpbuf(png_))) return;
    png_set_read_fn(png_, &source, Read);
    // The Adler-32 of the image data is not checked: the built-in decoder, which gets every file
    // this one refuses, decodes a stream whatever its checksum, so checking it only costs time.
    png_set_option(png_, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    // Nothing but the pixels is used: colour management, text and the like are skipped unread.
    static constexpr png_byte kIgnored[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                                           "sBIT\0sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0zTXt";
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kIgnored, static_cast<int>(sizeof kIgnored / 5));
    png_read_info(png_, info_);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0;
    png_get_IHDR(png_, info_, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
    if (!FitsPixelBitLimit(width, height) || !FitsDecoderWork(RowBufferBytes(width, depth, colourType), width, height)) {
      return;
    }
    width_ = static_cast<std::int32_t>(width);
    height_ = static_cast<std::int32_t>(height);
    const bool transparency = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
    format_ = (colourType & PNG_COLOR_MASK_ALPHA) || transparency ? PixelFormat32bppARGB : PixelFormat24bppRGB;
    interlaced_ = png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE;

    // A sixteen-bit colour key counts by its high bytes alone, as the samples do; libpng would
    // compare all sixteen bits, so the key is applied here.
    png_color_16p key = nullptr;
    if (depth == 16 && transparency && (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_RGB) &&
        png_get_tRNS(png_, info_, nullptr, nullptr, &key) != 0 && key != nullptr) {
      highByteKey_ = true;
      const bool grey = colourType == PNG_COLOR_TYPE_GRAY;
      key_[0] = static_cast<std::uint8_t>((grey ? key->gray : key->red) >> 8);
      key_[1] = static_cast<std::uint8_t>((grey ? key->gray : key->green) >> 8);
      key_[2] = static_cast<std::uint8_t>((grey ? key->gray : key->blue) >> 8);
    }
    indexed_ = colourType == PNG_COLOR_TYPE_PALETTE;
    if (indexed_) {
      if (!BuildPaletteTable()) return;
      png_set_packing(png_);  // one index a byte, expanded here
    } else {
      // Opaque rows come out as B, G, R, 255, already final; the others are premultiplied here.
      opaque_ = format_ == PixelFormat24bppRGB;
      if (opaque_) png_set_bgr(png_);
      png_set_expand_gray_1_2_4_to_8(png_);
      if (transparency && !highByteKey_) png_set_tRNS_to_alpha(png_);
      png_set_strip_16(png_);
      png_set_gray_to_rgb(png_);
      png_set_filler(png_, 0xFF, PNG_FILLER_AFTER);
    }
    passes_ = png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    opened_ = png_get_rowbytes(png_, info_) == static_cast<std::size_t>(width_) * (indexed_ ? 1 : 4);
  }
  ~PngDecoder() override { png_destroy_read_struct(&png_, &info_, nullptr); }
  bool Opened() const { return opened_; }

  bool DecodeInto(std::uint8_t* top, std::ptrdiff_t stride) override {
    if (!opened_ || setjmp(png_jmpbuf(png_))) return false;
    const auto row = [&](std::int32_t y) { return top + static_cast<std::ptrdiff_t>(y) * stride; };
    for (int pass = 0; pass < passes_; ++pass) {
      for (std::int32_t y = 0; y < height_; ++y) {
        png_read_row(png_, row(y), nullptr);
        if (interlaced_) continue;
        Finish(row(y));
        if (badIndex_) return false;
      }
    }
    if (interlaced_) {
      for (std::int32_t y = 0; y < height_; ++y) Finish(row(y));
    }
    png_read_end(png_, nullptr);
    return !badIndex_;
  }

 private:
  [[noreturn]] static void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

  // libpng keeps the row being read at its widest after the transforms below (indices stay a
  // byte, everything else becomes 32 or 64 bits a pixel) and the row above at the file's depth.
  std::int64_t RowBufferBytes(std::int64_t width, int depth, int colourType) const {
    const std::int64_t fileBits = std::int64_t{png_get_channels(png_, info_)} * depth;
    const std::int64_t readBits = colourType == PNG_COLOR_TYPE_PALETTE ? 8 : std::max<std::int64_t>(fileBits, 32);
    return (width * readBits + 7) / 8 + (width * fileBits + 7) / 8 + 2;
  }
  static void Read(png_structp png, png_bytep to, std::size_t count) {
    if (static_cast<PictureSource*>(png_get_io_ptr(png))->Read(to, count) != count) png_error(png, "cut short");
  }

  // Every palette entry as its finished pixel. libpng pads a short palette with black, so the
  // entries that the file does not have are marked; indices past the palette make the file
  // unreadable, as they do for the built-in decoder.
  bool BuildPaletteTable() {
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(png_, info_, &palette, &entries) == 0) return false;
    png_bytep alpha = nullptr;
    int alphas = 0;
    if (png_get_tRNS(png_, info_, &alpha, &alphas, nullptr) == 0) alphas = 0;
    for (int i = 0; i < std::min(entries, 256); ++i) {
      const png_color& c = palette[i];
      PutPremultiplied(paletteTable_[static_cast<std::size_t>(i)].data(), c.red, c.green, c.blue,
                       i < alphas ? alpha[i] : 255);
    }
    entries_ = entries;
    return true;
  }

  // Bytes of indices to pixels, from the right so that the row can grow where it lies.
  void ExpandIndices(std::uint8_t* row) {
    for (std::int32_t x = width_ - 1; x >= 0; --x) {
      const std::uint8_t index = row[x];
      if (index >= entries_) badIndex_ = true;
      std::memcpy(row + static_cast<std::ptrdiff_t>(x) * 4, paletteTable_[index].data(), 4);
    }
  }

  void Finish(std::uint8_t* row) {
    if (indexed_) {
      ExpandIndices(row);
      return;
    }
    if (opaque_) return;
    if (highByteKey_) {
      for (std::int32_t x = 0; x < width_; ++x) {
        std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * 4;
        if (p[0] == key_[0] && p[1] == key_[1] && p[2] == key_[2]) p[3] = 0;
      }
    }
    PremultiplyRow(row, row, width_);
  }

  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  bool opened_ = false;
  bool interlaced_ = false;
  int passes_ = 1;
  bool highByteKey_ = false;
  std::uint8_t key_[3] = {};
  bool indexed_ = false;
  bool opaque_ = false;
  int entries_ = 0;
  bool badIndex_ = false;
  std::array<std::array<std::uint8_t, 4>, 256> paletteTable_{};
};

// --- JPEG ---------------------------------------------------------------------------------------
class JpegDecoder final : public PictureDecoder {
 public:
  explicit JpegDecoder(PictureSource& source) : reader_(source) {
    if (reader_.Failed() || !FitsPixelBitLimit(reader_.Width(), reader_.Height())) return;
    width_ = reader_.Width();
    height_ = reader_.Height();
    opened_ = true;
  }
  bool Opened() const { return opened_; }
  bool DecodeInto(std::uint8_t* top, std::ptrdiff_t stride) override {
    return opened_ && reader_.ReadRows(top, stride, false);
  }

 private:
  JpegReader reader_;
  bool opened_ = false;
};

// --- GIF ----------------------------------------------------------------------------------------
// The first frame on a transparent canvas of the logical screen's size.
class GifDecoder final : public PictureDecoder {
 public:
  explicit GifDecoder(PictureSource& source) {
    int error = 0;
    gif_ = DGifOpen(&source, Read, &error);
    if (gif_ == nullptr) return;
    for (;;) {
      GifRecordType record;
      if (DGifGetRecordType(gif_, &record) == GIF_ERROR || record == TERMINATE_RECORD_TYPE) return;
      if (record == EXTENSION_RECORD_TYPE) {
        if (!ReadExtension()) return;
        continue;
      }
      if (record == IMAGE_DESC_RECORD_TYPE) break;
    }
    if (DGifGetImageDesc(gif_) == GIF_ERROR) return;
    const GifImageDesc& frame = gif_->Image;
    palette_ = frame.ColorMap ? frame.ColorMap : gif_->SColorMap;
    if (palette_ == nullptr || frame.Width <= 0 || frame.Height <= 0) return;
    const std::int64_t canvasWidth = gif_->SWidth > 0 ? gif_->SWidth : std::int64_t{frame.Left} + frame.Width;
    const std::int64_t canvasHeight = gif_->SHeight > 0 ? gif_->SHeight : std::int64_t{frame.Top} + frame.Height;
    if (!FitsPixelBitLimit(canvasWidth, canvasHeight)) return;
    width_ = static_cast<std::int32_t>(canvasWidth);
    height_ = static_cast<std::int32_t>(canvasHeight);
    const bool covers = frame.Left == 0 && frame.Top == 0 && frame.Width >= width_ && frame.Height >= height_;
    format_ = transparentIndex_ != NO_TRANSPARENT_COLOR || !covers ? PixelFormat32bppARGB : PixelFormat8bppIndexed;
    opened_ = true;
  }
  ~GifDecoder() override {
    int error = 0;
    if (gif_ != nullptr) DGifCloseFile(gif_, &error);
  }
  bool Opened() const { return opened_; }

  bool DecodeInto(std::uint8_t* top, std::ptrdiff_t stride) override {
    if (!opened_) return false;
    const GifImageDesc& frame = gif_->Image;
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    // Interlaced frames arrive in four passes over the rows.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = frame.Interlace ? kStart[pass] : 0;
      const int step = frame.Interlace ? kStep[pass] : 1;
      for (int row = start; row < frame.Height; row += step) {
        if (DGifGetLine(gif_, line.data(), frame.Width) == GIF_ERROR) return false;
        const std::int64_t y = std::int64_t{frame.Top} + row;
        if (y < 0 || y >= height_) continue;
        std::uint8_t* out = top + static_cast<std::ptrdiff_t>(y) * stride;
        for (int column = 0; column < frame.Width; ++column) {
          const std::int64_t x = std::int64_t{frame.Left} + column;
          const int index = line[static_cast<std::size_t>(column)];
          if (x < 0 || x >= width_ || index == transparentIndex_ || index >= palette_->ColorCount) continue;
          const GifColorType& colour = palette_->Colors[index];
          std::uint8_t* p = out + x * 4;
          p[0] = colour.Blue;
          p[1] = colour.Green;
          p[2] = colour.Red;
          p[3] = 255;
        }
      }
    }
    return true;
  }

 private:
  static int Read(GifFileType* gif, GifByteType* to, int count) {
    return static_cast<int>(static_cast<PictureSource*>(gif->UserData)->Read(to, static_cast<std::size_t>(std::max(count, 0))));
  }

  bool ReadExtension() {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
      GraphicsControlBlock control{};
      if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparentIndex_ = control.TransparentColor;
    }
    while (block != nullptr) {
      if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) return false;
    }
    return true;
  }

  GifFileType* gif_ = nullptr;
  const ColorMapObject* palette_ = nullptr;
  int transparentIndex_ = NO_TRANSPARENT_COLOR;
  bool opened_ = false;
};

template <typename Decoder>
int Open(PictureSource& source, std::unique_ptr<PictureDecoder>& decoder) {
  auto opened = std::make_unique<Decoder>(source);
  if (!opened->Opened()) return GenericError;
  decoder = std::move(opened);
  return Ok;
}

bool StartsWith(std::span<const std::uint8_t> head, std::initializer_list<std::uint8_t> magic) {
  return head.size() >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin());
}

}  // namespace

int OpenPicture(PictureSource& source, std::unique_ptr<PictureDecoder>& decoder) {
  decoder.reset();
  const std::span<const std::uint8_t> head = source.Peek(8);
  if (StartsWith(head, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return Open<PngDecoder>(source, decoder);
  if (StartsWith(head, {0xFF, 0xD8, 0xFF})) return Open<JpegDecoder>(source, decoder);
  if (StartsWith(head, {'G', 'I', 'F', '8'})) return Open<GifDecoder>(source, decoder);
  return UnknownImageFormat;
}

}  // namespace velumor::platform
