#pragma once
// Drawing a platform picture upright into an image object, shared by the picture converters.
#include <cstdint>

#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/picture.h>

namespace velumor::decoders {

// Destination 0, 0, width, height in pixels; source the whole picture from its bottom edge
// upwards, which draws it upright. The image's DIB is selected into its DC only for the call.
// False when the picture could not be drawn (a picture decoded as it is drawn may turn out damaged).
inline bool RenderPictureInto(const platform::Picture& picture, c32bppDIB& cHost, std::int32_t width,
                              std::int32_t height) {
  const platform::HDC dc = cHost.LoadDIBinDC(true);
  const bool drawn =
      dc != 0 && picture.Render(dc, 0, 0, width, height, 0, picture.Height(), picture.Width(), -picture.Height());
  cHost.LoadDIBinDC(false);
  return drawn;
}

}  // namespace velumor::decoders
