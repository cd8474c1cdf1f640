#pragma once
// Platform picture objects: a bitmap or an icon with its size in HIMETRIC units (hundredths of a
// millimetre), drawn into a DC with Render. A picture made to own its handle destroys it.
#include <cstdint>
#include <memory>
#include <span>

#include <velumor/platform/types.h>

namespace velumor::platform {

inline constexpr std::int16_t PICTYPE_NONE = 0;
inline constexpr std::int16_t PICTYPE_BITMAP = 1;
inline constexpr std::int16_t PICTYPE_METAFILE = 2;
inline constexpr std::int16_t PICTYPE_ICON = 3;
inline constexpr std::int16_t PICTYPE_ENHMETAFILE = 4;

// Pixels that a bitmap picture makes only when they are needed, so that a loader can decode
// straight into the image its picture is first drawn into and keep no block of its own.
class DeferredPixels {
 public:
  virtual ~DeferredPixels() = default;
  virtual std::int32_t Width() const = 0;
  virtual std::int32_t Height() const = 0;
  // Picture row y (counted from the top) as B, G, R and a fourth byte at top + y * stride.
  // False when the data turn out to be undecodable.
  virtual bool DecodeInto(std::uint8_t* top, std::ptrdiff_t stride) = 0;
};

class Picture {
 public:
  // Use OleCreatePictureIndirect or OleLoadPicture.
  Picture(std::int16_t type, HANDLE handle, bool own, std::int32_t himetricWidth, std::int32_t himetricHeight);
  // A bitmap picture whose first whole, upright draw at its own size into a 32-bpp image decodes
  // straight into that image; any other draw, and asking for its handle, decode it into a bitmap
  // of its own first, which it then keeps.
  explicit Picture(std::unique_ptr<DeferredPixels> pixels);
  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  std::int16_t Type() const { return type_; }
  // 0 for a deferred picture whose data could not be decoded.
  HANDLE Handle() const;
  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }

  // Draws the source rectangle (HIMETRIC, y counted upwards from the bottom edge, so ySrc =
  // Height() with cySrc = -Height() is the whole picture upright) into the destination rectangle
  // (pixels) of dc, scaling by nearest pixel. A bitmap is copied; an icon is drawn through its
  // mask (destination AND mask, then XOR colour). False when nothing could be drawn, or when a
  // deferred picture's data could not be decoded.
  bool Render(HDC dc, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy, std::int32_t xSrc,
              std::int32_t ySrc, std::int32_t cxSrc, std::int32_t cySrc) const;

 private:
  bool DecodeIntoOwnBitmap() const;

  std::int16_t type_;
  mutable HANDLE handle_;
  bool own_;
  mutable std::unique_ptr<DeferredPixels> deferred_;
  mutable bool drawnOnce_ = false;
  std::int32_t width_;
  std::int32_t height_;
};

// Pixels to HIMETRIC on the screen's axis (rounded, halves to even).
std::int32_t PixelsToHimetric(std::int32_t pixels, bool horizontal);

// Wraps a bitmap (PICTYPE_BITMAP) or icon/cursor (PICTYPE_ICON) handle; with own the picture
// destroys the handle. None when the handle is not of that type; the handle is then untouched.
std::unique_ptr<Picture> OleCreatePictureIndirect(std::int16_t type, HANDLE handle, bool own);

enum class PictureFailure {
  Ok,
  Empty,
  UnknownFormat,  // none of BMP, JPEG, GIF, ICO, CUR
  Metafile,       // WMF and EMF data have no loader
  Damaged,        // the format was recognised but its data cannot be decoded
  TooLarge,       // more pixels than the loader's cap
};

// The platform's picture loader. BMP files of every common DIB form, JPEG and GIF come back as
// bitmaps (a GIF as 8-bpp rows of colour indices with the file's palette), icons and cursors as
// icons. None for anything else.
std::unique_ptr<Picture> OleLoadPicture(std::span<const std::uint8_t> data, PictureFailure* reason = nullptr);

}  // namespace velumor::platform
