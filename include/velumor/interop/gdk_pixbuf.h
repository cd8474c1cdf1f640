#pragma once
// The image as a GdkPixbuf and back. Header-only: include it where GdkPixbuf is used
// (pkg-config gdk-pixbuf-2.0); the library links none of it. A pixbuf holds straight
// (not premultiplied) R, G, B, A bytes, so each way converts every pixel.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <velumor/interop/pixels.h>

namespace velumor::interop {

// A new RGBA pixbuf with the image's pixels in straight colour, for the caller to g_object_unref;
// nullptr without an image or when the pixbuf cannot be made.
inline GdkPixbuf* ToGdkPixbuf(const c32bppDIB& image) {
  if (image.Handle() == 0) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.Width(), image.Height());
  if (!pixbuf) return nullptr;
  guchar* data = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const std::uint8_t* in = TopDownRow(image, y);
    guchar* out = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (std::int32_t x = 0; x < image.Width(); ++x, in += 4, out += 4) {
      const std::uint8_t a = in[3];
      out[0] = Unpremultiply(in[2], a);
      out[1] = Unpremultiply(in[1], a);
      out[2] = Unpremultiply(in[0], a);
      out[3] = a;
    }
  }
  return pixbuf;
}

// The image from an 8-bit RGB or RGBA pixbuf (RGB comes out opaque); false for other layouts,
// leaving the image as it was.
inline bool FromGdkPixbuf(const GdkPixbuf* pixbuf, c32bppDIB& image) {
  if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    return false;
  }
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (channels != (alpha ? 4 : 3)) return false;
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  return PixelImport::Fill(image, width, height, [&](std::int32_t y, std::uint8_t* row) {
    const guchar* in = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x, in += channels, row += 4) {
      const std::uint8_t a = alpha ? in[3] : 255;
      row[0] = Premultiply(in[2], a);
      row[1] = Premultiply(in[1], a);
      row[2] = Premultiply(in[0], a);
      row[3] = a;
    }
  });
}

}  // namespace velumor::interop
