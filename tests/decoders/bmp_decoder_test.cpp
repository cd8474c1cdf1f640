// The BMP decoder: the direct 32-bit path with its alpha analysis, and the platform loader for
// everything else.
#include <gtest/gtest.h>

#include <velumor/decoders/cBMPparser.h>
#include <velumor/decoders/modParsers.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/error.h>
#include <velumor/platform/gdi.h>
#include <velumor/platform/picture.h>
#include "tests/decoders/picture_fixtures.h"
#include "tests/support/leak_check.h"
#include "tests/support/raised.h"

namespace velumor {
namespace {

using testing::Argb;
using testing::Bytes;
using testing::DibLayout;

// y counts from the top of the picture, whichever way the file stored its rows.
std::uint32_t Pixel(const c32bppDIB& image, std::int32_t x, std::int32_t y) {
  return testing::ArgbAt(image.BitsPointer(), image.Width(), image.Height(), x, y);
}

std::vector<std::uint32_t> AllPixels(const c32bppDIB& image) {
  std::vector<std::uint32_t> out;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    for (std::int32_t x = 0; x < image.Width(); ++x) out.push_back(Pixel(image, x, y));
  }
  return out;
}

// A negative length stands for the size of the whole buffer, without subtracting the offset. A
// caller that passes an offset must therefore pass the length too, as the test with surrounding
// bytes does.
bool Load(const Bytes& file, c32bppDIB& image, std::int32_t offset = 0, std::int32_t length = -1) {
  return cBMPparser().LoadStream(file, image, offset, length < 0 ? static_cast<std::int32_t>(file.size()) : length);
}

// Takes rows as they are seen, top first; there must be at least one, since the first gives the
// width. A top-down file is marked by a negative height, so two rows are written as -2.
Bytes Bmp32(const std::vector<std::vector<std::uint32_t>>& topFirst, bool topDown = false) {
  const auto h = static_cast<std::int32_t>(topFirst.size());
  return testing::BmpFile({.width = static_cast<std::int32_t>(topFirst[0].size()), .height = topDown ? -h : h,
                           .bitCount = 32, .rows = testing::Rows32(topFirst, topDown)});
}

TEST(BmpDecoder, ThirtyTwoBitAlphaKinds) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint32_t>> pixels;
    std::int32_t imageType;
    bool alpha;
  };
  // What separates the first two is a colour greater than its alpha. Blue 200 with alpha 128 is
  // impossible in premultiplied data, so that picture is straight; with blue 100 every pixel fits
  // and it counts as premultiplied. A colour equal to its alpha, like 64 and 64, still fits. Alpha
  // that is 0 throughout, or 255 throughout, carries no information and gives a plain opaque
  // bitmap.
  const std::vector<Case> cases = {
      {"straight", {{Argb(128, 30, 20, 200), Argb(0, 1, 2, 3)}, {Argb(255, 9, 9, 9), Argb(64, 64, 10, 0)}}, fmtBitmapAlpha,
       true},
      {"premultiplied", {{Argb(128, 30, 20, 100), Argb(0, 0, 0, 0)}, {Argb(255, 9, 9, 9), Argb(64, 64, 10, 0)}},
       fmtBitmapPremultiplied, true},
      {"all zero alpha", {{Argb(0, 30, 20, 200), Argb(0, 1, 2, 3)}}, fmtBitmap, false},
      {"all 255 alpha", {{Argb(255, 30, 20, 200), Argb(255, 1, 2, 3)}}, fmtBitmap, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken outside the inner block, so the image is destroyed before the handles are compared.
    testing::HandleSnapshot snapshot;
    {
      c32bppDIB image;
      ASSERT_TRUE(Load(Bmp32(c.pixels), image));
      EXPECT_EQ(image.ImageType(), c.imageType);
      EXPECT_EQ(image.Alpha(), c.alpha);
      for (std::size_t y = 0; y < c.pixels.size(); ++y) {
        for (std::size_t x = 0; x < c.pixels[y].size(); ++x) {
          const std::uint32_t source = c.pixels[y][x];
          // Premultiplied pixels must arrive unchanged. Straight ones are multiplied, so blue 200
          // at alpha 128 becomes about 100. For a plain bitmap only the alpha byte is filled in,
          // so 0x001E14C8 becomes 0xFF1E14C8.
          std::uint32_t expected = source;
          if (c.imageType == fmtBitmapAlpha) expected = testing::Premultiplied(source);
          if (c.imageType == fmtBitmap) expected = source | 0xFF000000u;
          EXPECT_EQ(Pixel(image, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)), expected) << x << "," << y;
        }
      }
    }
    snapshot.ExpectUnchanged();
  }
}

TEST(BmpDecoder, TopDownMatchesBottomUpAndOffsetsMatchZero) {
  // Three different rows of two pixels: a flipped picture, or width and height exchanged, could
  // not pass for the right one.
  const std::vector<std::vector<std::uint32_t>> picture = {{Argb(255, 1, 2, 3), Argb(255, 4, 5, 6)},
                                                           {Argb(255, 7, 8, 9), Argb(128, 10, 11, 12)},
                                                           {Argb(0, 0, 0, 0), Argb(255, 13, 14, 15)}};
  c32bppDIB up, down, inside;
  ASSERT_TRUE(Load(Bmp32(picture, false), up));
  ASSERT_TRUE(Load(Bmp32(picture, true), down));
  EXPECT_EQ(AllPixels(up), AllPixels(down));
  EXPECT_EQ(Pixel(up, 0, 0), Argb(255, 1, 2, 3));  // the top row stays on top

  const Bytes file = Bmp32(picture);
  // 37 bytes before the file and 11 after it. The odd start leaves the header fields unaligned,
  // and offsets inside the file must be counted from its own beginning, not from the buffer's.
  Bytes larger(37, 0xAB);
  larger.insert(larger.end(), file.begin(), file.end());
  larger.resize(larger.size() + 11, 0xCD);
  ASSERT_TRUE(Load(larger, inside, 37, static_cast<std::int32_t>(file.size())));
  EXPECT_EQ(AllPixels(inside), AllPixels(up));
}

TEST(BmpDecoder, OtherFormsGoThroughThePlatformLoaderAndComeOutOpaque) {
  // The indexed cases pick from these four colours. At 1 bpp the top bit of 0x80 is the first
  // pixel, index 1; at 4 bpp the high half of 0x20 gives index 2. In RLE8 the pair 2, 1 is a run
  // of two pixels of index 1, and 0, 1 ends the bitmap. In RLE4 the run 2, 0x32 alternates between
  // 3 and 2, so the first pixel is index 3.
  const std::vector<testing::Rgb> palette = {{0, 0, 0}, {250, 10, 20}, {30, 200, 40}, {50, 60, 190}};
  struct Case {
    const char* name;
    DibLayout layout;
    std::uint32_t topLeft;
  };
  // The cases without a palette store colours directly. The 16-bit word 0x7C00 has all five red
  // bits set, which widens to 255. The 24-bit bytes 3, 2, 1 are blue, green, red. The bit-field
  // case puts red in the low byte, and its fourth byte, 0x40, belongs to no mask and must not turn
  // into alpha.
  const std::vector<Case> cases = {
      {"1 bpp", {.width = 2, .height = 1, .bitCount = 1, .palette = {palette[0], palette[1]}, .rows = {0x80, 0, 0, 0}},
       Argb(255, 250, 10, 20)},
      {"4 bpp", {.width = 1, .height = 1, .bitCount = 4, .palette = palette, .rows = {0x20, 0, 0, 0}, .colorsUsed = 4},
       Argb(255, 30, 200, 40)},
      {"8 bpp", {.width = 1, .height = 1, .bitCount = 8, .palette = palette, .rows = {3, 0, 0, 0}, .colorsUsed = 4},
       Argb(255, 50, 60, 190)},
      {"RLE8", {.width = 2, .height = 1, .bitCount = 8, .compression = platform::BI_RLE8, .palette = palette,
                .rows = {2, 1, 0, 1}, .colorsUsed = 4},
       Argb(255, 250, 10, 20)},
      {"RLE4", {.width = 2, .height = 1, .bitCount = 4, .compression = platform::BI_RLE4, .palette = palette,
                .rows = {2, 0x32, 0, 1}, .colorsUsed = 4},
       Argb(255, 50, 60, 190)},
      {"16 bpp", {.width = 1, .height = 1, .bitCount = 16, .rows = {0x00, 0x7C, 0, 0}}, Argb(255, 255, 0, 0)},
      {"24 bpp", {.width = 1, .height = 1, .bitCount = 24, .rows = {3, 2, 1, 0}}, Argb(255, 1, 2, 3)},
      {"32 bpp bit fields",
       {.width = 1, .height = 1, .bitCount = 32, .compression = platform::BI_BITFIELDS,
        .masks = {0xFF, 0xFF00, 0xFF0000}, .rows = {1, 2, 3, 0x40}},
       Argb(255, 1, 2, 3)},
      {"core header", {.width = 1, .height = 1, .bitCount = 8, .headerSize = 12,
                       .palette = std::vector<testing::Rgb>(256, palette[2]), .rows = {7, 0, 0, 0}},
       Argb(255, 30, 200, 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::HandleSnapshot snapshot;
    {
      c32bppDIB image;
      ASSERT_TRUE(Load(testing::BmpFile(c.layout), image));
      EXPECT_EQ(image.ImageType(), fmtBitmap);
      // Checked apart from the pixel, because the image's own flag tells later users whether there
      // is alpha to honour.
      EXPECT_FALSE(image.Alpha());
      EXPECT_EQ(image.Width(), c.layout.width);
      EXPECT_EQ(Pixel(image, 0, 0), c.topLeft);
    }
    snapshot.ExpectUnchanged();
  }
}

// The picture's size in HIMETRIC times 1440 passes 32 bits at 56,365 rows (at 96 dpi): every
// bitmap we write must still load.
TEST(BmpDecoder, TallBitmapsThroughThePlatformLoaderKeepTheirSize) {
  // The first two heights sit on either side of the limit. 56364 rows give 56364 * 2540 / 96 *
  // 1440 = 2,147,468,400, just below 2^31; one row more gives 2,147,506,500, just above it. 200000
  // is far beyond.
  for (const std::int32_t rows : {56364, 56365, 200000}) {
    SCOPED_TRACE(rows);
    // A row of one 24-bit pixel takes 3 bytes and is padded to 4.
    Bytes pixels(static_cast<std::size_t>(rows) * 4, 0);
    pixels[0] = 7;  // the bottom row's blue
    c32bppDIB image;
    ASSERT_TRUE(Load(testing::BmpFile({.width = 1, .height = rows, .bitCount = 24, .rows = pixels}), image));
    EXPECT_EQ(image.Width(), 1);
    EXPECT_EQ(image.Height(), rows);
    // The only coloured pixel is in the last row, so finding it here shows that no rows were lost
    // and that the picture is upright.
    EXPECT_EQ(Pixel(image, 0, rows - 1), Argb(255, 0, 0, 7));
  }
}

// Bit fields with an alpha mask (the V4 and V5 headers that image editors write, or the
// alpha-bit-fields compression) keep their alpha, which is straight whatever the colours.
TEST(BmpDecoder, BitFieldsWithAnAlphaMaskKeepTheirStraightAlpha) {
  constexpr std::uint32_t kAlphaBitFields = 6;
  // The masks are listed red, green, blue, alpha, here for pixels whose bytes are stored blue
  // first.
  const std::vector<std::uint32_t> bgra = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  // Stored pixels (as little-endian words) and what they hold, top-left then top-right.
  const Bytes twoPixels = {50, 100, 200, 127, 10, 20, 30, 200};
  // The right pixel is the telling one: 30, 20 and 10 are all below alpha 200, so judged by its
  // colours it could be premultiplied. The mask decides instead, and red must come out near 30 *
  // 200 / 255 = 24.
  const std::uint32_t left = Argb(127, 200, 100, 50), right = Argb(200, 30, 20, 10);  // right: colours < alpha
  struct Case {
    const char* name;
    DibLayout layout;
    std::uint32_t topLeft, topRight;
    std::int32_t imageType;
  };
  // In the 10-bit case the bytes form the word 0xBFF003FF. Its top two bits are 2 of 3, so alpha
  // is 170; red and blue have all ten bits set and green none. That picture is one pixel wide, so
  // its topRight of 0 is not compared. With an alpha of 255 throughout, or no alpha mask at all,
  // the result is an ordinary opaque bitmap; in the latter the stored 127 and 200 are ignored.
  const std::vector<Case> cases = {
      {"V5 header", {.width = 2, .height = 1, .bitCount = 32, .compression = platform::BI_BITFIELDS, .headerSize = 124,
                     .masks = bgra, .rows = twoPixels},
       testing::Premultiplied(left), testing::Premultiplied(right), fmtBitmapAlpha},
      {"V4 header, red in the low byte",
       {.width = 2, .height = 1, .bitCount = 32, .compression = platform::BI_BITFIELDS, .headerSize = 108,
        .masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, .rows = twoPixels},
       testing::Premultiplied(Argb(127, 50, 100, 200)), testing::Premultiplied(Argb(200, 10, 20, 30)), fmtBitmapAlpha},
      {"alpha bit fields after a 40-byte header",
       {.width = 2, .height = 1, .bitCount = 32, .compression = kAlphaBitFields, .masks = bgra, .rows = twoPixels},
       testing::Premultiplied(left), testing::Premultiplied(right), fmtBitmapAlpha},
      {"10-bit colours, 2-bit alpha",
       {.width = 1, .height = 1, .bitCount = 32, .compression = platform::BI_BITFIELDS, .headerSize = 124,
        .masks = {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, .rows = {0xFF, 0x03, 0xF0, 0xBF}},
       testing::Premultiplied(Argb(170, 255, 0, 255)), 0, fmtBitmapAlpha},
      {"an alpha mask but every pixel opaque",
       {.width = 2, .height = 1, .bitCount = 32, .compression = platform::BI_BITFIELDS, .headerSize = 124,
        .masks = bgra, .rows = {1, 2, 3, 255, 4, 5, 6, 255}},
       Argb(255, 3, 2, 1), Argb(255, 6, 5, 4), fmtBitmap},
      {"a V5 header without an alpha mask",
       {.width = 2, .height = 1, .bitCount = 32, .compression = platform::BI_BITFIELDS, .headerSize = 124,
        .masks = {0xFF0000, 0xFF00, 0xFF, 0}, .rows = twoPixels},
       Argb(255, 200, 100, 50), Argb(255, 30, 20, 10), fmtBitmap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::HandleSnapshot snapshot;
    {
      c32bppDIB image;
      ASSERT_TRUE(Load(testing::BmpFile(c.layout), image));
      EXPECT_EQ(image.ImageType(), c.imageType);
      // The flag has to agree with the image type in all the cases, so the table needs no column
      // for it.
      EXPECT_EQ(image.Alpha(), c.imageType == fmtBitmapAlpha);
      EXPECT_EQ(Pixel(image, 0, 0), c.topLeft);
      if (c.layout.width > 1) {
        EXPECT_EQ(Pixel(image, 1, 0), c.topRight);
      }
    }
    snapshot.ExpectUnchanged();
  }
}

// Failure has two forms here: data that is refused returns false and leaves the image empty, while
// a buffer too short for the header fields raises an error. The same image serves all the
// attempts, which works because it must hold no bitmap after each refusal.
TEST(BmpDecoder, ShortOrUnreadableStreams) {
  testing::HandleSnapshot snapshot;
  {
    c32bppDIB image;
    Bytes file = Bmp32({{Argb(255, 1, 2, 3), Argb(255, 4, 5, 6)}});
    // One byte short of the pixel data: the platform loader gets it and refuses it as well.
    EXPECT_FALSE(Load(file, image, 0, static_cast<std::int32_t>(file.size()) - 1));
    EXPECT_EQ(image.Handle(), 0u);

    // Neither BMP nor anything else the loader reads.
    EXPECT_FALSE(Load(Bytes(64, 0x11), image));
    // Only the first four bytes are set and the other 60 stay zero, so the start looks like a
    // metafile with no usable content behind it.
    Bytes metafile(64, 0);
    metafile[0] = 0xD7, metafile[1] = 0xCD, metafile[2] = 0xC6, metafile[3] = 0x9A;
    EXPECT_FALSE(Load(metafile, image));
    EXPECT_EQ(image.Handle(), 0u);

    // The header fields up to offset 30 must be inside the buffer.
    EXPECT_EQ(testing::Raised([&] { Load(Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, image); })
                  .Number(),
              kErrSubscriptOutOfRange);
  }
  snapshot.ExpectUnchanged();
}

TEST(BmpDecoder, BadSizeFailsAtOnceAndAHeldImageBlocksTheLoader) {
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(3, 3));
  // Kept to show that the failed loads neither replace nor release the bitmap the image already
  // has.
  const platform::HBITMAP held = image.Handle();
  // Zero width, negative width and zero height. A negative height is not among them, because it is
  // valid and means top-down.
  for (const auto& [w, h] : {std::pair{0, 1}, std::pair{-4, 1}, std::pair{1, 0}}) {
    EXPECT_FALSE(Load(testing::BmpFile({.width = w, .height = h, .bitCount = 32, .rows = Bytes(4)}), image));
    EXPECT_EQ(image.Handle(), held);
  }
  // Not the direct path, and the object already holds a bitmap: false without the loader.
  EXPECT_FALSE(Load(testing::BmpFile({.width = 1, .height = 1, .bitCount = 24, .rows = Bytes(4)}), image));
  EXPECT_EQ(image.Handle(), held);
  // The size must survive as well as the handle, since the two describe the same bitmap.
  EXPECT_EQ(image.Width(), 3);
}

TEST(BmpDecoder, ConvertsAPlatformBitmapUpright) {
  testing::HandleSnapshot snapshot;
  {
    // A 1 x 2 bottom-up DIB section: red on top, blue below.
    platform::BITMAPINFO info{};
    // The positive height of 2 makes the section bottom-up, so the first row in memory is the
    // lower one.
    info.bmiHeader = {sizeof(platform::BITMAPINFOHEADER), 1, 2, 1, 24, platform::BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const platform::HBITMAP bitmap = platform::CreateDIBSection(0, &info, platform::DIB_RGB_COLORS, &bits);
    auto* p = static_cast<std::uint8_t*>(bits);
    p[0] = 255;  // bottom row first: blue
    // Each row is 3 bytes padded to 4, so the upper row starts at 4, and red is the third byte of
    // its pixel.
    p[4 + 2] = 255;  // top row: red
    // From here the picture owns the bitmap, so the test must not delete it as well.
    const auto picture = PictureFromHandle(bitmap, platform::PICTYPE_BITMAP);
    ASSERT_NE(picture, nullptr);
    c32bppDIB image;
    ASSERT_TRUE(cBMPparser().ConvertstdPicTo32bpp(picture.get(), image));
    EXPECT_EQ(image.ImageType(), fmtBitmap);
    EXPECT_EQ(Pixel(image, 0, 0), Argb(255, 255, 0, 0));
    EXPECT_EQ(Pixel(image, 0, 1), Argb(255, 0, 0, 255));
    // Without a picture the answer is simply false, even though the image already holds one from
    // the call before.
    EXPECT_FALSE(cBMPparser().ConvertstdPicTo32bpp(nullptr, image));
  }
  snapshot.ExpectUnchanged();  // the picture owned the bitmap and destroyed it
}

// A picture that decodes only when drawn may find its data damaged then: the conversion fails
// and leaves no image behind.
TEST(BmpDecoder, APictureThatFailsToDecodeWhenDrawnConvertsToNothing) {
  // Reports a valid size of 3 by 2 and fails only when the pixels are asked for, so the conversion
  // cannot notice the damage beforehand.
  struct Damaged final : platform::DeferredPixels {
    std::int32_t Width() const override { return 3; }
    std::int32_t Height() const override { return 2; }
    bool DecodeInto(std::uint8_t*, std::ptrdiff_t) override { return false; }
  };
  testing::HandleSnapshot snapshot;
  {
    const platform::Picture picture(std::make_unique<Damaged>());
    c32bppDIB image;
    EXPECT_FALSE(cBMPparser().ConvertstdPicTo32bpp(&picture, image));
    // An image prepared for the expected size must be given up again when decoding fails, or the
    // caller would be left with a blank picture.
    EXPECT_EQ(image.Handle(), 0u);
    EXPECT_EQ(picture.Handle(), 0u);
  }
  snapshot.ExpectUnchanged();
}

}  // namespace
}  // namespace velumor
