// The graphics bridge's encoders (PNG through libpng, JPEG through libjpeg-turbo) and its
// loaders, which decode into pictures of their own (see gdiplus_decoders.h).
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <exception>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <velumor/platform/files.h>
#include <velumor/platform/gdiplus_graphics.h>
#include <velumor/platform/safe_write.h>
#include "platform/gdiplus/internal/gdiplus_decoders.h"
#include "platform/gdiplus/internal/gdiplus_objects.h"
#include "platform/gdi/internal/picture_source.h"
#include "platform/gdi/internal/premultiply.h"

namespace velumor::platform {
namespace {

// Encoder identities of this bridge.
constexpr CLSID kPngEncoder{0x6B1E0C41, 0x2F5D, 0x4A7C, {0x9E, 0x31, 0x50, 0x4E, 0x47, 0x45, 0x4E, 0x43}};
constexpr CLSID kJpegEncoder{0x6B1E0C42, 0x2F5D, 0x4A7C, {0x9E, 0x31, 0x4A, 0x50, 0x47, 0x45, 0x4E, 0x43}};
// JpegQuality parses this text and compares it with the parameters' Guid.
constexpr char kEncoderQuality[] = "{1D5BE4B5-FA4A-452D-9CDD-5DB35105E7EB}";

struct EncoderEntry {
  CLSID clsid;
  std::u16string_view name;
  std::u16string_view extension;
  std::u16string_view mimeType;
};
// The two listing functions walk this table, but Encode tests the identities itself, so a new
// encoder has to be added in both places.
constexpr EncoderEntry kEncoders[] = {
    {kPngEncoder, u"Built-in PNG Codec", u"*.PNG", u"image/png"},
    {kJpegEncoder, u"Built-in JPEG Codec", u"*.JPG;*.JPEG;*.JPE;*.JFIF", u"image/jpeg"},
};

// Counts the terminating zero: the 9 characters of "image/png" take 20 bytes.
std::size_t StringBytes(std::u16string_view text) { return (text.size() + 1) * sizeof(char16_t); }

// Decides between RGB and RGBA output; the scan ends at the first alpha byte below 255.
bool Opaque(const GpImage& image) {
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.Row(y);
    for (int x = 0; x < image.width; ++x) {
      if (row[x * 4 + 3] != 255) return false;
    }
  }
  return true;
}

// Unpremultiply for every colour and alpha byte, looked up a row at a time.
const std::array<std::array<std::uint8_t, 256>, 256>& StraightTable() {
  // Built once, on first use, and on the heap because 65536 bytes are a lot for a stack frame.
  static const auto table = [] {
    auto t = std::make_unique<std::array<std::array<std::uint8_t, 256>, 256>>();
    for (std::uint32_t a = 0; a < 256; ++a) {
      for (std::uint32_t c = 0; c < 256; ++c) (*t)[a][c] = Unpremultiply(c, a);
    }
    return t;
  }();
  return *table;
}

// Picture row y as straight R, G, B (and A when channels is 4).
void StraightRow(const GpImage& image, int y, int channels, std::uint8_t* out) {
  // The table is indexed by alpha, then colour, so one column serves all three colours of a pixel.
  // Pixels are stored B, G, R, A, hence the reversed order below.
  const auto& straight = StraightTable();
  for (int x = 0; x < image.width; ++x, out += channels) {
    const std::uint8_t* p = image.Pixel(x, y);
    const auto& column = straight[p[3]];
    out[0] = column[p[2]];
    out[1] = column[p[1]];
    out[2] = column[p[0]];
    if (channels == 4) out[3] = p[3];
  }
}

// libpng calls this with each piece of output; the io pointer is the vector registered in
// WritePngRows.
void AppendToBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// libpng does not allow an error handler to return. EncodePng installs this for warnings too, so a
// mere warning also ends the encode.
[[noreturn]] void PngWriteFailed(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// libpng at its default level and filters, fed a row at a time; RGB when every pixel is opaque,
// which reads back as the very same block. No C++ object lives between setjmp and its jump.
bool WritePngRows(png_structp png, png_infop info, const GpImage& image, int channels, std::uint8_t* row,
                  std::vector<std::uint8_t>& out) {
  // A libpng failure further down lands here a second time with a nonzero value, so this must be
  // armed before the first call that can fail.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &out, AppendToBytes, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Has to precede png_write_info, which writes out the header chunks set so far.
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    StraightRow(image, y, channels, row);
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

bool EncodePng(const GpImage& image, std::vector<std::uint8_t>& out) {
  const int channels = Opaque(image) ? 3 : 4;
  // Allocated here rather than in WritePngRows, so that a jump there skips no destructor.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(channels));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngWriteFailed, PngWriteFailed);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // A null info is caught before use, and the destroy call below copes with it, so both outcomes
  // share one cleanup.
  const bool written = info != nullptr && WritePngRows(png, info, image, channels, row.data(), out);
  png_destroy_write_struct(&png, &info);
  // A failure midway leaves part of a file in out, which callers must not see.
  if (!written) out.clear();
  return written;
}

// Hands the stored pixels to the compressor directly where their layout allows it, and makes a
// copy only for a mirrored picture.
bool EncodeJpeg(const GpImage& image, int quality, std::vector<std::uint8_t>& out) {
  // Colour bytes as stored are the picture over black, which is what a format without alpha keeps.
  std::vector<std::uint8_t> copy;
  const std::uint8_t* top = image.scan0;
  int pitch = image.stride;
  int flags = 0;
  // The compressor reads a row only from left to right, so a mirrored picture is first laid out in
  // plain order through Pixel.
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
    // With 3 rows and a stride of -400, top becomes row 2, the lowest address, and the pitch 400.
    // The flag then makes the compressor start at the far end, which is row 0.
    top = image.Row(image.height - 1);  // rows run upwards in memory: hand them over bottom-up
    pitch = -pitch;
    flags = TJFLAG_BOTTOMUP;
  }
  tjhandle compressor = tjInitCompress();
  if (compressor == nullptr) return false;
  // A null buffer of size 0 makes the compressor allocate one itself, which is why it is released
  // with tjFree.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const bool ok = tjCompress2(compressor, top, image.width, pitch, image.height, TJPF_BGRX, &jpeg, &size,
                              TJSAMP_420, quality, flags) == 0;
  if (ok) out.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(compressor);
  return ok;
}

// Gives 75 when no quality is asked for, and nothing when one is given but malformed, which Encode
// reports as InvalidParameter.
std::optional<int> JpegQuality(const EncoderParameters* parameters) {
  if (parameters == nullptr) return 75;
  CLSID quality{};
  CLSIDFromString(kEncoderQuality, quality);
  for (std::uint32_t i = 0; i < parameters->Count; ++i) {
    const EncoderParameter& p = parameters->Parameter[i];
    // Other parameters are skipped without complaint; the first one with the quality Guid decides.
    if (!(p.Guid == quality)) continue;
    // Type and count are checked before Value is read, because Value is untyped and is taken as a
    // single 32-bit integer.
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

// On any status but Ok, out holds no encoded data. Parameters matter to JPEG alone; for PNG they
// are ignored.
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

// A zero-filled picture; the decoders have held its size to the limit.
std::unique_ptr<GpImage> NewPicture(int width, int height, PixelFormat sourceFormat) {
  auto image = std::make_unique<GpImage>();
  image->storage.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  // scan0 points into the picture's own storage, so storage must not be resized afterwards. The
  // positive stride means rows run from the top down.
  image->scan0 = image->storage.data();
  image->width = width;
  image->height = height;
  image->stride = width * 4;
  image->sourceFormat = sourceFormat;
  return image;
}

// Decodes the whole source into a picture of its own.
int LoadImage(PictureSource& source, GpImage** image) {
  std::unique_ptr<PictureDecoder> decoder;
  // Opening reads enough to know the size, so an unknown or oversized picture is turned away
  // before any pixel memory is allocated.
  if (const int status = OpenPicture(source, decoder); status != Ok) return status;
  auto picture = NewPicture(decoder->Width(), decoder->Height(), decoder->Format());
  // The picture stays owned here until decoding succeeds; on failure it is freed and *image is not
  // set.
  if (!decoder->DecodeInto(picture->scan0, picture->stride)) return GenericError;
  *image = picture.release();
  return Ok;
}

}  // namespace

int GdipGetImageEncodersSize(std::uint32_t* count, std::uint32_t* size) {
  if (count == nullptr || size == nullptr) return InvalidParameter;
  *count = 0;
  *size = 0;
  if (!BridgeRunning()) return GdiplusNotInitialized;
  std::size_t bytes = 0;
  for (const EncoderEntry& entry : kEncoders) {
    // Must match what GdipGetImageEncoders places: the name goes in twice, as codec name and as
    // description. For PNG the strings take 38 * 2 + 12 + 18 + 20 = 126 bytes.
    bytes += sizeof(ImageCodecInfo) + StringBytes(entry.name) * 2 + StringBytes(entry.extension) +
             StringBytes(u"Built-in") + StringBytes(entry.mimeType);
  }
  *count = static_cast<std::uint32_t>(std::size(kEncoders));
  *size = static_cast<std::uint32_t>(bytes);
  return Ok;
}

// Fills one caller-owned block: the array of records first, then the strings they point to. The
// pointers lead into that block, so it has to outlive them.
int GdipGetImageEncoders(std::uint32_t count, std::uint32_t size, ImageCodecInfo* encoders) {
  if (encoders == nullptr) return InvalidParameter;
  if (!BridgeRunning()) return GdiplusNotInitialized;
  std::uint32_t needCount = 0;
  std::uint32_t needSize = 0;
  GdipGetImageEncodersSize(&needCount, &needSize);
  // The count must match exactly, while a larger size is accepted.
  if (count != needCount || size < needSize) return InsufficientBuffer;
  auto* strings = reinterpret_cast<char16_t*>(encoders + count);
  // Copies a text with its terminator, moves the shared position past it and returns where it
  // began.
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

// The picture is encoded completely in memory before the file is touched, so a failed encode
// leaves an existing file alone. Exceptions do not leave the function; they become OutOfMemory.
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

int GdipSaveImageToStream(GpImage* image, MemoryStream* stream, const CLSID* encoder,
                          const EncoderParameters* parameters) try {
  if (!BridgeRunning()) return GdiplusNotInitialized;
  if (stream == nullptr) return InvalidParameter;
  std::vector<std::uint8_t> bytes;
  if (const int status = Encode(image, encoder, parameters, bytes); status != Ok) return status;
  // Reached only with a complete encoding, so a failed encode adds nothing to the stream.
  stream->Write(bytes.data(), bytes.size());
  return Ok;
} catch (const std::exception&) {
  return OutOfMemory;
}

// Once the pointer itself is accepted, *image is null on every failure, so callers can test it as
// well as the status. On Ok the caller owns the picture.
int GdipLoadImageFromFile(std::string_view filename, GpImage** image) try {
  if (image == nullptr) return InvalidParameter;
  *image = nullptr;
  if (!BridgeRunning()) return GdiplusNotInitialized;
  // The decoder keeps using the source while it decodes, so the source lives here, outside
  // LoadImage, and is destroyed after the decoder.
  PictureSource source(filename);
  if (!source.Opened()) return FileNotFound;
  return LoadImage(source, image);
} catch (const std::exception&) {
  return OutOfMemory;
}

int GdipLoadImageFromStream(MemoryStream* stream, GpImage** image) try {
  if (image == nullptr || stream == nullptr) return InvalidParameter;
  *image = nullptr;
  if (!BridgeRunning()) return GdiplusNotInitialized;
  // Decoding starts at the stream's current position: at position 10 the signature is looked for
  // from byte 10 on. The span only views the stream's bytes, so they must stay in place until
  // LoadImage returns.
  PictureSource source(std::span(stream->Bytes()).subspan(stream->Position()));
  return LoadImage(source, image);
} catch (const std::exception&) {
  return OutOfMemory;
}

}  // namespace velumor::platform
