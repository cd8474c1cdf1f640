// The graphics bridge's encoders and decoders: PNG through libpng, JPEG through libjpeg-turbo,
// GIF (first frame) through giflib. Decoded pictures are premultiplied B, G, R, A, top-down.
#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>

#include <exception>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <velumor/platform/files.h>
#include <velumor/platform/gdiplus_graphics.h>
#include <velumor/platform/safe_write.h>
#include "platform/internal/gdiplus_objects.h"

namespace velumor::platform {
namespace {

// A decoded picture must fit an image object's pixel block, whose size is a signed 32-bit count.
constexpr std::int64_t kMaxPixelBytes = std::numeric_limits<std::int32_t>::max();

// Returns the size of a width by height block at four bytes a pixel, or nullopt when it is empty
// or over the limit. Dividing the limit instead of multiplying the sides keeps the test itself
// from overflowing. For height 30000 the largest width let through is 536870911 / 30000 = 17895,
// which gives 2147400000 bytes; 17896 would pass the limit.
std::optional<std::size_t> CheckedPixelBytes(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0 || width > kMaxPixelBytes / 4 / height) return std::nullopt;
  return static_cast<std::size_t>(width * height * 4);
}

// Encoder identities of this bridge.
constexpr CLSID kPngEncoder{0x6B1E0C41, 0x2F5D, 0x4A7C, {0x9E, 0x31, 0x50, 0x4E, 0x47, 0x45, 0x4E, 0x43}};
constexpr CLSID kJpegEncoder{0x6B1E0C42, 0x2F5D, 0x4A7C, {0x9E, 0x31, 0x4A, 0x50, 0x47, 0x45, 0x4E, 0x43}};
// Kept as text and parsed by JpegQuality on each call, where it is compared with the Guid of each
// parameter.
constexpr char kEncoderQuality[] = "{1D5BE4B5-FA4A-452D-9CDD-5DB35105E7EB}";

struct EncoderEntry {
  CLSID clsid;
  std::u16string_view name;
  std::u16string_view extension;
  std::u16string_view mimeType;
};
// GdipGetImageEncodersSize and GdipGetImageEncoders both walk this table, so their counts and
// sizes agree. Encode compares identities on its own, so a new entry here also needs a branch
// there.
constexpr EncoderEntry kEncoders[] = {
    {kPngEncoder, u"Built-in PNG Codec", u"*.PNG", u"image/png"},
    {kJpegEncoder, u"Built-in JPEG Codec", u"*.JPG;*.JPEG;*.JPE;*.JFIF", u"image/jpeg"},
};

// Bytes for the text plus its terminating zero: u"image/png" has 9 units and takes 20 bytes.
std::size_t StringBytes(std::u16string_view text) { return (text.size() + 1) * sizeof(char16_t); }

// The shifts replace a division by 255. For colour 200 and alpha 128, t is 25728, t >> 8 is 100,
// and (25728 + 100) >> 8 gives 100.
std::uint8_t Premultiply(std::uint8_t colour, std::uint8_t alpha) {
  const unsigned t = static_cast<unsigned>(colour) * alpha + 128;
  return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);  // round(colour * alpha / 255)
}

// Rounded inverse of Premultiply, which can't bring back bits lost at low alpha: 200 at alpha 128
// is stored as 100 and comes back as 25564 / 128 = 199. The clamp matters for a colour byte larger
// than its alpha, whose quotient would exceed 255 and wrap in the cast.
std::uint8_t Unpremultiply(std::uint8_t colour, std::uint8_t alpha) {
  if (alpha == 0) return 0;
  return static_cast<std::uint8_t>(std::min(255u, (colour * 255u + alpha / 2u) / alpha));
}

// The picture as top-down straight R, G, B, A rows.
std::vector<std::uint8_t> StraightRgbaRows(const GpImage& image) {
  // The cast comes first so that the whole product is computed in size_t. Reading through Pixel
  // below settles both a negative stride and mirrorX, so the encoder gets plain packed rows.
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(image.width) * image.height * 4);
  std::uint8_t* out = rows.data();
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x, out += 4) {
      const std::uint8_t* p = image.Pixel(x, y);
      out[0] = Unpremultiply(p[2], p[3]);
      out[1] = Unpremultiply(p[1], p[3]);
      out[2] = Unpremultiply(p[0], p[3]);
      out[3] = p[3];
    }
  }
  return rows;
}

// Encodes in two passes over the same rows: one to learn the size, one to write. PNG stores
// straight alpha, so the premultiplied pixels are converted first.
bool EncodePng(const GpImage& image, std::vector<std::uint8_t>& out) {
  const std::vector<std::uint8_t> rows = StraightRgbaRows(image);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports in size how many bytes the file needs.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, rows.data(), 0, nullptr)) return false;
  out.resize(size);
  const bool written = png_image_write_to_memory(&png, out.data(), &size, 0, rows.data(), 0, nullptr) != 0;
  png_image_free(&png);
  // size now holds the bytes really written; after a failure out is left empty, not half filled.
  out.resize(written ? size : 0);
  return written;
}

// Hands the pixels to the compressor in place when their layout allows it, and copies them only
// for a mirrored picture. quality must already lie within 0 to 100, which JpegQuality ensures.
bool EncodeJpeg(const GpImage& image, int quality, std::vector<std::uint8_t>& out) {
  // Colour bytes as stored are the picture over black, which is what a format without alpha keeps.
  std::vector<std::uint8_t> copy;
  const std::uint8_t* top = image.scan0;
  int pitch = image.stride;
  int flags = 0;
  // The compressor can flip rows vertically but not horizontally, so mirrored pixels are copied
  // into display order. This test comes before the stride test because Pixel also resolves a
  // negative stride, leaving the copy top-down with a positive pitch.
  if (image.mirrorX) {
    copy.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        std::memcpy(&copy[(static_cast<std::size_t>(y) * image.width + x) * 4], image.Pixel(x, y), 4);
      }
    }
    top = copy.data();
    pitch = image.width * 4;
  } else if (pitch < 0) {
    // With height 3 and stride -400, Row(2) is scan0 - 800, the lowest address of the block; the
    // compressor then steps up by 400 and the flag tells it that the first row it meets is the
    // bottom one.
    top = image.Row(image.height - 1);  // rows run upwards in memory: hand them over bottom-up
    pitch = -pitch;
    flags = TJFLAG_BOTTOMUP;
  }
  tjhandle compressor = tjInitCompress();
  if (compressor == nullptr) return false;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // A null buffer with size 0 makes the library allocate the output itself, so it must be released
  // with tjFree after the copy. TJPF_BGRX makes it ignore the alpha byte.
  const bool ok = tjCompress2(compressor, top, image.width, pitch, image.height, TJPF_BGRX, &jpeg, &size,
                              TJSAMP_420, quality, flags) == 0;
  if (ok) out.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(compressor);
  return ok;
}

// Finds the quality among the caller's parameters: 75 when there is none, nullopt when one is
// given but malformed or outside 0 to 100. The first matching entry decides, and entries with
// other identifiers are skipped.
std::optional<int> JpegQuality(const EncoderParameters* parameters) {
  if (parameters == nullptr) return 75;
  CLSID quality{};
  CLSIDFromString(kEncoderQuality, quality);
  for (std::uint32_t i = 0; i < parameters->Count; ++i) {
    const EncoderParameter& p = parameters->Parameter[i];
    if (!(p.Guid == quality)) continue;
    // Type and count are checked before Value is read, because the cast below takes it to point at
    // one 32-bit integer.
    if (p.Type != static_cast<std::uint32_t>(EncoderParameterValueTypeLong) || p.NumberOfValues != 1 ||
        p.Value == nullptr) {
      return std::nullopt;
    }
    const std::int32_t value = *static_cast<const std::int32_t*>(p.Value);
    if (value < 0 || value > 100) return std::nullopt;
    return value;
  }
  return 75;
}

// Picks the encoder by identity and turns its result into a status. PNG ignores parameters, so a
// bad quality value is refused only for JPEG.
int Encode(GpImage* image, const CLSID* encoder, const EncoderParameters* parameters,
           std::vector<std::uint8_t>& out) {
  if (image == nullptr || encoder == nullptr) return InvalidParameter;
  if (*encoder == kPngEncoder) return EncodePng(*image, out) ? Ok : GenericError;
  if (*encoder == kJpegEncoder) {
    const auto quality = JpegQuality(parameters);
    if (!quality) return InvalidParameter;
    return EncodeJpeg(*image, *quality, out) ? Ok : GenericError;
  }
  return FileNotFound;  // no such encoder
}

// --- Decoders ---------------------------------------------------------------------------------

std::unique_ptr<GpImage> NewPicture(int width, int height, PixelFormat sourceFormat) {
  // Makes a packed top-down picture, or null when the size is refused. The zero fill is
  // transparent black, which DecodeGif relies on for pixels it never writes. scan0 points into
  // storage, so storage must not be resized afterwards. The size check also ensures that width * 4
  // fits an int.
  const auto bytes = CheckedPixelBytes(width, height);
  if (!bytes) return nullptr;
  auto image = std::make_unique<GpImage>();
  image->storage.assign(*bytes, 0);
  image->scan0 = image->storage.data();
  image->width = width;
  image->height = height;
  image->stride = width * 4;
  image->sourceFormat = sourceFormat;
  return image;
}

// Reads the header, allocates, then reads the pixels, so an oversized picture is refused before
// its pixels are decoded. Once the header is read, leaving early must release libpng's state with
// png_image_free.
std::unique_ptr<GpImage> DecodePng(const std::vector<std::uint8_t>& data) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) return nullptr;
  // Any alpha channel or transparency chunk is reported as a picture with alpha.
  const PixelFormat format = (png.format & PNG_FORMAT_FLAG_ALPHA) ? PixelFormat32bppARGB : PixelFormat24bppRGB;
  // The header's sizes are unsigned; one above INT32_MAX would turn negative in the cast. Clamped
  // to INT32_MAX, it is still far past the limit and NewPicture refuses it.
  auto image = NewPicture(static_cast<int>(std::min<png_uint_32>(png.width, INT32_MAX)),
                          static_cast<int>(std::min<png_uint_32>(png.height, INT32_MAX)), format);
  if (!image) {
    png_image_free(&png);
    return nullptr;
  }
  // The alpha flag had to be read before this line, which replaces the file's format with the
  // requested one. libpng then expands grey, palette and opaque pictures to four bytes a pixel.
  png.format = PNG_FORMAT_BGRA;
  if (!png_image_finish_read(&png, nullptr, image->scan0, image->stride, nullptr)) {
    png_image_free(&png);
    return nullptr;
  }
  // libpng delivers straight alpha here, while GpImage holds premultiplied pixels. Opaque pixels
  // would come out unchanged, so they are skipped.
  for (std::size_t i = 0; i < image->storage.size(); i += 4) {
    std::uint8_t* p = &image->storage[i];
    if (p[3] == 255) continue;
    p[0] = Premultiply(p[0], p[3]);
    p[1] = Premultiply(p[1], p[3]);
    p[2] = Premultiply(p[2], p[3]);
  }
  return image;
}

// The header supplies the size for the allocation, then the pixels are decoded straight into the
// new block. A bad header, a refused size or a decoding error leaves image null and still reaches
// tjDestroy.
std::unique_ptr<GpImage> DecodeJpeg(const std::vector<std::uint8_t>& data) {
  tjhandle decompressor = tjInitDecompress();
  if (decompressor == nullptr) return nullptr;
  std::unique_ptr<GpImage> image;
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(decompressor, data.data(), static_cast<unsigned long>(data.size()), &width, &height,
                          &subsampling, &colourspace) == 0) {
    image = NewPicture(width, height, PixelFormat24bppRGB);
    // TJPF_BGRA makes the library set each alpha byte to 255, so the pixels need no
    // premultiplying. A non-zero result drops the picture, so partly decoded rows are not
    // returned.
    if (image && tjDecompress2(decompressor, data.data(), static_cast<unsigned long>(data.size()), image->scan0,
                               width, image->stride, height, TJPF_BGRA, 0) != 0) {
      image.reset();
    }
  }
  tjDestroy(decompressor);
  return image;
}

// Read cursor that giflib carries in UserData. position never exceeds the data's size, which keeps
// the subtraction in ReadGif from wrapping.
struct GifSource {
  const std::vector<std::uint8_t>* data;
  std::size_t position;
};

// Copies at most what is left and returns that number. At the end of the data it returns fewer
// bytes than asked, which giflib takes as a read failure. A negative count becomes 0.
int ReadGif(GifFileType* gif, GifByteType* out, int count) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)),
                                              source->data->size() - source->position);
  std::memcpy(out, source->data->data() + source->position, n);
  source->position += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// Reads the first frame onto a transparent canvas of the logical screen's size.
std::unique_ptr<GpImage> DecodeGif(const std::vector<std::uint8_t>& data) {
  // Declared before gif so that it is destroyed after it: the handle keeps a pointer to this
  // cursor until it is closed.
  GifSource source{&data, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, ReadGif, &error));
  if (!gif) return nullptr;
  // Transparency is announced in an extension that precedes the frame, so it is remembered across
  // records; a later control block before the frame replaces it.
  int transparentIndex = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return nullptr;
    if (record == TERMINATE_RECORD_TYPE) return nullptr;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return nullptr;
      // block[0] is the length of the block and the data starts at block + 1, so a block with
      // fewer than 4 bytes is not parsed as a graphics control.
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        GraphicsControlBlock control{};
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparentIndex = control.TransparentColor;
      }
      // The remaining sub-blocks have to be consumed, or the next record type would be read from
      // the middle of this extension.
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return nullptr;
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return nullptr;
    const GifImageDesc& frame = gif->Image;
    // A frame's own palette takes precedence over the shared one; with neither, the indices have
    // no colours and the picture is refused.
    const ColorMapObject* palette = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (palette == nullptr || frame.Width <= 0 || frame.Height <= 0) return nullptr;
    // A missing screen size is replaced by the frame's far edge: Left 10 and Width 50 give a
    // canvas 60 wide.
    const int canvasWidth = gif->SWidth > 0 ? gif->SWidth : frame.Left + frame.Width;
    const int canvasHeight = gif->SHeight > 0 ? gif->SHeight : frame.Top + frame.Height;
    // A frame that doesn't cover the canvas leaves zero pixels showing, so the picture counts as
    // having alpha even without a transparent colour. A 50 by 100 frame on a 100 by 100 screen is
    // such a case.
    const bool covers = frame.Left == 0 && frame.Top == 0 && frame.Width >= canvasWidth && frame.Height >= canvasHeight;
    auto image = NewPicture(canvasWidth, canvasHeight,
                            transparentIndex != NO_TRANSPARENT_COLOR || !covers ? PixelFormat32bppARGB
                                                                                 : PixelFormat8bppIndexed);
    if (!image) return nullptr;
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    // Interlaced frames arrive in four passes over the rows.
    static constexpr int kStart[] = {0, 4, 2, 1};
    // For a frame 10 rows high the passes visit rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5,
    // 7 and 9: each row once.
    static constexpr int kStep[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = frame.Interlace ? kStart[pass] : 0;
      const int step = frame.Interlace ? kStep[pass] : 1;
      for (int row = start; row < frame.Height; row += step) {
        // Lines come in sequence from the compressed stream, so a row off the canvas must still be
        // read before it is skipped.
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return nullptr;
        const int y = frame.Top + row;
        if (y < 0 || y >= canvasHeight) continue;
        for (int column = 0; column < frame.Width; ++column) {
          const int x = frame.Left + column;
          const int index = line[static_cast<std::size_t>(column)];
          // Skipped pixels keep the zero fill. The ColorCount test keeps an index past a short
          // palette from reading beyond its colours.
          if (x < 0 || x >= canvasWidth || index == transparentIndex || index >= palette->ColorCount) continue;
          const GifColorType& colour = palette->Colors[index];
          std::uint8_t* p = image->Row(y) + x * 4;
          p[0] = colour.Blue;
          p[1] = colour.Green;
          p[2] = colour.Red;
          p[3] = 255;
        }
      }
    }
    return image;
  }
}

// Chooses the decoder by the leading bytes, not by a file name. An unknown signature gives
// UnknownImageFormat, while a known one whose decoding fails gives GenericError. *image is written
// only on success, and the caller then owns the object.
int Decode(const std::vector<std::uint8_t>& data, GpImage** image) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::unique_ptr<GpImage> decoded;
  const auto startsWith = [&](const std::uint8_t* magic, std::size_t n) {
    // The length is tested first, so data shorter than the signature is never read past its end.
    return data.size() >= n && std::equal(magic, magic + n, data.begin());
  };
  static constexpr std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
  static constexpr std::uint8_t kGif[] = {'G', 'I', 'F', '8'};
  if (startsWith(kPng, sizeof kPng)) {
    decoded = DecodePng(data);
  } else if (startsWith(kJpeg, sizeof kJpeg)) {
    decoded = DecodeJpeg(data);
  } else if (startsWith(kGif, sizeof kGif)) {
    decoded = DecodeGif(data);
  } else {
    return UnknownImageFormat;
  }
  if (!decoded) return GenericError;
  *image = decoded.release();
  return Ok;
}

// Returns the file's bytes, or nullopt when it can't be opened, is too large or reads short. Its
// shared lock in OpenRegularFile makes the open fail while another descriptor holds the file
// exclusively.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(std::string_view filename) {
  const HANDLE file = CreateFileW(filename, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::uint32_t high = 0;
  const std::uint32_t low = GetFileSize(file, &high);
  std::optional<std::vector<std::uint8_t>> bytes;
  if (high == 0 && low != INVALID_FILE_SIZE && low <= static_cast<std::uint32_t>(kMaxPixelBytes)) {
    std::vector<std::uint8_t> buffer(low);
    std::uint32_t read = 0;
    // An empty file succeeds with an empty vector, so loading it ends in UnknownImageFormat rather
    // than FileNotFound.
    if (low == 0 || (ReadFile(file, buffer.data(), low, &read) && read == low)) bytes = std::move(buffer);
  }
  CloseHandle(file);
  return bytes;
}

}  // namespace

// Tells the caller how large a block GdipGetImageEncoders needs. Both results are zeroed before
// the start-up check, so a refused call leaves no stale numbers.
int GdipGetImageEncodersSize(std::uint32_t* count, std::uint32_t* size) {
  if (count == nullptr || size == nullptr) return InvalidParameter;
  *count = 0;
  *size = 0;
  if (!BridgeRunning()) return GdiplusNotInitialized;
  std::size_t bytes = 0;
  for (const EncoderEntry& entry : kEncoders) {
    // The name counts twice because it is placed as both CodecName and FormatDescription. This sum
    // must match the place calls in GdipGetImageEncoders, or the strings there would overrun the
    // block.
    bytes += sizeof(ImageCodecInfo) + StringBytes(entry.name) * 2 + StringBytes(entry.extension) +
             StringBytes(u"Built-in") + StringBytes(entry.mimeType);
  }
  *count = static_cast<std::uint32_t>(std::size(kEncoders));
  *size = static_cast<std::uint32_t>(bytes);
  return Ok;
}

// Fills one caller-supplied block with the records followed by their strings. The count must match
// exactly, while size may be larger than needed. The records point into the block, so the strings
// live just as long as it does.
int GdipGetImageEncoders(std::uint32_t count, std::uint32_t size, ImageCodecInfo* encoders) {
  if (encoders == nullptr) return InvalidParameter;
  if (!BridgeRunning()) return GdiplusNotInitialized;
  std::uint32_t needCount = 0;
  std::uint32_t needSize = 0;
  GdipGetImageEncodersSize(&needCount, &needSize);
  if (count != needCount || size < needSize) return InsufficientBuffer;
  auto* strings = reinterpret_cast<char16_t*>(encoders + count);
  // Copies text with a terminator to the next free spot and returns its start; strings moves on
  // with each call.
  const auto place = [&strings](std::u16string_view text) {
    char16_t* start = strings;
    std::copy(text.begin(), text.end(), strings);
    strings += text.size();
    *strings++ = u'\0';
    return start;
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    const EncoderEntry& entry = kEncoders[i];
    ImageCodecInfo& info = encoders[i];
    info = {};
    info.Clsid = entry.clsid;
    info.FormatID = entry.clsid;
    info.CodecName = place(entry.name);
    info.DllName = place(u"Built-in");
    info.FormatDescription = place(entry.name);
    info.FilenameExtension = place(entry.extension);
    info.MimeType = place(entry.mimeType);
    info.Flags = 1;  // encoder
    info.Version = 1;
  }
  return Ok;
}

// The picture is encoded completely in memory first, so an encoding failure leaves the target file
// untouched.
int GdipSaveImageToFile(GpImage* image, std::string_view filename, const CLSID* encoder,
                        const EncoderParameters* parameters) try {
  if (!BridgeRunning()) return GdiplusNotInitialized;
  if (filename.empty()) return InvalidParameter;
  std::vector<std::uint8_t> bytes;
  if (const int status = Encode(image, encoder, parameters, bytes); status != Ok) return status;
  return SafeWriteFile(filename, bytes) ? Ok : Win32Error;
} catch (const std::exception&) {
  return OutOfMemory;
}

// Writes to the stream only once the encoding has succeeded, in a single call.
int GdipSaveImageToStream(GpImage* image, MemoryStream* stream, const CLSID* encoder,
                          const EncoderParameters* parameters) try {
  if (!BridgeRunning()) return GdiplusNotInitialized;
  if (stream == nullptr) return InvalidParameter;
  std::vector<std::uint8_t> bytes;
  if (const int status = Encode(image, encoder, parameters, bytes); status != Ok) return status;
  stream->Write(bytes.data(), bytes.size());
  return Ok;
} catch (const std::exception&) {
  return OutOfMemory;
}

// *image is cleared before anything can fail, so a failed load leaves null. Any failure to read
// the file is reported as FileNotFound, and exceptions such as a failed allocation become
// OutOfMemory.
int GdipLoadImageFromFile(std::string_view filename, GpImage** image) try {
  if (image == nullptr) return InvalidParameter;
  *image = nullptr;
  if (!BridgeRunning()) return GdiplusNotInitialized;
  const auto bytes = ReadWholeFile(filename);
  if (!bytes) return FileNotFound;
  return Decode(*bytes, image);
} catch (const std::exception&) {
  return OutOfMemory;
}

int GdipLoadImageFromStream(MemoryStream* stream, GpImage** image) try {
  if (image == nullptr || stream == nullptr) return InvalidParameter;
  *image = nullptr;
  if (!BridgeRunning()) return GdiplusNotInitialized;
  // Only the bytes from the current position to the end are decoded, so the signature must start
  // at that position.
  std::vector<std::uint8_t> bytes(stream->Size() - stream->Position());
  stream->Read(bytes.data(), bytes.size());
  return Decode(bytes, image);
} catch (const std::exception&) {
  return OutOfMemory;
}

}  // namespace velumor::platform
