#pragma once
// The image as a cairo image surface and back. Header-only: include it where cairo is used
// (pkg-config cairo); the library links no cairo. CAIRO_FORMAT_ARGB32 holds the same
// premultiplied bytes as the image, with its rows the other way up, so each way is one copy.
#include <cairo.h>

#include <cstring>

#include <velumor/interop/pixels.h>

namespace velumor::interop {

// A new ARGB32 surface with a copy of the image, for the caller to cairo_surface_destroy;
// nullptr without an image or when cairo cannot make the surface.
inline cairo_surface_t* ToCairoSurface(const c32bppDIB& image) {
  if (image.Handle() == 0) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.Width(), image.Height());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride, TopDownRow(image, y),
                static_cast<std::size_t>(image.scanWidth()));
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

// The image from an ARGB32 or RGB24 image surface (RGB24 comes out opaque); false for other
// surfaces and formats, leaving the image as it was.
inline bool FromCairoSurface(cairo_surface_t* surface, c32bppDIB& image) {
  if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return false;
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return false;
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  if (!data || width <= 0 || height <= 0) return false;
  return PixelImport::Fill(image, width, height, [&](std::int32_t y, std::uint8_t* row) {
    std::memcpy(row, data + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(width) * 4);
    if (format == CAIRO_FORMAT_RGB24) {
      for (int x = 0; x < width; ++x) row[x * 4 + 3] = 255;  // the unused byte
    }
  });
}

}  // namespace velumor::interop
