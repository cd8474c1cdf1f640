/*
 * Saves an image object's pixels as PNG or JPEG, draws them onto a device context, and loads a
 * picture into such an object, mostly through the flat GDI+ calls. Each of these operations uses
 * the caller's GDI+ token, or starts one when given 0 and shuts it down again on return. Saving
 * and drawing wrap the image's own bottom-up block as a bitmap and flip that view; loading needs
 * no flip because it decodes the rows in reverse. The guards are declared in the order token,
 * image, graphics, attributes, so destruction releases them in reverse while GDI+ is still
 * running.
 */
#include <velumor/bridge/cGDIPlus.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <span>

#include <velumor/decoders/modParsers.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/image/grayscale.h>
#include <velumor/platform/library.h>
#include "platform/gdiplus/internal/gdiplus_decoders.h"
#include "platform/gdi/internal/picture_source.h"

namespace velumor {

using namespace platform;

namespace {

constexpr char kEncoderQualityGuid[] = "{1D5BE4B5-FA4A-452D-9CDD-5DB35105E7EB}";
constexpr std::int32_t kJpegQuality = 90;

// Shuts a token started by the operation down on every way out.
struct OwnedToken {
  // Stays 0 when the caller supplied the token, and the destructor then leaves GDI+ running.
  std::uint32_t token = 0;
  ~OwnedToken() {
    if (token != 0) cGDIPlus().ManageToken(token, true);
  }
};

// Must be declared after the OwnedToken, so that the bitmap is disposed of before GDI+ shuts down.
struct ImageGuard {
  GpImage* image = nullptr;
  ~ImageGuard() {
    if (image) GdipDisposeImage(image);
  }
};

// Released before the image and the token they were made under, whatever path leaves the call.
struct GraphicsGuard {
  GpGraphics* graphics = nullptr;
  ~GraphicsGuard() {
    if (graphics) GdipDeleteGraphics(graphics);
  }
};

struct AttributesGuard {
  GpImageAttributes* attributes = nullptr;
  ~AttributesGuard() {
    if (attributes) GdipDisposeImageAttributes(attributes);
  }
};

// Compares ASCII only: a wide character above 0x7F never matches. The wide text must be non-null
// and end in a zero.
bool SameTextIgnoringCase(const char16_t* wide, std::string_view text) {
  std::size_t i = 0;
  for (; wide[i] != u'\0'; ++i) {
    // The length test comes first so that text is not read past its end. The casts matter because
    // tolower is undefined for negative char values.
    if (i >= text.size() || wide[i] > 0x7F ||
        std::tolower(static_cast<unsigned char>(wide[i])) != std::tolower(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  // Rejects a wide string that is only a prefix: "image/p" stops at 7, while "image/png" has 9
  // characters.
  return i == text.size();
}

// The image object's bottom-up block, wrapped without copying (the view starts upside down).
GpBitmap* WrapImage(c32bppDIB& cHost) {
  // The bitmap borrows cHost's pixels, so the block must be neither freed nor reallocated until
  // the bitmap is disposed of. The caller owns the result.
  GpBitmap* bitmap = nullptr;
  if (GdipCreateBitmapFromScan0(cHost.Width(), cHost.Height(), cHost.scanWidth(), PixelFormat32bppPARGB,
                                cHost.BitsPointer(), &bitmap) != Ok) {
    return nullptr;
  }
  return bitmap;
}

}  // namespace

// A caller's token leaves ownedToken at 0, which tells OwnedToken to do nothing. Otherwise the
// library is probed before startup, so a missing GDI+ is an ordinary failure.
bool cGDIPlus::ObtainToken(std::uint32_t GlobalToken, std::uint32_t& ownedToken) {
  ownedToken = 0;
  if (GlobalToken != 0) return true;
  if (!LibraryExports("gdiplus.dll", "GdiplusStartup")) return false;
  return ManageToken(ownedToken, false);
}

// Returns the encoder's index in the list, or -1 with Clsid left unchanged.
std::int32_t cGDIPlus::GetEncoderClsid(std::string_view MimeType, CLSID& Clsid) try {
  std::uint32_t count = 0;
  std::uint32_t size = 0;
  if (GdipGetImageEncodersSize(&count, &size) != Ok || size == 0) return -1;
  // The size in bytes exceeds count entries, because the strings that the entries point to follow
  // them in the same buffer. The buffer must therefore outlive the loop.
  std::vector<std::uint8_t> buffer(size);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  if (GdipGetImageEncoders(count, size, codecs) != Ok) return -1;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (codecs[i].MimeType != nullptr && SameTextIgnoringCase(codecs[i].MimeType, MimeType)) {
      Clsid = codecs[i].Clsid;
      return static_cast<std::int32_t>(i);
    }
  }
  return -1;
} catch (const std::exception&) {
  return -1;
}

std::unique_ptr<MemoryStream> cGDIPlus::StreamFromArray(const std::vector<std::uint8_t>& inStream,
                                                        std::int32_t StartIndex) try {
  // An undimensioned array gives an empty stream whatever StartIndex is, and SaveTo relies on this
  // to get a stream to write into. Null is kept for a bad index or an exception.
  if (!IsArrayDimensioned(inStream)) return std::make_unique<MemoryStream>();
  if (StartIndex < 0 || static_cast<std::size_t>(StartIndex) >= inStream.size()) return nullptr;
  // Copies the tail, so 10 bytes with StartIndex 4 give a stream of 6.
  return std::make_unique<MemoryStream>(std::vector<std::uint8_t>(inStream.begin() + StartIndex, inStream.end()));
} catch (const std::exception&) {
  return nullptr;
}

bool cGDIPlus::ArrayFromStream(const MemoryStream* stream, std::vector<std::uint8_t>& outStream) try {
  // An empty stream counts as failure, and outStream keeps what it held.
  if (stream == nullptr || stream->Size() == 0) return false;
  outStream = stream->Bytes();
  return true;
} catch (const std::exception&) {
  return false;
}

bool cGDIPlus::SaveToPNG(std::string_view Filename, std::vector<std::uint8_t>& outStream, c32bppDIB& cHost,
                         std::uint32_t GlobalToken) {
  return SaveTo(Format::Png, Filename, outStream, cHost, GlobalToken);
}

bool cGDIPlus::SaveToJPG(std::string_view Filename, std::vector<std::uint8_t>& outStream, c32bppDIB& cHost,
                         std::uint32_t GlobalToken) {
  errno = 0;  // what a failed write leaves here says why
  const bool saved = SaveTo(Format::Jpeg, Filename, outStream, cHost, GlobalToken);
  // Taken straight after the save, before the calls below can overwrite errno.
  const int error = errno;
  if (saved) {
    cHost.lastFailure_ = {};
  } else if (cHost.Handle() == 0) {
    cHost.lastFailure_ = {ImageFailure::NoImage, "no image to save"};
  } else if (!platform::GraphicsBridgeInstalled()) {
    cHost.lastFailure_ = {ImageFailure::NoEncoder, "no JPEG encoder (the graphics bridge is off)"};
  } else if (Filename.empty()) {
    cHost.lastFailure_ = {ImageFailure::WriteFailed, "the graphics bridge could not encode it"};
  } else {
    cHost.lastFailure_ = DescribeWriteFailure(Filename, error);
  }
  return saved;
}

bool cGDIPlus::SaveTo(Format format, std::string_view Filename, std::vector<std::uint8_t>& outStream,
                      c32bppDIB& cHost, std::uint32_t GlobalToken) try {
  if (cHost.Handle() == 0) return false;
  OwnedToken owned;
  if (!ObtainToken(GlobalToken, owned.token)) return false;
  ImageGuard bitmap{WrapImage(cHost)};
  if (bitmap.image == nullptr) return false;
  CLSID encoder{};
  if (GetEncoderClsid(format == Format::Png ? "image/png" : "image/jpeg", encoder) == -1) return false;
  // Puts the top row first; without this the picture would be saved upside down.
  GdipImageRotateFlip(bitmap.image, RotateNoneFlipY);

  std::int32_t quality = kJpegQuality;
  EncoderParameters parameters{};
  parameters.Count = 1;
  CLSIDFromString(kEncoderQualityGuid, parameters.Parameter[0].Guid);
  parameters.Parameter[0].NumberOfValues = 1;
  parameters.Parameter[0].Type = EncoderParameterValueTypeLong;
  // Holds only the address of quality, which must stay in scope until the save call returns.
  parameters.Parameter[0].Value = &quality;
  const EncoderParameters* block = format == Format::Jpeg ? &parameters : nullptr;

  // A file name takes precedence, and outStream is then left untouched.
  if (!Filename.empty()) return GdipSaveImageToFile(bitmap.image, Filename, &encoder, block) == Ok;
  // From here on a failed encode leaves outStream empty rather than holding old bytes.
  outStream.clear();
  auto stream = StreamFromArray(outStream, 0);
  if (!stream || GdipSaveImageToStream(bitmap.image, stream.get(), &encoder, block) != Ok) return false;
  return ArrayFromStream(stream.get(), outStream);
} catch (const std::exception&) {
  return false;
}

bool cGDIPlus::RenderGDIplus(c32bppDIB& cHost, HDC hdc, float Angle, std::int32_t Opacity, std::int32_t destX,
                             std::int32_t destY, std::int32_t destWidth, std::int32_t destHeight, std::int32_t SrcX,
                             std::int32_t SrcY, std::int32_t srcWidth, std::int32_t srcHeight, bool HighQuality,
                             std::int32_t GrayScaleFormula, std::uint32_t GlobalToken) try {
  // Fully transparent drawing changes nothing, so it succeeds without starting GDI+.
  if (Opacity == 0) return true;
  OwnedToken owned;
  if (GlobalToken == 0 && !ManageToken(owned.token, false)) return false;
  ImageGuard bitmap{WrapImage(cHost)};
  if (bitmap.image == nullptr) return false;
  GraphicsGuard canvas;
  if (GdipCreateFromHDC(hdc, &canvas.graphics) != Ok || canvas.graphics == nullptr) return false;
  GpGraphics* const graphics = canvas.graphics;
  GdipSetInterpolationMode(graphics, HighQuality ? InterpolationModeHighQualityBicubic
                                                 : InterpolationModeNearestNeighbor);

  // The wrapped block is upside down; a negative height shows it as stored (mirrored), and a
  // negative width adds a left-right mirror. The most negative size has no mirror image.
  constexpr std::int32_t kMinLong = std::numeric_limits<std::int32_t>::min();
  if (destWidth == kMinLong || destHeight == kMinLong) return false;
  int signX = 1;
  int signY = 1;
  int flip = RotateNoneFlipY;
  if (destHeight < 0) {
    destHeight = -destHeight;
    signY = -1;
    flip = RotateNoneFlipNone;
  }
  if (destWidth < 0) {
    destWidth = -destWidth;
    signX = -1;
    // Toggles the left-right mirror in the RotateFlipType value: 6 (flip Y) becomes 2 (both axes),
    // and 0 (none) becomes 4 (flip X).
    flip ^= 4;
  }
  GdipImageRotateFlip(bitmap.image, static_cast<RotateFlipType>(flip));

  AttributesGuard adjustments;
  // A reference to the guard's own field, so whatever is created or cleared below is what the
  // guard releases.
  GpImageAttributes*& attributes = adjustments.attributes;
  ColorMatrix matrix{};
  if (GrayScaleFormula != -1 && GdipCreateImageAttributes(&attributes) == Ok) {
    float wR, wG, wB;
    GrayScaleWeights(GrayScaleFormula, wR, wG, wB);
    // Rows are input channels and columns are outputs, so equal columns give equal R, G and B.
    // With weights 0.3, 0.59 and 0.11, the pixel (100, 200, 50) becomes 30 + 118 + 5.5 = 153.5 in
    // all three.
    for (int column = 0; column < 3; ++column) {
      matrix.m[0][column] = wR;
      matrix.m[1][column] = wG;
      matrix.m[2][column] = wB;
    }
    matrix.m[3][3] = 1.0f;
    matrix.m[4][4] = 1.0f;
    if (GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeBitmap, true, &matrix, &matrix,
                                          ColorMatrixFlagsDefault) != Ok) {
      GdipDisposeImageAttributes(attributes);
      // Cleared so that the guard does not dispose of it twice; the drawing then goes on in
      // colour.
      attributes = nullptr;
    }
  }

  bool drawn = false;
  // Captures by reference, so it uses the attributes as they stand when it is called, including
  // those created below.
  const auto draw = [&] {
    return GdipDrawImageRectRectI(graphics, bitmap.image, destX, destY, destWidth, destHeight, SrcX, SrcY, srcWidth,
                                  srcHeight, UnitPixel, attributes, nullptr, nullptr) == Ok;
  };
  if (Angle == 0 && Opacity == 100) {
    drawn = draw();
  } else {
    bool ready = true;
    if (attributes == nullptr) {
      ready = GdipCreateImageAttributes(&attributes) == Ok;
      // Starts from the identity, dropping any grey weights that could not be applied. When
      // attributes already exist, the grey matrix is kept and only its alpha entry changes.
      matrix = {};
      matrix.m[0][0] = matrix.m[1][1] = matrix.m[2][2] = matrix.m[4][4] = 1.0f;
    }
    matrix.m[3][3] = static_cast<float>(Opacity) / 100.0f;
    ready = ready && GdipSetImageAttributesColorMatrix(attributes, ColorAdjustTypeBitmap, true, &matrix, &matrix,
                                                       ColorMatrixFlagsDefault) == Ok;
    if (ready && Angle == 0) {
      drawn = draw();
    } else if (ready) {
      // The rectangle is drawn centred on the origin with negative sizes, which is half a turn,
      // and the extra 180 degrees cancels that. The translation is appended so that it acts after
      // the rotation. For 40 x 20 at (100, 50), the draw starts at (20, 10) with size (-40, -20),
      // and the origin moves to (120, 60).
      if (GdipRotateWorldTransform(graphics, Angle + 180.0f, MatrixOrderPrepend) == Ok) {
        // The centre of a rectangle near the end of the coordinate range lies beyond it.
        const std::int64_t centreX = std::int64_t{destX} + (destWidth / 2) * signX;
        const std::int64_t centreY = std::int64_t{destY} + (destHeight / 2) * signY;
        GdipTranslateWorldTransform(graphics, static_cast<float>(centreX), static_cast<float>(centreY),
                                    MatrixOrderAppend);
      }
      drawn = GdipDrawImageRectRectI(graphics, bitmap.image, destWidth / 2, destHeight / 2, -destWidth, -destHeight,
                                     SrcX, SrcY, srcWidth, srcHeight, UnitPixel, attributes, nullptr, nullptr) == Ok;
    }
  }
  return drawn;
} catch (const std::exception&) {
  return false;
}

// Decodes straight into cHost's bottom-up block: picture row 0 is the last row in memory.
bool cGDIPlus::LoadPictureGDIplus(std::string_view Filename, const std::vector<std::uint8_t>& inStream,
                                  c32bppDIB& cHost, std::uint32_t GlobalToken) try {
  OwnedToken owned;
  if (!ObtainToken(GlobalToken, owned.token)) return false;
  std::optional<PictureSource> source;
  if (!Filename.empty()) {
    source.emplace(Filename);
  } else {
    source.emplace(std::span(inStream));
  }
  std::unique_ptr<PictureDecoder> decoder;
  if (!source->Opened() || OpenPicture(*source, decoder) != Ok) return false;
  // Failures before this call leave through a plain return, without DestroyDIB.
  if (!cHost.InitializeDIB(decoder->Width(), decoder->Height())) return false;
  const std::ptrdiff_t stride = cHost.scanWidth();
  bool decoded = false;
  try {
    // Starts at the last row in memory and steps backwards: with 3 rows of 16 bytes, the rows go
    // to offsets 32, 16 and 0.
    decoded = decoder->DecodeInto(cHost.BitsPointer() + (cHost.Height() - 1) * stride, -stride);
  } catch (const std::exception&) {
  }
  if (!decoded) {
    cHost.DestroyDIB();
    return false;
  }
  cHost.Alpha(decoder->Format() == PixelFormat32bppARGB);
  cHost.ImageType(fmtPNG);
  return true;
} catch (const std::exception&) {
  return false;
}

}  // namespace velumor
