#pragma once
// The image as a QImage and back. Header-only: include it where Qt is used (pkg-config Qt5Gui);
// the library links no Qt. QImage::Format_ARGB32_Premultiplied holds the same bytes as the
// image, with its rows the other way up, so each way is one copy.
#include <QtGui/QImage>

#include <cstring>

#include <velumor/interop/pixels.h>

namespace velumor::interop {

// A QImage with a copy of the image (a null QImage without one).
inline QImage ToQImage(const c32bppDIB& image) {
  if (image.Handle() == 0) return QImage();
  QImage out(image.Width(), image.Height(), QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return out;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    std::memcpy(out.scanLine(y), TopDownRow(image, y), static_cast<std::size_t>(image.scanWidth()));
  }
  return out;
}

// The image from a QImage of any format, converted to premultiplied ARGB first; false for a
// null QImage, leaving the image as it was.
inline bool FromQImage(const QImage& source, c32bppDIB& image) {
  if (source.isNull()) return false;
  const QImage argb = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const std::size_t rowBytes = static_cast<std::size_t>(argb.width()) * 4;
  return PixelImport::Fill(image, argb.width(), argb.height(),
                           [&](std::int32_t y, std::uint8_t* row) { std::memcpy(row, argb.constScanLine(y), rowBytes); });
}

}  // namespace velumor::interop
