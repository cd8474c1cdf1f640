// CMYK JPEGs, plain and as Adobe writes them (inverted, also as YCCK), load as RGB through both
// picture loaders. The files are written here with libjpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include <velumor/bridge/cGDIPlus.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/picture.h>
#include "platform/gdi/internal/gdi_objects.h"
#include "tests/support/pixel_image.h"

namespace velumor {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Ink {
  std::uint8_t c, m, y, k;
};
struct Rgb {
  int r, g, b;
};

// Left 8 x 8 block: full magenta and yellow (red); right block: half black (grey).
constexpr Ink kInks[2] = {{0, 255, 255, 0}, {0, 0, 0, 128}};
// Each channel is (255 - ink) * (255 - k) / 255. The right block has no coloured ink and k = 128,
// which leaves 127 in all three channels.
constexpr Rgb kColours[2] = {{255, 0, 0}, {127, 127, 127}};

enum class Form { Plain, AdobeInverted, AdobeYcck };

// Encodes a 16 x 8 CMYK picture in memory, one 8 x 8 block per ink, in the requested form.
Bytes WriteCmykJpeg(Form form) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = 16;
  info.image_height = 8;
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  // This has to follow jpeg_set_defaults, which chooses a colour space itself. For YCCK, libjpeg
  // converts the CMYK rows while compressing.
  jpeg_set_colorspace(&info, form == Form::AdobeYcck ? JCS_YCCK : JCS_CMYK);
  // Without subsampling each flat ink fills its own 8 x 8 block, so no colour bleeds across x = 8.
  for (int i = 0; i < info.num_components; ++i) info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
  // jpeg_set_colorspace turns the Adobe marker on for both colour spaces, so the plain form must
  // switch it off afterwards.
  info.write_Adobe_marker = form != Form::Plain;
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row(16 * 4);
  for (int x = 0; x < 16; ++x) {
    const Ink& ink = kInks[x / 8];
    const std::uint8_t stored[4] = {ink.c, ink.m, ink.y, ink.k};
    // The Adobe forms store inverted ink: full magenta, 255, is written as 0.
    for (int k = 0; k < 4; ++k) row[x * 4 + k] = form == Form::Plain ? stored[k] : static_cast<std::uint8_t>(255 - stored[k]);
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(buffer, buffer + size);
  // libjpeg allocated the buffer with malloc, so it is released with free, after the bytes have
  // been copied out.
  std::free(buffer);
  return out;
}

// Samples one pixel inside each block, since x / 8 gives 0 for 3 and 1 for 12. pixelAt returns a
// pointer to B, G, R, A bytes, and the tolerance of 3 absorbs JPEG loss.
void ExpectColours(const char* loader, const auto& pixelAt) {
  for (int x : {3, 12}) {
    const Rgb& want = kColours[x / 8];
    const std::uint8_t* p = pixelAt(x, 4);
    EXPECT_NEAR(p[2], want.r, 3) << loader << " x " << x;
    EXPECT_NEAR(p[1], want.g, 3) << loader << " x " << x;
    EXPECT_NEAR(p[0], want.b, 3) << loader << " x " << x;
    EXPECT_EQ(p[3], 255) << loader;
  }
}

TEST(CmykJpeg, PlainInvertedAndYcckLoadAsRgbThroughBothLoaders) {
  for (const Form form : {Form::Plain, Form::AdobeInverted, Form::AdobeYcck}) {
    SCOPED_TRACE(static_cast<int>(form));
    const Bytes jpeg = WriteCmykJpeg(form);

    c32bppDIB image;
    ASSERT_TRUE(cGDIPlus().LoadPictureGDIplus("", jpeg, image, 0));
    EXPECT_FALSE(image.Alpha());
    ExpectColours("bridge", [&](int x, int y) { return testing::PixelAt(image, x, y); });

    const auto picture = platform::OleLoadPicture(jpeg);
    ASSERT_NE(picture, nullptr);
    // The bitmap belongs to the picture, so picture has to stay alive while its rows are read.
    const platform::Bitmap* bitmap = platform::FindBitmap(picture->Handle());
    ASSERT_NE(bitmap, nullptr);
    ExpectColours("picture loader", [&](int x, int y) { return bitmap->RowFromTop(y) + x * 4; });
  }
}

}  // namespace
}  // namespace velumor
