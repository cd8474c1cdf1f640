// Saving and loading through the graphics bridge; every written file is read back by libpng or
// libjpeg-turbo directly, and every loaded file was written by them.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <vector>

#include <velumor/image/c32bppDIB.h>
#include <velumor/bridge/cGDIPlus.h>
#include <velumor/platform/gdiplus_graphics.h>
#include <velumor/platform/library.h>
#include "tests/support/leak_check.h"
#include "tests/support/pixel_image.h"
#include "tests/support/temp_dir.h"

namespace velumor {
namespace {

using testing::Bgra;
using testing::GetBgra;
using testing::HandleSnapshot;

// The four bytes lie in the order of PNG_FORMAT_RGBA, so libpng can fill a vector of these
// directly. Reordering or adding members would break ReadPngWithLibpng. The image helpers use
// Bgra, which has blue first.
struct Rgba {
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// Straight-alpha pixels of a PNG as libpng reads them, top row first.
std::vector<Rgba> ReadPngWithLibpng(const std::vector<std::uint8_t>& bytes, int& width, int& height) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  // On failure the result is empty and width and height are not written, so callers set them to 0
  // first and check them or the pixel count.
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return {};
  png.format = PNG_FORMAT_RGBA;
  std::vector<Rgba> pixels(static_cast<std::size_t>(png.width) * png.height);
  // A row stride of 0 asks for tightly packed rows, top row first.
  if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) return {};
  width = static_cast<int>(png.width);
  height = static_cast<int>(png.height);
  return pixels;
}

std::vector<std::uint8_t> WritePngWithLibpng(const std::vector<Rgba>& pixels, int width, int height, bool alpha) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rows;
  for (const Rgba& p : pixels) {
    rows.insert(rows.end(), {p.r, p.g, p.b});
    if (alpha) rows.push_back(p.a);
  }
  // The first call has no buffer and only works out the size needed. The second writes the file
  // and sets size to the bytes used, to which the vector is then cut.
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&png, nullptr, &size, 0, rows.data(), 0, nullptr);
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&png, out.data(), &size, 0, rows.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// A 4 x 3 picture with a distinct, premultiplied colour in every pixel and alpha from 0 to 255.
void FillPattern(c32bppDIB& image) {
  // ASSERT_TRUE leaves the function it stands in, so this helper has to return void, and a failure
  // here does not stop the calling test.
  ASSERT_TRUE(image.InitializeDIB(4, 3));
  testing::FillImage(image, [](int x, int y) {
    const int a = (x + 4 * y) * 23;  // 0 .. 253; pixel (3, 2) is made opaque below
    const int alpha = (x == 3 && y == 2) ? 255 : a;
    // Each colour is a fraction of alpha, so none exceeds it and the pixel is validly
    // premultiplied. Pixel (2, 1) has alpha 6 * 23 = 138, giving blue 69, green 46 and red 69.
    return Bgra{static_cast<std::uint8_t>(alpha * x / 4), static_cast<std::uint8_t>(alpha * y / 3),
                static_cast<std::uint8_t>(alpha / 2), static_cast<std::uint8_t>(alpha)};
  });
}

// The straight colour a premultiplied byte stands for, rounded.
// The smallest straight value whose truncating premultiply gives c back.
std::uint8_t Straight(std::uint8_t c, std::uint8_t a) {
  // Adding a - 1 rounds the division up. For c = 69 and a = 138 the result is 128, and 128 * 138 /
  // 255 truncates to 69 again, whereas 127 would give 68. Alpha 0 is handled apart to avoid
  // dividing by zero.
  return a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255, (c * 255 + a - 1) / a));
}

// The handle snapshot is taken when the fixture is constructed and the object count in SetUp, both
// before the test body. TearDown runs after the body's locals are destroyed, so anything still
// alive then counts as a leak. Tests must therefore end the tokens they start.
class BridgeCodecs : public ::testing::Test {
 protected:
  void SetUp() override { objects_ = platform::LiveGdiplusObjectCount(); }
  void TearDown() override {
    handles_.ExpectUnchanged();
    EXPECT_EQ(platform::LiveGdiplusObjectCount(), objects_) << "graphics bridge objects left alive";
  }
  HandleSnapshot handles_;
  std::size_t objects_ = 0;
};

TEST_F(BridgeCodecs, PngInMemoryHoldsTheStraightPixelsTopRowFirst) {
  c32bppDIB image;
  FillPattern(image);
  // The block is 4 * 3 pixels of 4 bytes, 48 in all.
  const std::vector<std::uint8_t> before(image.BitsPointer(), image.BitsPointer() + 48);
  // The array starts with other bytes, so the save must replace the contents: a PNG appended to
  // them could not be read back.
  std::vector<std::uint8_t> bytes{1, 2, 3};
  ASSERT_TRUE(cGDIPlus().SaveToPNG("", bytes, image, 0));
  EXPECT_EQ(std::vector<std::uint8_t>(image.BitsPointer(), image.BitsPointer() + 48), before)
      << "saving leaves the pixel block alone";
  int width = 0, height = 0;
  const auto pixels = ReadPngWithLibpng(bytes, width, height);
  ASSERT_EQ(width, 4);
  ASSERT_EQ(height, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const Bgra p = GetBgra(image, x, y);
      // GetBgra returns premultiplied bytes with blue first, so red comes from index 2. Each is
      // turned back into straight colour, the form PNG stores.
      const Rgba expected{Straight(p[2], p[3]), Straight(p[1], p[3]), Straight(p[0], p[3]), p[3]};
      EXPECT_EQ(pixels[static_cast<std::size_t>(y) * 4 + x], expected) << x << "," << y;
    }
  }
}

// An opaque picture is written as RGB, any other as RGBA; either reads back to the same block.
TEST_F(BridgeCodecs, PngIsRgbForOpaquePicturesAndReadsBackExactly) {
  const struct {
    const char* name;
    std::uint8_t alphaOfOnePixel;
    int colourType;
  } cases[] = {
      {"opaque", 255, PNG_COLOR_TYPE_RGB},
      {"one translucent pixel", 254, PNG_COLOR_TYPE_RGB_ALPHA},
      {"one transparent pixel", 0, PNG_COLOR_TYPE_RGB_ALPHA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c32bppDIB image;
    ASSERT_TRUE(image.InitializeDIB(37, 5));
    testing::FillImage(image, [&](int x, int y) {
      // Only the very last pixel varies, so the opaque check has to look at the whole picture to
      // choose the right colour type.
      const std::uint8_t a = x == 36 && y == 4 ? c.alphaOfOnePixel : 255;
      // The colours are premultiplied with truncation. With alpha 254 the last pixel's blue is 252
      // * 254 / 255 = 251, and the round trip must return just that value.
      return Bgra{static_cast<std::uint8_t>(x * 7 * a / 255), static_cast<std::uint8_t>(y * 50 * a / 255),
                  static_cast<std::uint8_t>((x + y) * a / 255), a};
    });
    std::vector<std::uint8_t> png;
    ASSERT_TRUE(cGDIPlus().SaveToPNG("", png, image, 0));
    ASSERT_GT(png.size(), 26u);
    // The colour type sits at offset 25: 8 signature bytes, 4 of length, 4 of chunk name, 4 each
    // of width and height, and 1 of bit depth come before it.
    EXPECT_EQ(png[25], c.colourType);
    c32bppDIB loaded;
    ASSERT_TRUE(cGDIPlus().LoadPictureGDIplus("", png, loaded, 0));
    ASSERT_EQ(loaded.Width(), 37);
    EXPECT_TRUE(std::equal(image.BitsPointer(), image.BitsPointer() + 37 * 5 * 4, loaded.BitsPointer()));
  }
}

TEST_F(BridgeCodecs, PngFileAndJpegFileAreWrittenWithAGivenToken) {
  testing::TempDir dir;
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(16, 8));
  testing::FillImage(image, [](int x, int) { return x < 8 ? Bgra{200, 100, 50, 255} : Bgra{10, 220, 30, 255}; });
  const std::uint32_t token = image.CreateGDIplusToken();
  ASSERT_NE(token, 0u);
  // When the output goes to a file the array argument must stay as it was, which the single 7
  // shows after both saves.
  std::vector<std::uint8_t> untouched{7};
  EXPECT_TRUE(cGDIPlus().SaveToPNG(dir.File("a.png"), untouched, image, token));
  EXPECT_TRUE(cGDIPlus().SaveToJPG(dir.File("a.jpg"), untouched, image, token));
  EXPECT_TRUE(platform::IsGdiplusTokenLive(token)) << "a lent token is never shut down";
  // The test created the token and lent it to both saves, so ending it is the test's own job.
  image.DestroyGDIplusToken(token);
  EXPECT_EQ(untouched, std::vector<std::uint8_t>{7});

  int width = 0, height = 0;
  const auto png = ReadPngWithLibpng(testing::ReadAll(dir.File("a.png")), width, height);
  ASSERT_EQ(png.size(), 128u);
  // The fill colour {200, 100, 50} is blue first, so libpng's red-first pixel reads 50, 100, 200.
  EXPECT_EQ(png[0], (Rgba{50, 100, 200, 255}));
  EXPECT_EQ(png[127], (Rgba{30, 220, 10, 255}));

  const auto jpeg = testing::ReadAll(dir.File("a.jpg"));
  tjhandle decoder = tjInitDecompress();
  std::vector<std::uint8_t> rgb(16 * 8 * 3);
  ASSERT_EQ(tjDecompress2(decoder, jpeg.data(), jpeg.size(), rgb.data(), 16, 0, 8, TJPF_RGB, 0), 0);
  tjDestroy(decoder);
  // JPEG is lossy, so the decoded colours are compared with a tolerance of 6 instead of exactly.
  EXPECT_NEAR(rgb[0], 50, 6);
  EXPECT_NEAR(rgb[1], 100, 6);
  EXPECT_NEAR(rgb[2], 200, 6);
  EXPECT_NEAR(rgb[(16 * 8 - 1) * 3 + 1], 220, 6);
}

// The first luminance quantisation value of a baseline JPEG: quality q scales the standard
// table's 16 by (200 - 2q) / 100 (q >= 50), rounded: 3 at quality 90.
int FirstLuminanceQuantiser(const std::vector<std::uint8_t>& jpeg) {
  // The search starts after the two-byte start marker, and the bound keeps jpeg[i + 5] inside the
  // array.
  for (std::size_t i = 2; i + 5 < jpeg.size(); ++i) {
    // After the marker FF DB come two length bytes and one byte with precision and table number,
    // so the first table value is five bytes after the marker's start. It returns -1 if there is
    // no such marker.
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB) return jpeg[i + 5];
  }
  return -1;
}

TEST_F(BridgeCodecs, JpegIsAlwaysQuality90) {
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(8, 8));
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(cGDIPlus().SaveToJPG("", bytes, image, 0));
  // The 50 rounds the integer division: (16 * 20 + 50) / 100 = 3.
  EXPECT_EQ(FirstLuminanceQuantiser(bytes), (16 * (200 - 2 * 90) + 50) / 100);
}

TEST_F(BridgeCodecs, SavingFailsWithoutImageOrBridgeAndLeavesTheArray) {
  c32bppDIB empty;
  std::vector<std::uint8_t> bytes{9, 9};
  EXPECT_FALSE(cGDIPlus().SaveToPNG("", bytes, empty, 0));
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(2, 2));
  {
    // The bridge is absent only while this object lives. The closing brace brings it back, so the
    // save to a missing directory below fails for its own reason.
    platform::testing::WithoutGraphicsBridge removed;
    EXPECT_FALSE(cGDIPlus().SaveToPNG("", bytes, image, 0));
    EXPECT_FALSE(cGDIPlus().SaveToJPG("", bytes, image, 0));
  }
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{9, 9}));
  testing::TempDir dir;
  EXPECT_FALSE(cGDIPlus().SaveToPNG(dir.File("missing/x.png"), bytes, image, 0));
}

TEST_F(BridgeCodecs, LoadingAPngWithAlphaPremultipliesAndKeepsTheTopRowOnTop) {
  const std::vector<Rgba> pixels{{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0},
                                 {10, 20, 30, 40}, {200, 100, 50, 255}, {255, 255, 255, 1}};
  const auto png = WritePngWithLibpng(pixels, 3, 2, true);
  c32bppDIB image;
  ASSERT_TRUE(cGDIPlus().LoadPictureGDIplus("", png, image, 0));
  ASSERT_EQ(image.Width(), 3);
  ASSERT_EQ(image.Height(), 2);
  EXPECT_TRUE(image.Alpha());
  EXPECT_EQ(image.ImageType(), fmtPNG);
  for (int i = 0; i < 6; ++i) {
    const Rgba& p = pixels[static_cast<std::size_t>(i)];
    // The pixel {10, 20, 30, 40} tells truncating from rounding: 10 * 40 / 255 is 1.57 and must
    // give 1, and 30 * 40 / 255 is 4.7 and must give 4. A pixel with alpha 0 loses its colour
    // entirely.
    const auto pre = [&](int c) { return static_cast<std::uint8_t>(c * p.a / 255); };  // truncated, as every decoder does
    EXPECT_EQ(GetBgra(image, i % 3, i / 3), (Bgra{pre(p.b), pre(p.g), pre(p.r), p.a})) << i;
  }
}

TEST_F(BridgeCodecs, LoadingOpaqueFilesClearsAlpha) {
  testing::TempDir dir;
  const auto png = WritePngWithLibpng({{1, 2, 3, 255}, {4, 5, 6, 255}}, 2, 1, false);
  c32bppDIB image;
  ASSERT_TRUE(cGDIPlus().LoadPictureGDIplus("", png, image, 0));
  EXPECT_FALSE(image.Alpha());
  EXPECT_EQ(GetBgra(image, 1, 0), (Bgra{6, 5, 4, 255}));

  // A JPEG written by libjpeg-turbo, loaded from a file.
  std::vector<std::uint8_t> rgb(8 * 8 * 3, 128);
  tjhandle encoder = tjInitCompress();
  // A null pointer with size 0 makes the encoder allocate the output itself. It belongs to the
  // caller and must go back through tjFree, which is done once the bytes are in the file.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(encoder, rgb.data(), 8, 0, 8, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, 0), 0);
  testing::WriteAll(dir.File("g.jpg"), std::vector<unsigned char>(jpeg, jpeg + size));
  tjFree(jpeg);
  tjDestroy(encoder);
  ASSERT_TRUE(cGDIPlus().LoadPictureGDIplus(dir.File("g.jpg"), {}, image, 0));
  EXPECT_EQ(image.Width(), 8);
  EXPECT_FALSE(image.Alpha());
  // The loader reports fmtPNG for this JPEG as well, so the image type does not reveal the format
  // of the source file.
  EXPECT_EQ(image.ImageType(), fmtPNG);
  const Bgra centre = GetBgra(image, 4, 4);
  EXPECT_NEAR(centre[1], 128, 2);
  EXPECT_EQ(centre[3], 255);
}

// A GIF as giflib writes it: a 4 x 4 screen, an interlaced 3 x 4 frame at (1, 0) whose index 2
// is transparent, palette colours 0..2.
std::vector<std::uint8_t> WriteGifWithGiflib() {
  std::vector<std::uint8_t> out;
  int error = 0;
  // giflib hands every piece of output to this callback, which finds the vector through UserData.
  // It must return the number of bytes taken, as giflib treats any other count as a write error.
  GifFileType* gif = EGifOpen(&out, [](GifFileType* g, const GifByteType* bytes, int n) {
    auto* sink = static_cast<std::vector<std::uint8_t>*>(g->UserData);
    sink->insert(sink->end(), bytes, bytes + n);
    return n;
  }, &error);
  const GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  ColorMapObject* palette = GifMakeMapObject(4, colours);
  // The graphics control extension that carries transparency belongs to GIF89a, so the version is
  // set before the screen descriptor writes the header.
  EGifSetGifVersion(gif, true);
  // The background is index 3, a colour that no frame pixel uses. If a loader painted the
  // uncovered column with it, the result would differ from the transparency the test expects.
  EXPECT_EQ(EGifPutScreenDesc(gif, 4, 4, 2, 3, palette), GIF_OK);
  GraphicsControlBlock control{};
  control.TransparentColor = 2;
  GifByteType extension[4];
  const size_t length = EGifGCBToExtension(&control, extension);
  // The extension applies to the image that follows it, so it must be written before the image
  // descriptor.
  EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension), GIF_OK);
  EXPECT_EQ(EGifPutImageDesc(gif, 1, 0, 3, 4, true, nullptr), GIF_OK);
  // Rows in interlaced order (0, 2, 1, 3 for four rows); row r holds index (r + column) % 3.
  for (int row : {0, 2, 1, 3}) {
    GifPixelType line[3];
    for (int c = 0; c < 3; ++c) line[c] = static_cast<GifPixelType>((row + c) % 3);
    EXPECT_EQ(EGifPutLine(gif, line, 3), GIF_OK);
  }
  // Closing writes the trailer through the callback, so the vector is complete only after this
  // call.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(palette);
  return out;
}

TEST_F(BridgeCodecs, LoadingAGifTakesItsFirstFrameOnATransparentScreen) {
  c32bppDIB image;
  ASSERT_TRUE(cGDIPlus().LoadPictureGDIplus("", WriteGifWithGiflib(), image, 0));
  ASSERT_EQ(image.Width(), 4);
  ASSERT_EQ(image.Height(), 4);
  EXPECT_TRUE(image.Alpha());
  // Index 2 is blue in the palette but is the transparent index, so it is expected as all zeros,
  // not as blue with alpha 0.
  const Bgra colours[3] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {0, 0, 0, 0}};
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(GetBgra(image, 0, y), (Bgra{0, 0, 0, 0})) << "left of the frame";
    for (int c = 0; c < 3; ++c) EXPECT_EQ(GetBgra(image, 1 + c, y), colours[(y + c) % 3]) << c << "," << y;
  }
}

TEST_F(BridgeCodecs, UnreadableInputFailsAndLeavesNoImage) {
  c32bppDIB image;
  ASSERT_TRUE(image.InitializeDIB(2, 2));
  // The PNG signature is right, but the data ends inside the name of the first chunk, so
  // recognising the format is not enough to load it.
  const std::vector<std::uint8_t> garbage{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H'};
  EXPECT_FALSE(cGDIPlus().LoadPictureGDIplus("", garbage, image, 0));
  EXPECT_FALSE(cGDIPlus().LoadPictureGDIplus("", {'B', 'M', 0, 0}, image, 0));
  EXPECT_FALSE(cGDIPlus().LoadPictureGDIplus("", {}, image, 0));
  EXPECT_FALSE(cGDIPlus().LoadPictureGDIplus("/nonexistent/file.png", {}, image, 0));
  EXPECT_EQ(image.Width(), 2) << "nothing decoded, so the image object was not touched";
  {
    platform::testing::WithoutGraphicsBridge removed;
    // This PNG is valid, so the failure can only come from the bridge being absent.
    const auto png = WritePngWithLibpng({{1, 2, 3, 255}}, 1, 1, false);
    EXPECT_FALSE(cGDIPlus().LoadPictureGDIplus("", png, image, 0));
  }
}

TEST_F(BridgeCodecs, CutOffFilesNeverLoadGarbage) {
  c32bppDIB source;
  FillPattern(source);
  std::vector<std::uint8_t> png, jpeg;
  ASSERT_TRUE(cGDIPlus().SaveToPNG("", png, source, 0));
  ASSERT_TRUE(cGDIPlus().SaveToJPG("", jpeg, source, 0));
  const std::uint32_t token = source.CreateGDIplusToken();
  // All three files are 4 pixels wide, so a single width check serves for each format.
  for (const auto& file : {png, jpeg, WriteGifWithGiflib()}) {
    for (std::size_t length = 1; length < file.size(); ++length) {
      // A new image for each length starts without a handle, so a handle of 0 after a failed load
      // shows that nothing was left half built.
      c32bppDIB image;
      const std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
      if (cGDIPlus().LoadPictureGDIplus("", cut, image, token)) {
        EXPECT_EQ(image.Width(), 4) << length;  // only a file whose end carried nothing may load
      } else {
        EXPECT_EQ(image.Handle(), 0u) << length;
      }
    }
  }
  source.DestroyGDIplusToken(token);
}

TEST_F(BridgeCodecs, EncoderLookupIgnoresCaseAndNeedsARunningBridge) {
  cGDIPlus bridge;
  platform::CLSID clsid{};
  EXPECT_EQ(bridge.GetEncoderClsid("image/png", clsid), -1) << "no bridge running";
  std::uint32_t token = 0;
  // ManageToken starts the bridge when the flag is false and stores the token. The call with true
  // at the end of the test shuts it down, and the fixture checks for leftovers after that.
  ASSERT_TRUE(bridge.ManageToken(token, false));
  platform::CLSID png{}, jpeg{}, upper{};
  // The result is the encoder's index, 0 for PNG and 1 for JPEG, so 0 means success and only -1
  // means not found.
  EXPECT_EQ(bridge.GetEncoderClsid("image/png", png), 0);
  EXPECT_EQ(bridge.GetEncoderClsid("IMAGE/PNG", upper), 0);
  EXPECT_EQ(bridge.GetEncoderClsid("image/jpeg", jpeg), 1);
  EXPECT_EQ(bridge.GetEncoderClsid("image/tiff", clsid), -1);
  // A mere prefix of a known type must not match.
  EXPECT_EQ(bridge.GetEncoderClsid("image/pn", clsid), -1);
  EXPECT_EQ(png, upper);
  EXPECT_FALSE(png == jpeg);
  bridge.ManageToken(token, true);
}

TEST(MemoryStreams, CopyFromTheStartIndexAndBackWhole) {
  cGDIPlus bridge;
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5};
  // Copying starts at index 2 of the five bytes, so the stream holds 3, 4 and 5.
  auto stream = bridge.StreamFromArray(bytes, 2);
  ASSERT_NE(stream, nullptr);
  std::vector<std::uint8_t> out{9};
  ASSERT_TRUE(bridge.ArrayFromStream(stream.get(), out));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{3, 4, 5}));
  // A start index equal to the length leaves nothing to copy and is refused, although an empty
  // array with start 0 is accepted further down.
  EXPECT_EQ(bridge.StreamFromArray(bytes, 5), nullptr);
  EXPECT_EQ(bridge.StreamFromArray(bytes, -1), nullptr);
  auto empty = bridge.StreamFromArray({}, 0);
  ASSERT_NE(empty, nullptr) << "an empty array gives an empty growable stream";
  // A stream without data gives false and leaves the output array with its earlier contents.
  EXPECT_FALSE(bridge.ArrayFromStream(empty.get(), out));
  EXPECT_FALSE(bridge.ArrayFromStream(nullptr, out));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{3, 4, 5}));
  empty->Write("ab", 2);
  ASSERT_TRUE(bridge.ArrayFromStream(empty.get(), out));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{'a', 'b'}));
}

}  // namespace
}  // namespace velumor
