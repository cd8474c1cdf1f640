// The graphics bridge's encoders (PNG through libpng, JPEG through libjpeg-turbo) and its
// loaders, which decode into pictures of their own (see gdiplus_decoders.h).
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
#include "platform/gdiplus/internal/gdiplus_decoders.h"
#include "platform/gdiplus/internal/gdiplus_objects.h"
#include "platform/gdi/internal/picture_source.h"
#include "platform/gdi/internal/premultiply.h"

namespace velumor::platform {
namespace {

// Encoder identities of this bridge.
constexpr CLSID kPngEncoder{0x6B1E0C41, 0x2F5D, 0x4A7C, {0x9E, 0x31, 0x50, 0x4E, 0x47, 0x45, 0x4E, 0x43}};
constexpr CLSID kJpegEncoder{0x6B1E0C42, 0x2F5D, 0x4A7C, {0x9E, 0x31, 0x4A, 0x50, 0x47, 0x45, 0x4E, 0x43}};
constexpr char kEncoderQuality[] = "{1D5BE4B5-FA4A-452D-9CDD-5DB35105E7EB}";

struct EncoderEntry {
  CLSID clsid;
  std::u16string_view name;
  std::u16string_view extension;
  std::u16string_view mimeType;
};
constexpr EncoderEntry kEncoders[] = {
    {kPngEncoder, u"Built-in PNG Codec", u"*.PNG", u"image/png"},
    {kJpegEncoder, u"Built-in JPEG Codec", u"*.JPG;*.JPEG;*.JPE;*.JFIF", u"image/jpeg"},
};

std::size_t StringBytes(std::u16string_view text) { return (text.size() + 1) * sizeof(char16_t); }

// The picture as top-down straight R, G, B, A rows.
std::vector<std::uint8_t> StraightRgbaRows(const GpImage& image) {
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

bool EncodePng(const GpImage& image, std::vector<std::uint8_t>& out) {
  const std::vector<std::uint8_t> rows = StraightRgbaRows(image);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, rows.data(), 0, nullptr)) return false;
  out.resize(size);
  const bool written = png_image_write_to_memory(&png, out.data(), &size, 0, rows.data(), 0, nullptr) != 0;
  png_image_free(&png);
  out.resize(written ? size : 0);
  return written;
}

bool EncodeJpeg(const GpImage& image, int quality, std::vector<std::uint8_t>& out) {
  // Colour bytes as stored are the picture over black, which is what a format without alpha keeps.
  std::vector<std::uint8_t> copy;
  const std::uint8_t* top = image.scan0;
  int pitch = image.stride;
  int flags = 0;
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
    top = image.Row(image.height - 1);  // rows run upwards in memory: hand them over bottom-up
    pitch = -pitch;
    flags = TJFLAG_BOTTOMUP;
  }
  tjhandle compressor = tjInitCompress();
  if (compressor == nullptr) return false;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const bool ok = tjCompress2(compressor, top, image.width, pitch, image.height, TJPF_BGRX, &jpeg, &size,
                              TJSAMP_420, quality, flags) == 0;
  if (ok) out.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(compressor);
  return ok;
}

std::optional<int> JpegQuality(const EncoderParameters* parameters) {
  if (parameters == nullptr) return 75;
  CLSID quality{};
  CLSIDFromString(kEncoderQuality, quality);
  for (std::uint32_t i = 0; i < parameters->Count; ++i) {
    const EncoderParameter& p = parameters->Parameter[i];
    if (!(p.Guid == quality)) continue;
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
  if (const int status = OpenPicture(source, decoder); status != Ok) return status;
  auto picture = NewPicture(decoder->Width(), decoder->Height(), decoder->Format());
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
    bytes += sizeof(ImageCodecInfo) + StringBytes(entry.name) * 2 + StringBytes(entry.extension) +
             StringBytes(u"Built-in") + StringBytes(entry.mimeType);
  }
  *count = static_cast<std::uint32_t>(std::size(kEncoders));
  *size = static_cast<std::uint32_t>(bytes);
  return Ok;
}

int GdipGetImageEncoders(std::uint32_t count, std::uint32_t size, ImageCodecInfo* encoders) {
  if (encoders == nullptr) return InvalidParameter;
  if (!BridgeRunning()) return GdiplusNotInitialized;
  std::uint32_t needCount = 0;
  std::uint32_t needSize = 0;
  GdipGetImageEncodersSize(&needCount, &needSize);
  if (count != needCount || size < needSize) return InsufficientBuffer;
  auto* strings = reinterpret_cast<char16_t*>(encoders + count);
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
  stream->Write(bytes.data(), bytes.size());
  return Ok;
} catch (const std::exception&) {
  return OutOfMemory;
}

int GdipLoadImageFromFile(std::string_view filename, GpImage** image) try {
  if (image == nullptr) return InvalidParameter;
  *image = nullptr;
  if (!BridgeRunning()) return GdiplusNotInitialized;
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
  PictureSource source(std::span(stream->Bytes()).subspan(stream->Position()));
  return LoadImage(source, image);
} catch (const std::exception&) {
  return OutOfMemory;
}

}  // namespace velumor::platform
