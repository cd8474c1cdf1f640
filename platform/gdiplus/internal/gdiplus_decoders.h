#pragma once
// The graphics bridge's decoders (PNG through libpng, JPEG through libjpeg, the first frame of a
// GIF through giflib) in two steps, so that the caller supplies the pixel block: OpenPicture
// reads the header and refuses a picture past the size limit before anything is allocated, then
// DecodeInto writes premultiplied B, G, R, A rows straight into the caller's block.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <velumor/platform/gdiplus_graphics.h>
#include "platform/gdi/internal/picture_source.h"

namespace velumor::platform {

class PictureDecoder {
 public:
  virtual ~PictureDecoder() = default;
  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  // PixelFormat32bppARGB when the source has alpha (an alpha channel, a tRNS chunk, a
  // transparent GIF colour or a frame that leaves part of the screen bare); otherwise the
  // source's opaque format.
  PixelFormat Format() const { return format_; }
  // Picture row y starts at top + y * stride (negative for a bottom-up block); the block must
  // start all zero. False when the data turns out damaged; the rows are then unspecified.
  virtual bool DecodeInto(std::uint8_t* top, std::ptrdiff_t stride) = 0;

 protected:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  PixelFormat format_ = PixelFormat24bppRGB;
};

// Ok with a decoder reading from source (which must outlive it); UnknownImageFormat for data
// that is none of the three; GenericError for a damaged header or a picture past the limit.
int OpenPicture(PictureSource& source, std::unique_ptr<PictureDecoder>& decoder);

}  // namespace velumor::platform
