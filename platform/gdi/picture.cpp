/*
 * Draws a picture into the pixel surface behind a DC and converts between pixels and HIMETRIC. A
 * Picture holds either a bitmap or icon handle, or DeferredPixels that are still encoded. The
 * first Render decodes deferred pixels straight into the surface when size and position match
 * exactly; otherwise they become an owned bitmap, as they do when Handle is called. From then on
 * Render picks a source pixel for each destination pixel with SourcePixel, and RenderSource
 * supplies the rows and combines an icon with what is already drawn.
 */
#include <velumor/platform/picture.h>

#include <cmath>
#include <vector>

#include <velumor/platform/gdi.h>
#include <velumor/platform/icons.h>
#include "platform/gdi/internal/bitmap_rows.h"
#include "platform/gdi/internal/gdi_objects.h"
#include "platform/gdi/internal/icon_object.h"
#include <velumor/platform/screen.h>

namespace velumor::platform {
namespace {

// What Render reads: the source rows as 32-bpp pixels, an icon's mask beside them.
class RenderSource {
 public:
  RenderSource(const Bitmap* bitmap, const IconObject* icon) : bitmap_(bitmap), icon_(icon) {
    if (bitmap_) {
      width_ = bitmap_->width;
      height_ = bitmap_->height;
    } else if (icon_) {
      width_ = icon_->Width();
      height_ = icon_->Height();
    }
    colour_.resize(static_cast<std::size_t>(width_) * 4);
    mask_.resize(static_cast<std::size_t>(width_) * 4);
  }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }

  void LoadRow(std::int32_t y) {
    // Enlarging asks for the same source row several times in a row, so it is converted once.
    if (y == loaded_) return;
    loaded_ = y;
    if (bitmap_) {
      BitmapRowToBGRA(*bitmap_, y, colour_.data());
      return;
    }
    if (icon_->colour) {
      BitmapRowToBGRA(*icon_->colour, y, colour_.data());
      BitmapRowToBGRA(*icon_->mask, y, mask_.data());
    } else {
      BitmapRowToBGRA(*icon_->mask, y, mask_.data());
      // With no colour bitmap the mask is twice the icon's height, AND rows above XOR rows: for a
      // 32-row icon, row 5 uses mask rows 5 and 37.
      BitmapRowToBGRA(*icon_->mask, y + height_, colour_.data());
    }
  }
  // dst (4 bytes, B G R fourth) after drawing source pixel x of the loaded row.
  void Draw(std::int32_t x, std::uint8_t* dst) const {
    const std::uint8_t* c = colour_.data() + x * 4;
    if (bitmap_) {
      for (int k = 0; k < 4; ++k) dst[k] = c[k];
      return;
    }
    // A white mask pixel keeps the destination and a black one clears it before the XOR. So black
    // mask shows the colour, white mask with black colour is transparent, and white with white
    // inverts what is there.
    const std::uint8_t keep = mask_[static_cast<std::size_t>(x) * 4] != 0 ? 0xFF : 0x00;
    for (int k = 0; k < 4; ++k) dst[k] = static_cast<std::uint8_t>((dst[k] & keep) ^ c[k]);
  }

 private:
  const Bitmap* bitmap_;
  const IconObject* icon_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t loaded_ = -1;
  std::vector<std::uint8_t> colour_;
  std::vector<std::uint8_t> mask_;
};

// Source pixel for destination step i of n over a source span [start, start + extent) in
// HIMETRIC, on an axis of `pixels` pixels and `himetric` HIMETRIC units.
std::int32_t SourcePixel(std::int32_t i, std::int32_t n, double start, double extent, std::int32_t pixels,
                         double himetric, bool fromBottom) {
  // Samples at the middle of the step. With 10 pixels over 1000 HIMETRIC and 10 steps, step 3
  // gives 350 and so pixel 3. From the bottom, start 1000 and extent -1000 give 950 for step 0,
  // flipped to 50, which is row 0.
  double h = start + (i + 0.5) * extent / n;
  if (fromBottom) h = himetric - h;
  // Floor, not a plain cast: -0.5 must become -1, which Render skips, and not pixel 0.
  return static_cast<std::int32_t>(std::floor(h * pixels / himetric));
}

}  // namespace

Picture::Picture(std::int16_t type, HANDLE handle, bool own, std::int32_t himetricWidth, std::int32_t himetricHeight)
    : type_(type), handle_(handle), own_(own), width_(himetricWidth), height_(himetricHeight) {}

// The sizes are read through deferred_ because pixels has already been moved from, so the class
// must declare deferred_ before width_ and height_.
Picture::Picture(std::unique_ptr<DeferredPixels> pixels)
    : type_(PICTYPE_BITMAP),
      handle_(0),
      own_(true),
      deferred_(std::move(pixels)),
      width_(PixelsToHimetric(deferred_->Width(), true)),
      height_(PixelsToHimetric(deferred_->Height(), false)) {}

// May decode on the first call. If that fails the handle stays 0, and later calls return 0 too.
HANDLE Picture::Handle() const {
  if (deferred_) DecodeIntoOwnBitmap();
  return handle_;
}

bool Picture::DecodeIntoOwnBitmap() const {
  // Taking the pixels out first frees the encoded data on return and means a failed decode is not
  // tried again.
  const std::unique_ptr<DeferredPixels> pixels = std::move(deferred_);
  auto bitmap = NewBitmap(pixels->Width(), pixels->Height(), 32, true);
  // The bitmap is bottom-up: its top row is last in memory, and the next row down lies one stride
  // lower.
  if (!bitmap || !pixels->DecodeInto(bitmap->RowFromTop(0), -static_cast<std::ptrdiff_t>(bitmap->stride))) return false;
  handle_ = HandleTable::Get().Insert(HandleKind::Bitmap, std::move(bitmap));
  return true;
}

Picture::~Picture() {
  if (!own_ || handle_ == 0) return;
  if (type_ == PICTYPE_ICON) {
    DestroyIcon(handle_);
  } else {
    DeleteObject(handle_);
  }
}

std::int32_t PixelsToHimetric(std::int32_t pixels, bool horizontal) {
  const double twips = horizontal ? TwipsPerPixelX() : TwipsPerPixelY();
  // At 15 twips a pixel, 100 pixels give 100 * 15 * 2540 / 1440 = 2645.8, rounded to 2646.
  return static_cast<std::int32_t>(std::nearbyint(pixels * twips * 2540.0 / 1440.0));
}

// The destination is in surface pixels, the source rectangle in HIMETRIC measured up from the
// bottom edge, so an upright picture has ySrc at its height and a negative cySrc. Parts outside
// the surface or the source are left undrawn.
bool Picture::Render(HDC dc, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy, std::int32_t xSrc,
                     std::int32_t ySrc, std::int32_t cxSrc, std::int32_t cySrc) const {
  const auto surface = SurfaceOf(dc);
  if (!surface || (surface->bitsPerPixel != 32 && surface->bitsPerPixel != 24)) return false;
  if (cx <= 0 || cy <= 0 || cxSrc == 0 || cySrc == 0 || width_ <= 0 || height_ <= 0) return false;
  if (deferred_) {
    const std::int32_t w = deferred_->Width(), h = deferred_->Height();
    const bool wholeUprightAtOwnSize = x == 0 && y == 0 && cx == w && cy == h && xSrc == 0 && cxSrc == width_ &&
                                       ySrc == height_ && cySrc == -height_;
    // DecodeInto neither clips nor scales and writes full 32-bpp rows, so the surface must have
    // exactly the picture's size.
    if (!drawnOnce_ && wholeUprightAtOwnSize && surface->bitsPerPixel == 32 && surface->width == w &&
        surface->height == h) {
      drawnOnce_ = true;  // drawn again, it keeps its own bitmap rather than decode twice
      const std::ptrdiff_t stride = surface->bottomUp ? -static_cast<std::ptrdiff_t>(surface->stride) : surface->stride;
      std::uint8_t* top = surface->bits + (surface->bottomUp ? static_cast<std::ptrdiff_t>(h - 1) * surface->stride : 0);
      return deferred_->DecodeInto(top, stride);
    }
    if (!DecodeIntoOwnBitmap()) return false;
  }
  const Bitmap* bitmap = type_ == PICTYPE_BITMAP ? FindBitmap(handle_) : nullptr;
  const IconObject* icon = type_ == PICTYPE_ICON ? FindIcon(handle_) : nullptr;
  if (!bitmap && !icon) return false;
  RenderSource source(bitmap, icon);

  // The column mapping is the same for every row, so it is worked out once.
  std::vector<std::int32_t> columns(static_cast<std::size_t>(cx));
  for (std::int32_t i = 0; i < cx; ++i) {
    columns[static_cast<std::size_t>(i)] = SourcePixel(i, cx, xSrc, cxSrc, source.width(), width_, false);
  }
  const int bytes = surface->bitsPerPixel / 8;
  for (std::int32_t j = 0; j < cy; ++j) {
    // 64-bit, so that a large y plus j cannot overflow.
    const std::int64_t dy = static_cast<std::int64_t>(y) + j;
    if (dy < 0 || dy >= surface->height) continue;
    const std::int32_t sy = SourcePixel(j, cy, ySrc, cySrc, source.height(), height_, true);
    if (sy < 0 || sy >= source.height()) continue;
    source.LoadRow(sy);
    const std::int64_t row = surface->bottomUp ? surface->height - 1 - dy : dy;
    std::uint8_t* out = surface->bits + row * surface->stride;
    for (std::int32_t i = 0; i < cx; ++i) {
      const std::int64_t dx = static_cast<std::int64_t>(x) + i;
      const std::int32_t sx = columns[static_cast<std::size_t>(i)];
      if (dx < 0 || dx >= surface->width || sx < 0 || sx >= source.width()) continue;
      std::uint8_t* pixel = out + dx * bytes;
      // Starts from the destination's bytes because an icon's mask may keep them; a 24-bpp surface
      // has no fourth byte, so 0 stands in and is not written back.
      std::uint8_t drawn[4] = {pixel[0], pixel[1], pixel[2], bytes == 4 ? pixel[3] : std::uint8_t{0}};
      source.Draw(sx, drawn);
      for (int k = 0; k < bytes; ++k) pixel[k] = drawn[k];
    }
  }
  return true;
}

// When this returns null the handle has not been taken over, even with own set, and still belongs
// to the caller.
std::unique_ptr<Picture> OleCreatePictureIndirect(std::int16_t type, HANDLE handle, bool own) {
  std::int32_t width = 0, height = 0;
  if (type == PICTYPE_BITMAP) {
    const Bitmap* bitmap = FindBitmap(handle);
    if (!bitmap) return nullptr;
    width = bitmap->width;
    height = bitmap->height;
  } else if (type == PICTYPE_ICON) {
    const IconObject* icon = FindIcon(handle);
    if (!icon) return nullptr;
    width = icon->Width();
    height = icon->Height();
  } else {
    return nullptr;  // no metafile handles exist here
  }
  return std::make_unique<Picture>(type, handle, own, PixelsToHimetric(width, true), PixelsToHimetric(height, false));
}

}  // namespace velumor::platform
