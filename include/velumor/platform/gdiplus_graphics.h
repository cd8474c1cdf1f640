#pragma once
// The built-in graphics bridge's drawing and imaging services: bitmaps that wrap a pixel block
// without copying, graphics objects on a DC, interpolation modes, a 5 x 5 colour matrix, a world
// transform, and PNG / JPEG encoders and decoders. Every call needs a running bridge (see
// gdiplus_startup.h) and answers with a status (Ok = 0).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <velumor/platform/gdiplus_startup.h>
#include <velumor/platform/memory_stream.h>
#include <velumor/platform/types.h>

namespace velumor::platform {

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
  friend bool operator==(const GUID&, const GUID&) = default;
};
using CLSID = GUID;

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; false (and clsid zeroed) when malformed.
bool CLSIDFromString(std::string_view text, CLSID& clsid);

// Opaque bridge objects.
struct GpImage;
using GpBitmap = GpImage;
struct GpGraphics;
struct GpImageAttributes;

using PixelFormat = std::int32_t;
inline constexpr PixelFormat PixelFormat8bppIndexed = 0x30803;
inline constexpr PixelFormat PixelFormat24bppRGB = 0x21808;
inline constexpr PixelFormat PixelFormat32bppRGB = 0x22009;
inline constexpr PixelFormat PixelFormat32bppARGB = 0x26200A;
inline constexpr PixelFormat PixelFormat32bppPARGB = 0xE200B;

enum RotateFlipType : int {
  RotateNoneFlipNone = 0,
  Rotate180FlipNone = 2,
  RotateNoneFlipX = 4,
  RotateNoneFlipY = 6,
};

enum InterpolationMode : int {
  InterpolationModeBilinear = 3,
  InterpolationModeNearestNeighbor = 5,
  InterpolationModeHighQualityBicubic = 7,
};

enum MatrixOrder : int { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };
inline constexpr int UnitPixel = 2;
inline constexpr int ColorAdjustTypeBitmap = 1;
inline constexpr int ColorMatrixFlagsDefault = 0;
inline constexpr std::int32_t EncoderParameterValueTypeLong = 4;

// Row-major; output channel j = sum over i of input channel i * m[i][j], channels R, G, B, A, 1.
struct ColorMatrix {
  float m[5][5];
};

struct RectF {
  float X, Y, Width, Height;
};

struct EncoderParameter {
  GUID Guid;
  std::uint32_t NumberOfValues;
  std::uint32_t Type;
  void* Value;
};
struct EncoderParameters {
  std::uint32_t Count;
  EncoderParameter Parameter[1];
};

// One record per encoder; the strings live in the same buffer, after the records.
struct ImageCodecInfo {
  CLSID Clsid;
  GUID FormatID;
  const char16_t* CodecName;
  const char16_t* DllName;
  const char16_t* FormatDescription;
  const char16_t* FilenameExtension;
  const char16_t* MimeType;
  std::uint32_t Flags;
  std::uint32_t Version;
  std::uint32_t SigCount;
  std::uint32_t SigSize;
  const std::uint8_t* SigPattern;
  const std::uint8_t* SigMask;
};

// Wraps a 32-bpp block (stride may be negative) without copying. Only PixelFormat32bppPARGB.
int GdipCreateBitmapFromScan0(int width, int height, int stride, PixelFormat format, std::uint8_t* scan0,
                              GpBitmap** bitmap);
// Flips change only how the bridge looks at the pixels, never the pixels themselves.
int GdipImageRotateFlip(GpImage* image, RotateFlipType type);
int GdipDisposeImage(GpImage* image);
int GdipGetImageBounds(GpImage* image, RectF* bounds, int* unit);
// The pixel format of the source the image was decoded from (or wrapped with).
int GdipGetImagePixelFormat(GpImage* image, PixelFormat* format);

// Fails for a DC that has no 24- or 32-bpp pixels behind it.
int GdipCreateFromHDC(HDC hdc, GpGraphics** graphics);
int GdipDeleteGraphics(GpGraphics* graphics);
int GdipSetInterpolationMode(GpGraphics* graphics, InterpolationMode mode);
int GdipRotateWorldTransform(GpGraphics* graphics, float angle, MatrixOrder order);
int GdipTranslateWorldTransform(GpGraphics* graphics, float dx, float dy, MatrixOrder order);
// Draws the source rectangle into the destination rectangle (source-over, premultiplied), through
// the world transform; negative destination sizes mirror.
int GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, int destX, int destY, int destWidth,
                           int destHeight, int srcX, int srcY, int srcWidth, int srcHeight, int srcUnit,
                           const GpImageAttributes* attributes, void* callback, void* callbackData);

int GdipCreateImageAttributes(GpImageAttributes** attributes);
int GdipDisposeImageAttributes(GpImageAttributes* attributes);
int GdipSetImageAttributesColorMatrix(GpImageAttributes* attributes, int type, bool enable,
                                      const ColorMatrix* colorMatrix, const ColorMatrix* grayMatrix, int flags);

int GdipGetImageEncodersSize(std::uint32_t* count, std::uint32_t* size);
int GdipGetImageEncoders(std::uint32_t count, std::uint32_t size, ImageCodecInfo* encoders);
// PNG takes no parameters; JPEG reads the quality (0..100) from an EncoderQuality parameter and
// uses 75 without one. The file name is UTF-8.
int GdipSaveImageToFile(GpImage* image, std::string_view filename, const CLSID* encoder,
                        const EncoderParameters* parameters);
int GdipSaveImageToStream(GpImage* image, MemoryStream* stream, const CLSID* encoder,
                          const EncoderParameters* parameters);
// Decodes PNG, JPEG and GIF (its first frame) into premultiplied BGRA.
int GdipLoadImageFromFile(std::string_view filename, GpImage** image);
int GdipLoadImageFromStream(MemoryStream* stream, GpImage** image);

// Bridge objects (images, graphics, attributes) not yet disposed of.
std::size_t LiveGdiplusObjectCount();

}  // namespace velumor::platform
