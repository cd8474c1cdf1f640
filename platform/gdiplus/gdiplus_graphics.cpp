// The graphics bridge's bitmaps, graphics objects and drawing, on pixman.
#include <exception>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <optional>

#include <velumor/platform/gdiplus_graphics.h>
#include "platform/gdiplus/internal/cubic_resample.h"
#include "platform/gdi/internal/gdi_objects.h"
#include "platform/gdiplus/internal/gdiplus_objects.h"
#include "platform/system/internal/hex_digit.h"
#include "platform/gdi/internal/pixman_surface.h"

namespace velumor::platform {

// The counter is a function-local static, so it is built on first use and can be reached during
// the start-up of other source files. Every caller gets a reference to the same atomic.
std::atomic<std::size_t>& GdiplusObjectCounter() {
  static std::atomic<std::size_t> counter{0};
  return counter;
}

std::size_t LiveGdiplusObjectCount() { return GdiplusObjectCounter().load(); }

namespace {

// Applies a colour matrix to premultiplied pixels: each pixel is taken to straight colour,
// transformed, clamped and premultiplied again.
void ApplyColorMatrix(std::uint8_t* pixels, std::size_t count, const ColorMatrix& matrix) {
  for (std::size_t i = 0; i < count; ++i, pixels += 4) {
    // Bytes lie in memory as blue, green, red, alpha, while the matrix works on red, green, blue,
    // alpha and a constant 1. That is why indices 0 and 2 swap on the way in and again on the way
    // out.
    const float alpha = pixels[3] / 255.0f;
    float in[5] = {0, 0, 0, alpha, 1};
    // Alpha 0 would divide by zero, so such a pixel enters as transparent black. It can still
    // become visible, because row 4 of the matrix is added to every pixel through the constant 1.
    if (pixels[3] != 0) {
      // Dividing by alpha undoes the premultiplication. A red byte of 64 with alpha 128 gives
      // 0.251 / 0.502 = 0.5, the straight colour.
      in[0] = pixels[2] / 255.0f / alpha;
      in[1] = pixels[1] / 255.0f / alpha;
      in[2] = pixels[0] / 255.0f / alpha;
    }
    float out[4];
    for (int j = 0; j < 4; ++j) {
      float sum = 0;
      // The pixel is a row vector multiplied from the left, so m[k][j] is the share of input
      // channel k in output channel j.
      for (int k = 0; k < 5; ++k) sum += in[k] * matrix.m[k][j];
      out[j] = std::clamp(sum, 0.0f, 1.0f);
    }
    const auto byte = [](float v) { return static_cast<std::uint8_t>(std::nearbyint(v * 255.0f)); };
    // Both factors are already clamped to 0..1, so no colour byte can exceed the new alpha, as
    // premultiplied pixels require.
    pixels[0] = byte(out[2] * out[3]);
    pixels[1] = byte(out[1] * out[3]);
    pixels[2] = byte(out[0] * out[3]);
    pixels[3] = byte(out[3]);
  }
}

// Any mode other than nearest neighbour and high-quality bicubic is drawn bilinear. Bilinear is
// also the fallback when the cubic's coefficient table cannot be built.
void SetFilter(pixman_image_t* source, InterpolationMode mode, const pixman_f_transform_t& toSource) {
  if (mode == InterpolationModeNearestNeighbor) {
    pixman_image_set_filter(source, PIXMAN_FILTER_NEAREST, nullptr, 0);
    return;
  }
  if (mode != InterpolationModeHighQualityBicubic) {
    pixman_image_set_filter(source, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    return;
  }
  // Source pixels per device pixel along each axis: above 1 the cubic is widened by a box so
  // that shrinking averages every covered pixel.
  const double scaleX = std::hypot(toSource.m[0][0], toSource.m[1][0]);
  // Column lengths are used instead of the diagonal entries so that the measure also holds for a
  // turned picture. Drawing at half size gives 2, at double size 0.5.
  const double scaleY = std::hypot(toSource.m[0][1], toSource.m[1][1]);
  const auto sampler = [](double scale) { return scale > 1.0 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE; };
  int count = 0;
  // Scales are held at 1 or more because enlarging must not narrow the cubic below its natural
  // width. The two final arguments are subsample bits: 4 gives 16 precomputed phases per axis.
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &count, pixman_double_to_fixed(std::max(scaleX, 1.0)), pixman_double_to_fixed(std::max(scaleY, 1.0)),
      PIXMAN_KERNEL_CUBIC, PIXMAN_KERNEL_CUBIC, sampler(scaleX), sampler(scaleY), 4, 4);
  if (params == nullptr) {
    pixman_image_set_filter(source, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    return;
  }
  pixman_image_set_filter(source, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count);
  // pixman keeps its own copy of the parameters, so the malloc'ed table is released here, after
  // the filter is set.
  std::free(params);
}

// Source pixels the filter reads beyond a sample point: the cubic's two pixels, widened with it.
double FilterReach(InterpolationMode mode, const pixman_f_transform_t& toSource) {
  // The scales are measured as in SetFilter, and the two must stay in step or the reach will not
  // match the kernel. Shrinking to a third gives 2 * 3 + 1 = 7 pixels, the last one being a
  // margin.
  if (mode != InterpolationModeHighQualityBicubic) return 1;
  const double scaleX = std::hypot(toSource.m[0][0], toSource.m[1][0]);
  const double scaleY = std::hypot(toSource.m[0][1], toSource.m[1][1]);
  return 2 * std::max({scaleX, scaleY, 1.0}) + 1;
}

// Unit scale, no turn, whole-pixel offsets: every device pixel centre lands on a source pixel
// centre, so no filter has anything to interpolate.
bool IsPixelAligned(const pixman_f_transform_t& t) {
  // A scale of -1 passes too, so mirrored pictures count as aligned. The comparisons are exact: a
  // map that is off by a rounding error is treated as needing a filter.
  return std::abs(t.m[0][0]) == 1 && std::abs(t.m[1][1]) == 1 && t.m[0][1] == 0 && t.m[1][0] == 0 &&
         t.m[0][2] == std::floor(t.m[0][2]) && t.m[1][2] == std::floor(t.m[1][2]);
}

// A matrix that only scales alpha (by a factor within 0..1) is a constant mask: no copy needed.
std::optional<float> AlphaScaleOnly(const ColorMatrix& matrix) {
  // Everything but the alpha-to-alpha entry must equal the identity, and row 4, the constant
  // offsets, must be zero. A single colour tint or offset sends the caller to the full matrix
  // path.
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) {  // column 4 feeds no output channel
      if (i == 3 && j == 3) continue;
      if (matrix.m[i][j] != (i == j ? 1.0f : 0.0f)) return std::nullopt;
    }
  }
  const float k = matrix.m[3][3];
  // Written as a negated range test so that NaN is refused as well. A factor above 1 cannot be
  // expressed as a mask.
  if (!(k >= 0.0f && k <= 1.0f)) return std::nullopt;
  return k;
}

}  // namespace

bool CLSIDFromString(std::string_view text, CLSID& clsid) {
  // Cleared first, so a caller that ignores a false result sees an all-zero value and never a
  // half-parsed one.
  clsid = {};
  // Positions of the 32 hex digits inside the braces.
  static constexpr int kGroups[] = {8, 4, 4, 4, 12};
  // 38 is 32 digits, 4 hyphens and 2 braces. Checking it first keeps every later text[pos] in
  // bounds without further tests.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  std::uint8_t bytes[16];
  std::size_t pos = 1;
  int byteIndex = 0;
  for (int g = 0; g < 5; ++g) {
    for (int d = 0; d < kGroups[g]; d += 2) {
      const int hi = HexDigit(text[pos]);
      const int lo = HexDigit(text[pos + 1]);
      if (hi < 0 || lo < 0) return false;
      bytes[byteIndex++] = static_cast<std::uint8_t>(hi * 16 + lo);
      pos += 2;
    }
    // Hyphens are expected at positions 9, 14, 19 and 24. The last group has none, and pos then
    // stands on the closing brace checked above.
    if (g < 4 && text[pos++] != '-') return false;
  }
  CLSID parsed{};
  // The first three fields are numbers written most significant digit first, so they are assembled
  // by shifts and do not depend on the machine's byte order. Data4 is a plain byte array and keeps
  // the text order.
  parsed.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (bytes[2] << 8) | bytes[3];
  parsed.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  parsed.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  std::copy(bytes + 8, bytes + 16, parsed.Data4);
  clsid = parsed;
  return true;
}

int GdipCreateBitmapFromScan0(int width, int height, int stride, PixelFormat format, std::uint8_t* scan0,
                              GpBitmap** bitmap) {
  if (bitmap == nullptr) return InvalidParameter;
  *bitmap = nullptr;
  if (!BridgeRunning()) return GdiplusNotInitialized;
  // The stride may be negative, for rows stored bottom-up, so only its size is compared with the
  // row length. The comparison uses long long because width * 4 and the absolute value of the
  // smallest int can overflow an int.
  if (format != PixelFormat32bppPARGB || width <= 0 || height <= 0 || scan0 == nullptr ||
      std::abs(static_cast<long long>(stride)) < static_cast<long long>(width) * 4) {
    return InvalidParameter;
  }
  auto image = std::make_unique<GpImage>();
  // The caller's pointer is stored and no pixels are copied here, so the buffer must stay valid
  // for as long as the image is drawn.
  image->scan0 = scan0;
  image->width = width;
  image->height = height;
  image->stride = stride;
  image->sourceFormat = format;
  *bitmap = image.release();
  return Ok;
}

// No pixels are moved: the image is only re-described, and drawing reads it through the new
// description. Applying the same type twice restores the original state. Quarter turns would swap
// width and height and are not handled.
int GdipImageRotateFlip(GpImage* image, RotateFlipType type) {
  if (image == nullptr) return InvalidParameter;
  if (type != RotateNoneFlipNone && type != Rotate180FlipNone && type != RotateNoneFlipX && type != RotateNoneFlipY) {
    return NotImplemented;
  }
  if (type == RotateNoneFlipY || type == Rotate180FlipNone) {
    // The last row becomes the first. Row must be called before the stride is negated, because it
    // has to find that row with the old layout.
    image->scan0 = image->Row(image->height - 1);
    image->stride = -image->stride;
  }
  // A half turn is a vertical and a horizontal flip together, so it passes through both branches.
  // The horizontal part is only a flag, honoured later by CutOutOf and StoredFromDevice.
  if (type == RotateNoneFlipX || type == Rotate180FlipNone) image->mirrorX = !image->mirrorX;
  return Ok;
}

int GdipDisposeImage(GpImage* image) {
  if (image == nullptr) return InvalidParameter;
  delete image;
  return Ok;
}

int GdipGetImageBounds(GpImage* image, RectF* bounds, int* unit) {
  if (image == nullptr || bounds == nullptr || unit == nullptr) return InvalidParameter;
  *bounds = {0, 0, static_cast<float>(image->width), static_cast<float>(image->height)};
  *unit = UnitPixel;
  return Ok;
}

int GdipGetImagePixelFormat(GpImage* image, PixelFormat* format) {
  if (image == nullptr || format == nullptr) return InvalidParameter;
  *format = image->sourceFormat;
  return Ok;
}

int GdipCreateFromHDC(HDC hdc, GpGraphics** graphics) {
  if (graphics == nullptr) return InvalidParameter;
  *graphics = nullptr;
  if (!BridgeRunning()) return GdiplusNotInitialized;
  const auto surface = SurfaceOf(hdc);
  if (!surface || (surface->bitsPerPixel != 32 && surface->bitsPerPixel != 24)) return OutOfMemory;
  auto created = std::make_unique<GpGraphics>();
  // Only the handle is kept. Each draw looks the surface up again, so the check above does not
  // guarantee that a later draw will find one.
  created->hdc = hdc;
  *graphics = created.release();
  return Ok;
}

int GdipDeleteGraphics(GpGraphics* graphics) {
  if (graphics == nullptr) return InvalidParameter;
  delete graphics;
  return Ok;
}

int GdipSetInterpolationMode(GpGraphics* graphics, InterpolationMode mode) {
  if (graphics == nullptr) return InvalidParameter;
  // Stored without a check and read at draw time, where SetFilter maps unlisted modes to bilinear.
  graphics->interpolation = mode;
  return Ok;
}

namespace {

// Composes the world transform with another affine map: prepend applies it first.
void Compose(GpGraphics& graphics, const double other[6], MatrixOrder order) {
  const double* a = order == MatrixOrderPrepend ? graphics.m : other;  // applied second
  const double* b = order == MatrixOrderPrepend ? other : graphics.m;  // applied first
  // Built in a separate array because a or b points at graphics.m, which would otherwise be
  // overwritten while still being read.
  const double result[6] = {a[0] * b[0] + a[2] * b[1], a[1] * b[0] + a[3] * b[1],
                            a[0] * b[2] + a[2] * b[3], a[1] * b[2] + a[3] * b[3],
                            a[0] * b[4] + a[2] * b[5] + a[4], a[1] * b[4] + a[3] * b[5] + a[5]};
  std::copy(result, result + 6, graphics.m);
}

}  // namespace

int GdipRotateWorldTransform(GpGraphics* graphics, float angle, MatrixOrder order) {
  if (graphics == nullptr || (order != MatrixOrderPrepend && order != MatrixOrderAppend)) return InvalidParameter;
  // Positive angles turn clockwise on a y-down device.
  const double radians = static_cast<double>(angle) * std::numbers::pi / 180.0;
  const double c = std::cos(radians);
  const double s = std::sin(radians);
  // The point (1, 0) goes to (c, s), so at 90 degrees it lands on (0, 1), which is downwards on
  // the device.
  const double rotation[6] = {c, s, -s, c, 0, 0};
  Compose(*graphics, rotation, order);
  return Ok;
}

int GdipTranslateWorldTransform(GpGraphics* graphics, float dx, float dy, MatrixOrder order) {
  if (graphics == nullptr || (order != MatrixOrderPrepend && order != MatrixOrderAppend)) return InvalidParameter;
  const double translation[6] = {1, 0, 0, 1, dx, dy};
  Compose(*graphics, translation, order);
  return Ok;
}

int GdipCreateImageAttributes(GpImageAttributes** attributes) {
  if (attributes == nullptr) return InvalidParameter;
  *attributes = nullptr;
  if (!BridgeRunning()) return GdiplusNotInitialized;
  *attributes = new GpImageAttributes();
  return Ok;
}

int GdipDisposeImageAttributes(GpImageAttributes* attributes) {
  if (attributes == nullptr) return InvalidParameter;
  delete attributes;
  return Ok;
}

int GdipSetImageAttributesColorMatrix(GpImageAttributes* attributes, int type, bool enable,
                                      const ColorMatrix* colorMatrix, const ColorMatrix* /*grayMatrix*/,
                                      int flags) {
  if (attributes == nullptr || type != ColorAdjustTypeBitmap || flags != ColorMatrixFlagsDefault) {
    return InvalidParameter;
  }
  // Disabling leaves the old matrix values in place but unused. Enabling again still requires a
  // matrix to be passed.
  if (!enable) {
    attributes->hasMatrix = false;
    return Ok;
  }
  if (colorMatrix == nullptr) return InvalidParameter;
  // The matrix is copied, so the caller may change or free its own afterwards.
  attributes->matrix = *colorMatrix;
  attributes->hasMatrix = true;
  return Ok;
}

namespace {

// The part of the source rectangle inside the picture, as stored; only it is ever sampled.
struct CutOut {
  // First byte of the picture's top row within the cut-out. Further rows follow at the image's
  // stride, which is negative after a vertical flip.
  std::uint8_t* corner;
  int width, height;
  int storedLeft, top;  // stored column of its left edge, picture row of its top edge
};

std::optional<CutOut> CutOutOf(const GpImage& image, int srcX, int srcY, int srcWidth, int srcHeight) {
  // Sums are formed in long long because srcX + srcWidth may exceed an int. The clipped edges lie
  // within 0..width and 0..height, so narrowing them later loses nothing.
  const long long left = std::max(srcX, 0);
  const long long top = std::max(srcY, 0);
  const long long right = std::min<long long>(static_cast<long long>(srcX) + srcWidth, image.width);
  const long long bottom = std::min<long long>(static_cast<long long>(srcY) + srcHeight, image.height);
  if (left >= right || top >= bottom) return std::nullopt;
  // In a mirrored image picture column c is stored at width - 1 - c, so the right edge becomes the
  // left. With width 10, picture columns 2 to 4 have right = 5 and are stored in columns 5 to 7.
  const int storedLeft = image.mirrorX ? image.width - static_cast<int>(right) : static_cast<int>(left);
  return CutOut{image.Row(static_cast<int>(top)) + storedLeft * 4, static_cast<int>(right - left),
                static_cast<int>(bottom - top), storedLeft, static_cast<int>(top)};
}

// Picture coordinates -> device: the world transform after the source-to-destination map.
pixman_f_transform_t DeviceMap(const GpGraphics& graphics, int destX, int destY, int destWidth, int destHeight,
                               int srcX, int srcY, int srcWidth, int srcHeight) {
  // The scale comes from the rectangle as requested, not from the clipped cut-out, so clipping
  // never stretches or shifts what remains. A negative destination size gives a negative scale and
  // flips the picture.
  const double sx = static_cast<double>(destWidth) / srcWidth;
  const double sy = static_cast<double>(destHeight) / srcHeight;
  const double* w = graphics.m;
  // Chosen so that srcX lands on destX. With destX 100, srcX 20 and a scale of 2 the offset is 60,
  // and 20 * 2 + 60 = 100.
  const double localX = destX - srcX * sx;
  const double localY = destY - srcY * sy;
  pixman_f_transform_t map;
  map.m[0][0] = w[0] * sx;
  map.m[0][1] = w[2] * sy;
  map.m[1][0] = w[1] * sx;
  map.m[1][1] = w[3] * sy;
  map.m[0][2] = w[0] * localX + w[2] * localY + w[4];
  map.m[1][2] = w[1] * localX + w[3] * localY + w[5];
  map.m[2][0] = map.m[2][1] = 0;
  map.m[2][2] = 1;
  return map;
}

// Device -> coordinates within the cut-out as stored (mirrored rows run backwards).
std::optional<pixman_f_transform_t> StoredFromDevice(const pixman_f_transform_t& toDevice, const GpImage& image,
                                                     const CutOut& cut) {
  pixman_f_transform_t toPicture;
  // Fails when the map flattens the picture to a line or point, since no device pixel then has a
  // unique source.
  if (!pixman_f_transform_invert(&toPicture, &toDevice)) return std::nullopt;
  pixman_f_transform_t toStored;
  pixman_f_transform_init_identity(&toStored);
  toStored.m[0][0] = image.mirrorX ? -1 : 1;
  // Works on pixel edges, not columns. For width 10 and storedLeft 5 the map is 5 - x: picture
  // edge 5 goes to 0 and edge 2 goes to 3, the cut-out's full width.
  toStored.m[0][2] = image.mirrorX ? image.width - cut.storedLeft : -cut.storedLeft;
  toStored.m[1][2] = -static_cast<double>(cut.top);
  pixman_f_transform_t result;
  // The right-hand operand is applied first: device to picture, then picture to stored. Swapping
  // them would apply the mirror in device space.
  pixman_f_transform_multiply(&result, &toStored, &toPicture);
  return result;
}

struct Box {
  int x, y, width, height;
};

// Whole device pixels touched by the destination rectangle, inside the surface.
std::optional<Box> DeviceBox(const pixman_f_transform_t& toDevice, int srcX, int srcY, int srcWidth, int srcHeight,
                             const Surface& surface) {
  double minX = 1e18, minY = 1e18, maxX = -1e18, maxY = -1e18;
  // All four corners are mapped because a turn or a negative size can make any of them the
  // outermost.
  for (const double cx : {0.0, static_cast<double>(srcWidth)}) {
    for (const double cy : {0.0, static_cast<double>(srcHeight)}) {
      pixman_f_vector_t p{{srcX + cx, srcY + cy, 1}};
      pixman_f_transform_point(&toDevice, &p);
      minX = std::min(minX, p.v[0]);
      maxX = std::max(maxX, p.v[0]);
      minY = std::min(minY, p.v[1]);
      maxY = std::max(maxY, p.v[1]);
    }
  }
  // The 1e-9 tolerance absorbs rounding noise. A right edge computed as 20.000000000001 still ends
  // at 20 and does not claim a 21st column.
  const double x0 = std::max(std::floor(minX + 1e-9), 0.0);
  const double y0 = std::max(std::floor(minY + 1e-9), 0.0);
  // Clamping to the surface happens in double, before the casts to int, so far-off coordinates
  // cannot overflow.
  const double x1 = std::min(std::ceil(maxX - 1e-9), static_cast<double>(surface.width));
  const double y1 = std::min(std::ceil(maxY - 1e-9), static_cast<double>(surface.height));
  if (x0 >= x1 || y0 >= y1) return std::nullopt;
  return Box{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

// The pixels to draw after the image attributes: a fade becomes a constant mask, any other
// colour matrix works on a copy of the cut-out.
struct PreparedSource {
  std::vector<std::uint8_t> adjusted;
  // Points either into the image's own rows or into adjusted, so both must outlive the drawing.
  const std::uint8_t* top = nullptr;
  int stride = 0;
  PixmanImage image;
  PixmanImage mask;
};

bool Prepare(const GpImage& image, const CutOut& cut, const GpImageAttributes* attributes, PreparedSource& out) {
  out.top = cut.corner;
  out.stride = image.stride;
  const bool matrix = attributes != nullptr && attributes->hasMatrix;
  if (const std::optional<float> fade = matrix ? AlphaScaleOnly(attributes->matrix) : std::nullopt) {
    // Only alpha matters in the mask, on pixman's 16-bit scale: a fade of 0.5 becomes 32768.
    const pixman_color_t alpha{0, 0, 0, static_cast<std::uint16_t>(std::nearbyint(*fade * 65535.0f))};
    out.mask.reset(pixman_image_create_solid_fill(&alpha));
  } else if (matrix) {
    const std::size_t rowBytes = static_cast<std::size_t>(cut.width) * 4;
    // The copy holds just the cut-out with tightly packed rows, and the caller's pixels stay
    // unchanged.
    out.adjusted.resize(rowBytes * cut.height);
    for (int y = 0; y < cut.height; ++y) {
      // The row offset is computed as ptrdiff_t because the stride may be negative, which makes
      // this walk upwards in memory. The copy therefore always comes out top row first.
      std::copy_n(cut.corner + static_cast<std::ptrdiff_t>(y) * image.stride, rowBytes, &out.adjusted[y * rowBytes]);
    }
    ApplyColorMatrix(out.adjusted.data(), static_cast<std::size_t>(cut.width) * cut.height, attributes->matrix);
    out.top = out.adjusted.data();
    out.stride = static_cast<int>(rowBytes);
  }
  out.image = WrapRows(const_cast<std::uint8_t*>(out.top), cut.width, cut.height, out.stride, PIXMAN_a8r8g8b8);
  return out.image != nullptr;
}

}  // namespace

int GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, int destX, int destY, int destWidth,
                           int destHeight, int srcX, int srcY, int srcWidth, int srcHeight, int srcUnit,
                           const GpImageAttributes* attributes, void* /*callback*/, void* /*callbackData*/) try {
  // Source sizes must be positive because DeviceMap divides by them. A zero destination size is
  // accepted below as nothing to draw, and it has to leave early since its map could not be
  // inverted.
  if (graphics == nullptr || image == nullptr || srcUnit != UnitPixel || srcWidth <= 0 || srcHeight <= 0) {
    return InvalidParameter;
  }
  if (destWidth == 0 || destHeight == 0) return Ok;
  const auto surface = SurfaceOf(graphics->hdc);
  if (!surface) return WrongState;
  PixmanImage target = WrapSurface(*surface);
  if (!target) return WrongState;
  const auto cut = CutOutOf(*image, srcX, srcY, srcWidth, srcHeight);
  // A source rectangle wholly outside the picture is an error, whereas a destination wholly off
  // the surface succeeds without drawing.
  if (!cut) return InvalidParameter;
  const pixman_f_transform_t toDevice =
      DeviceMap(*graphics, destX, destY, destWidth, destHeight, srcX, srcY, srcWidth, srcHeight);
  const auto toStored = StoredFromDevice(toDevice, *image, *cut);
  if (!toStored) return InvalidParameter;
  const pixman_f_transform_t& toSource = *toStored;
  // Owns the adjusted pixels and the mask that the composite calls use, so it must live until the
  // function returns.
  PreparedSource source;
  if (!Prepare(*image, *cut, attributes, source)) return OutOfMemory;
  const auto box = DeviceBox(toDevice, srcX, srcY, srcWidth, srcHeight, *surface);
  if (!box) return Ok;

  CompositeSource from{};
  from.top = const_cast<std::uint8_t*>(source.top);
  from.width = cut->width;
  from.height = cut->height;
  from.stride = source.stride;
  from.format = PIXMAN_a8r8g8b8;
  from.toSource = toSource;
  const CompositeBox deviceBox{box->x, box->y, box->width, box->height};
  // Handled first because a one-to-one shift needs no filter, edge repeat or reach, and those
  // fields are left unset.
  if (IsIntegerTranslation(toSource)) {
    return CompositeOver(from, source.mask.get(), target.get(), deviceBox) ? Ok : ValueOverflow;
  }
  // Axis-aligned drawing covers the destination rectangle exactly, so its edges may repeat the
  // outermost pixels; a turned picture must fade to nothing outside its rectangle.
  const bool axisAligned = graphics->m[1] == 0 && graphics->m[2] == 0;
  // pixman's general convolution is slow; an axis-aligned cubic runs as two separable passes.
  std::vector<std::uint8_t> resampled;
  // Only the diagonal scales and the offsets are passed, which is enough because the cross terms
  // are zero here. If CubicResample declines, control falls through to pixman's own filter below.
  if (axisAligned && graphics->interpolation == InterpolationModeHighQualityBicubic && !IsPixelAligned(toSource) &&
      CubicResample(source.top, cut->width, cut->height, source.stride, toSource.m[0][0], toSource.m[0][2],
                    toSource.m[1][1], toSource.m[1][2], box->x, box->y, box->width, box->height, resampled)) {
    CompositeSource pixels{};
    pixels.top = resampled.data();
    pixels.width = box->width;
    pixels.height = box->height;
    pixels.stride = box->width * 4;
    pixels.format = PIXMAN_a8r8g8b8;
    // The resampled pixels cover just the device box, so its corner must map to their origin: with
    // box->x at 40, device column 40 reads column 0.
    pixman_f_transform_init_translate(&pixels.toSource, -box->x, -box->y);
    return CompositeOver(pixels, source.mask.get(), target.get(), deviceBox) ? Ok : ValueOverflow;
  }
  from.repeat = axisAligned ? PIXMAN_REPEAT_PAD : PIXMAN_REPEAT_NONE;
  // With pixels lined up one to one, as in an unscaled mirrored draw, nearest neighbour gives the
  // exact values and spares the cost of the chosen mode.
  const InterpolationMode mode = IsPixelAligned(toSource) ? InterpolationModeNearestNeighbor : graphics->interpolation;
  // toSource is captured by reference to a local, so this callback must not be kept beyond the
  // call.
  from.setFilter = [mode, &toSource](pixman_image_t* view) { SetFilter(view, mode, toSource); };
  from.reach = FilterReach(mode, toSource);
  return CompositeOver(from, source.mask.get(), target.get(), deviceBox) ? Ok : ValueOverflow;
} catch (const std::exception&) {
  // The pixel buffers above can throw when allocation fails. Callers expect a status code, so no
  // standard exception is let out.
  return OutOfMemory;
}

}  // namespace velumor::platform
