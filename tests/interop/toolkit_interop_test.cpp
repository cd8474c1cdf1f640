// The image handed to cairo, GdkPixbuf and Qt and taken back from them, pixel by pixel.
#include <gtest/gtest.h>

#include <velumor/interop/cairo.h>
#include <velumor/interop/gdk_pixbuf.h>
#include <velumor/interop/qt.h>
#include "tests/decoders/picture_fixtures.h"

namespace velumor {
namespace {

using testing::Argb;

// 3 x 2, top row first: opaque, translucent and clear pixels, premultiplied.
const std::vector<std::uint32_t> kPremultiplied = {Argb(255, 200, 100, 50), Argb(128, 100, 50, 25), Argb(0, 0, 0, 0),
                                                   Argb(1, 1, 0, 1),         Argb(254, 3, 254, 128), Argb(64, 64, 0, 32)};

// Writes the fixture through TopDownRow, so row 0 of kPremultiplied becomes the picture's top row;
// the pixel at (2, 1) takes entry 1 * 3 + 2 = 5.
void Fill(c32bppDIB& image) {
  ASSERT_TRUE(image.InitializeDIB(3, 2));
  for (std::int32_t y = 0; y < 2; ++y) {
    for (std::int32_t x = 0; x < 3; ++x) {
      const std::uint32_t argb = kPremultiplied[static_cast<std::size_t>(y * 3 + x)];
      std::memcpy(interop::TopDownRow(image, y) + x * 4, &argb, 4);  // B, G, R, A on this machine
    }
  }
}

// Reads in the order of kPremultiplied, row by row from y = 0, so a whole image compares with a
// plain vector and a wrong pixel count fails too.
std::vector<std::uint32_t> Pixels(const c32bppDIB& image) {
  std::vector<std::uint32_t> out;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    for (std::int32_t x = 0; x < image.Width(); ++x) out.push_back(testing::ArgbAt(image.BitsPointer(), image.Width(), image.Height(), x, y));
  }
  return out;
}

TEST(ToolkitInterop, CairoSurfacesHoldTheSameWordsTopRowFirst) {
  c32bppDIB image;
  Fill(image);
  cairo_surface_t* surface = interop::ToCairoSurface(image);
  ASSERT_NE(surface, nullptr);
  // ARGB32 keeps each pixel as one premultiplied word in the machine's byte order, which is why
  // the words can be compared with the fixture unconverted.
  EXPECT_EQ(cairo_image_surface_get_format(surface), CAIRO_FORMAT_ARGB32);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // cairo picks the row length itself, so rows are reached by its stride and not by width * 4.
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      std::uint32_t word = 0;
      std::memcpy(&word, data + y * stride + x * 4, 4);
      EXPECT_EQ(word, kPremultiplied[static_cast<std::size_t>(y * 3 + x)]) << x << "," << y;
    }
  }
  c32bppDIB back;
  ASSERT_TRUE(interop::FromCairoSurface(surface, back));
  EXPECT_EQ(Pixels(back), kPremultiplied);
  EXPECT_TRUE(back.Alpha());
  cairo_surface_destroy(surface);

  // RGB24 leaves its fourth byte undefined: it comes out opaque.
  cairo_surface_t* rgb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  // Paints the single pixel pure red, giving colour bytes that are defined whatever the fourth one
  // holds.
  cairo_t* cr = cairo_create(rgb);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  ASSERT_TRUE(interop::FromCairoSurface(rgb, back));
  EXPECT_EQ(Pixels(back), std::vector<std::uint32_t>{Argb(255, 255, 0, 0)});
  EXPECT_FALSE(back.Alpha());
  cairo_surface_destroy(rgb);
  cairo_surface_t* a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  // An A8 surface has coverage but no colour. The width of 1 checked next is left from the RGB24
  // picture above.
  EXPECT_FALSE(interop::FromCairoSurface(a8, back));
  EXPECT_EQ(back.Width(), 1) << "a refused surface leaves the image as it was";
  cairo_surface_destroy(a8);
  // An image that was never initialised has no pixels to hand over, and the answer is null instead
  // of an empty surface.
  EXPECT_EQ(interop::ToCairoSurface(c32bppDIB()), nullptr);
}

TEST(ToolkitInterop, GdkPixbufsHoldStraightColourAndComeBackToTheSameBytes) {
  c32bppDIB image;
  Fill(image);
  GdkPixbuf* pixbuf = interop::ToGdkPixbuf(image);
  ASSERT_NE(pixbuf, nullptr);
  ASSERT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 4);
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  // Expected bytes in R, G, B, A order. At (1, 0) red 100 under alpha 128 becomes 200, since 200 *
  // 128 / 255 = 100.4 leads back to 100. Pixel (1, 1) isn't listed and is covered by the round
  // trip below.
  const struct {
    int x, y;
    std::uint8_t r, g, b, a;
  } straight[] = {{0, 0, 200, 100, 50, 255}, {1, 0, 200, 100, 50, 128}, {2, 0, 0, 0, 0, 0},
                  {0, 1, 255, 0, 255, 1},    {2, 1, 255, 0, 128, 64}};
  for (const auto& p : straight) {
    const guchar* px = data + p.y * stride + p.x * 4;
    EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), (std::vector<int>{p.r, p.g, p.b, p.a})) << p.x << "," << p.y;
  }
  c32bppDIB back;
  ASSERT_TRUE(interop::FromGdkPixbuf(pixbuf, back));
  EXPECT_EQ(Pixels(back), kPremultiplied) << "premultiplied, straight and premultiplied again: the same bytes";
  g_object_unref(pixbuf);

  // An RGB pixbuf is opaque.
  GdkPixbuf* rgb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 1);
  // The fill value reads as RRGGBBAA. Its alpha of 00 has no channel to go to here, so both pixels
  // must still come out with alpha 255.
  gdk_pixbuf_fill(rgb, 0x10203000);
  ASSERT_TRUE(interop::FromGdkPixbuf(rgb, back));
  EXPECT_EQ(Pixels(back), (std::vector<std::uint32_t>{Argb(255, 0x10, 0x20, 0x30), Argb(255, 0x10, 0x20, 0x30)}));
  EXPECT_FALSE(back.Alpha());
  g_object_unref(rgb);
}

TEST(ToolkitInterop, QImagesHoldTheSamePremultipliedPixels) {
  c32bppDIB image;
  Fill(image);
  const QImage qimage = interop::ToQImage(image);
  ASSERT_EQ(qimage.format(), QImage::Format_ARGB32_Premultiplied);
  ASSERT_EQ(qimage.size(), QSize(3, 2));
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      // QRgb is laid out as 0xAARRGGBB, the same word as the fixture's, and in this format it
      // holds premultiplied colour.
      const QRgb word = reinterpret_cast<const QRgb*>(qimage.constScanLine(y))[x];
      EXPECT_EQ(word, kPremultiplied[static_cast<std::size_t>(y * 3 + x)]) << x << "," << y;
    }
  }
  // pixelColor undoes the premultiplication for colour but not for alpha, so 128 comes back
  // exactly.
  EXPECT_EQ(qimage.pixelColor(1, 0).alpha(), 128);
  c32bppDIB back;
  ASSERT_TRUE(interop::FromQImage(qimage, back));
  EXPECT_EQ(Pixels(back), kPremultiplied);
  // Other formats are converted by Qt first.
  QImage straight(1, 1, QImage::Format_ARGB32);
  // Format_ARGB32 stores this colour straight. The import must premultiply it: 200, 100, 50 at
  // alpha 128 become 100, 50, 25.
  straight.setPixel(0, 0, qRgba(200, 100, 50, 128));
  ASSERT_TRUE(interop::FromQImage(straight, back));
  EXPECT_EQ(Pixels(back), std::vector<std::uint32_t>{qPremultiply(qRgba(200, 100, 50, 128))});
  // Null stands for "no picture" both ways: a null QImage is refused, and an uninitialised image
  // turns into a null QImage.
  EXPECT_FALSE(interop::FromQImage(QImage(), back));
  EXPECT_TRUE(interop::ToQImage(c32bppDIB()).isNull());
}

}  // namespace
}  // namespace velumor
