#pragma once
// JPEG decoding for both picture loaders (the graphics bridge's and OleLoadPicture): libjpeg's
// scanlines go straight into the caller's rows as B, G, R and an opaque fourth byte. CMYK and
// Adobe's inverted CMYK (and YCCK) files are converted to RGB.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/gdi/internal/picture_source.h"

namespace velumor::platform {

class JpegReader {
 public:
  // Reads the header from source, which must outlive the reader. Failed() after a damaged header.
  explicit JpegReader(PictureSource& source);
  ~JpegReader();
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  bool Failed() const;
  std::int32_t Width() const;
  std::int32_t Height() const;
  // Picture row y goes to top + y * stride (4 bytes a pixel). With acceptWarnings a file whose
  // data is cut short or slightly damaged still counts (libjpeg fills what is missing);
  // otherwise any warning fails the decode.
  bool ReadRows(std::uint8_t* top, std::ptrdiff_t stride, bool acceptWarnings);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velumor::platform
