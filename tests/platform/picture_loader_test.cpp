// The platform picture loader, picture objects and their Render.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <velumor/platform/gdi.h>
#include <velumor/platform/icons.h>
#include <velumor/platform/picture.h>
#include <velumor/platform/screen.h>
#include "tests/decoders/picture_fixtures.h"
#include "tests/support/leak_check.h"

namespace velumor::platform {
namespace {

using testing::Argb;
using testing::Bytes;
using testing::Rgb;

// An 8 x 8 grey JPEG: the top four rows 40, the bottom four 200.
const Bytes kJpeg = {
  0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01,
  0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43,
  0x00, 0x03, 0x02, 0x02, 0x03, 0x02, 0x02, 0x03, 0x03, 0x03, 0x03, 0x04,
  0x03, 0x03, 0x04, 0x05, 0x08, 0x05, 0x05, 0x04, 0x04, 0x05, 0x0a, 0x07,
  0x07, 0x06, 0x08, 0x0c, 0x0a, 0x0c, 0x0c, 0x0b, 0x0a, 0x0b, 0x0b, 0x0d,
  0x0e, 0x12, 0x10, 0x0d, 0x0e, 0x11, 0x0e, 0x0b, 0x0b, 0x10, 0x16, 0x10,
  0x11, 0x13, 0x14, 0x15, 0x15, 0x15, 0x0c, 0x0f, 0x17, 0x18, 0x16, 0x14,
  0x18, 0x12, 0x14, 0x15, 0x14, 0xff, 0xc0, 0x00, 0x0b, 0x08, 0x00, 0x08,
  0x00, 0x08, 0x01, 0x01, 0x11, 0x00, 0xff, 0xc4, 0x00, 0x1f, 0x00, 0x00,
  0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
  0x09, 0x0a, 0x0b, 0xff, 0xc4, 0x00, 0xb5, 0x10, 0x00, 0x02, 0x01, 0x03,
  0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7d,
  0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06,
  0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08,
  0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
  0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
  0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
  0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
  0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
  0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
  0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
  0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
  0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9,
  0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
  0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4,
  0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xff, 0xda, 0x00, 0x08, 0x01, 0x01,
  0x00, 0x00, 0x3f, 0x00, 0xca, 0xff, 0x00, 0x87, 0x6d, 0xff, 0x00, 0xd5,
  0x45, 0xff, 0x00, 0xca, 0x1f, 0xff, 0x00, 0x74, 0x57, 0xff, 0xd9
};

// Converts pixels to hundredths of a millimetre: 1440 twips and 2540 units both make an inch. At
// 15 twips per pixel, 2 pixels are 30 twips, or 52.9 units, rounded to 53.
std::int32_t Himetric(std::int32_t pixels, std::int32_t twipsPerPixel) {
  return static_cast<std::int32_t>(std::nearbyint(pixels * twipsPerPixel * 2540.0 / 1440.0));
}

// A memory DC drawing into a fresh 32-bpp DIB section of w x h; pixels read top row first.
class Canvas {
 public:
  // The positive height makes the DIB section bottom-up. Its pixel memory belongs to the bitmap,
  // so bits_ is never freed on its own and is valid only while bitmap_ exists.
  Canvas(std::int32_t w, std::int32_t h, std::uint32_t fill = 0) : w_(w), h_(h) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    bitmap_ = CreateDIBSection(0, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_));
    for (std::int32_t i = 0; i < w * h; ++i) bits_[i] = fill;
    dc_ = CreateCompatibleDC(0);
    previous_ = SelectObject(dc_, bitmap_);
  }
  // The DC gets its earlier bitmap back first, because GDI does not delete a bitmap that is still
  // selected into a DC.
  ~Canvas() {
    SelectObject(dc_, previous_);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  HDC dc() const { return dc_; }
  // Turns the stored rows over: in a canvas 3 high, y = 0 reads stored row 2.
  std::uint32_t At(std::int32_t x, std::int32_t y) const { return bits_[(h_ - 1 - y) * w_ + x]; }

 private:
  std::int32_t w_, h_;
  HBITMAP bitmap_ = 0;
  std::uint32_t* bits_ = nullptr;
  HDC dc_ = 0;
  HGDIOBJ previous_ = 0;
};

// Picture coordinates run upwards from the bottom edge, so an upright draw starts at y = Height()
// and uses a negative source height. The result is asserted here, which requires a void function.
void DrawWhole(const Picture& picture, const Canvas& canvas, std::int32_t w, std::int32_t h) {
  ASSERT_TRUE(picture.Render(canvas.dc(), 0, 0, w, h, 0, picture.Height(), picture.Width(), -picture.Height()));
}

TEST(PictureLoader, BitmapFilesBecomeUprightBitmapPictures) {
  // Declared outside the inner block, so that picture and canvas are gone when the handles are
  // compared.
  testing::HandleSnapshot snapshot;
  {
    // 2 x 3, 24 bpp, bottom-up: the top row red/green, then blue/white, then black/grey.
    const Bytes rows = {0, 0, 0, 128, 128, 128, 0, 0,  255, 0, 0, 255, 255, 255, 0, 0,  0, 0, 255, 0, 255, 0, 0, 0};
    // The rows are given bottom row first, each with 6 bytes of pixels padded to 8.
    const auto picture = OleLoadPicture(testing::BmpFile({.width = 2, .height = 3, .bitCount = 24, .rows = rows}));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Type(), PICTYPE_BITMAP);
    EXPECT_EQ(picture->Width(), Himetric(2, TwipsPerPixelX()));
    EXPECT_EQ(picture->Height(), Himetric(3, TwipsPerPixelY()));
    Canvas canvas(2, 3);
    DrawWhole(*picture, canvas, 2, 3);
    // Just the colour bits are compared, as a 24-bit file carries no alpha.
    EXPECT_EQ(canvas.At(0, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(canvas.At(1, 0) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(canvas.At(0, 1) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(canvas.At(1, 2) & 0xFFFFFF, 0x808080u);
  }
  snapshot.ExpectUnchanged();  // the picture owned its bitmap
}

TEST(PictureLoader, RenderScalesClipsAndFlips) {
  // 2 x 2 32-bpp picture: a b / c d (top row first).
  const std::uint32_t a = 0x11, b = 0x22, c = 0x33, d = 0x44;
  const auto picture = OleLoadPicture(testing::BmpFile(
      {.width = 2, .height = 2, .bitCount = 32, .rows = testing::Rows32({{a, b}, {c, d}}, false)}));
  ASSERT_NE(picture, nullptr);
  const std::int32_t W = picture->Width(), H = picture->Height();
  // The fill differs from all four picture values, so a pixel that was not drawn can be
  // recognised.
  Canvas canvas(4, 4, 0xEE);
  // Doubled into the canvas at (1, 1): clipped at the right and bottom edges.
  ASSERT_TRUE(picture->Render(canvas.dc(), 1, 1, 4, 4, 0, H, W, -H));
  EXPECT_EQ(canvas.At(0, 0), 0xEEu);
  EXPECT_EQ(canvas.At(1, 1), a);
  EXPECT_EQ(canvas.At(2, 2), a);
  EXPECT_EQ(canvas.At(3, 1), b);
  EXPECT_EQ(canvas.At(1, 3), c);
  // Source running downwards from the bottom edge draws the picture upside down.
  Canvas flipped(2, 2);
  // Starting at 0 with a positive height reads the bottom row first, so c lands at the top left.
  ASSERT_TRUE(picture->Render(flipped.dc(), 0, 0, 2, 2, 0, 0, W, H));
  EXPECT_EQ(flipped.At(0, 0), c);
  EXPECT_EQ(flipped.At(1, 1), b);
  // The right column only.
  Canvas half(1, 2);
  // The width is W - W / 2 rather than W / 2, so that an odd W is still covered to its right edge:
  // 53 splits into 26 and 27.
  ASSERT_TRUE(picture->Render(half.dc(), 0, 0, 1, 2, W / 2, H, W - W / 2, -H));
  EXPECT_EQ(half.At(0, 0), b);
  EXPECT_EQ(half.At(0, 1), d);
  // Nothing to draw into.
  EXPECT_FALSE(picture->Render(0, 0, 0, 2, 2, 0, H, W, -H));
}

TEST(PictureLoader, GifBecomesColourIndicesInThePalettesOrder) {
  testing::HandleSnapshot snapshot;
  {
    // Entries 0 and 2 hold the same colour; the indices must stay apart.
    const std::vector<Rgb> palette = {{9, 9, 9}, {200, 0, 0}, {9, 9, 9}, {0, 0, 200}};
    std::vector<std::uint8_t> indices;
    for (int i = 0; i < 3 * 10; ++i) indices.push_back(static_cast<std::uint8_t>((i * 5 + i / 3) % 4));
    for (bool interlaced : {false, true}) {
      testing::GifFrame frame{.width = 3, .height = 10, .indices = indices, .interlaced = interlaced};
      const auto picture = OleLoadPicture(testing::GifFile(3, 10, palette, {frame}, "gif89a"));
      ASSERT_NE(picture, nullptr);
      BITMAP info{};
      ASSERT_NE(GetObjectA(picture->Handle(), sizeof info, &info), 0);
      EXPECT_EQ(info.bmBitsPixel, 8);
      ASSERT_NE(info.bmBits, nullptr);
      // A draw would show indices 0 and 2 as the same colour, so the stored bytes are read to tell
      // them apart.
      const auto* rows = static_cast<const std::uint8_t*>(info.bmBits);
      for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 3; ++x) {
          // Rows are stored bottom-up, like every DIB.
          EXPECT_EQ(rows[(9 - y) * info.bmWidthBytes + x], indices[static_cast<std::size_t>(y * 3 + x)]) << x << "," << y;
        }
      }
      Canvas canvas(3, 10);
      DrawWhole(*picture, canvas, 3, 10);
      // Index 1 in the list is the pixel at (1, 0), the one read from the canvas next.
      const Rgb& c = palette[indices[1]];
      EXPECT_EQ(canvas.At(1, 0) & 0xFFFFFF, Argb(0, c.r, c.g, c.b));
    }
  }
  snapshot.ExpectUnchanged();
}

TEST(PictureLoader, JpegDecodes) {
  const auto picture = OleLoadPicture(kJpeg);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->Type(), PICTYPE_BITMAP);
  Canvas canvas(8, 8);
  DrawWhole(*picture, canvas, 8, 8);
  // Rows 0 and 7 lie in the dark and the light half. One channel is enough for a grey picture, and
  // 3 levels are allowed for JPEG loss.
  EXPECT_LE(std::abs(static_cast<int>(canvas.At(3, 0) & 0xFF) - 40), 3);
  EXPECT_LE(std::abs(static_cast<int>(canvas.At(3, 7) & 0xFF) - 200), 3);
  EXPECT_EQ(canvas.At(3, 7) & 0xFF, (canvas.At(3, 7) >> 16) & 0xFF);  // grey
}

// Bitmap and JPEG pictures decode when first needed: straight into an image of their own size
// drawn whole and upright, or into a bitmap of their own for any other draw and for their handle.
// Every way gives the same pixels.
TEST(PictureLoader, PicturesDecodeWhenFirstNeededAndEveryWayGivesTheSamePixels) {
  testing::HandleSnapshot snapshot;
  {
    const Bytes rows = {0, 0, 0, 128, 128, 128, 0, 0,  255, 0, 0, 255, 255, 255, 0, 0,  0, 0, 255, 0, 255, 0, 0, 0};
    const Bytes bmp = testing::BmpFile({.width = 2, .height = 3, .bitCount = 24, .rows = rows});
    for (const auto& [name, file, w, h] : {std::tuple{"bitmap", bmp, 2, 3}, std::tuple{"jpeg", kJpeg, 8, 8}}) {
      SCOPED_TRACE(name);
      // Three separate pictures are loaded from the same bytes, because decoding changes what a
      // picture holds; each one must reach its own route still undecoded.
      const auto direct = OleLoadPicture(file);
      const auto viaHandle = OleLoadPicture(file);
      const auto intoLarger = OleLoadPicture(file);
      ASSERT_TRUE(direct && viaHandle && intoLarger);
      // Asking for the handle before any draw forces the picture to decode into its own bitmap.
      ASSERT_NE(viaHandle->Handle(), 0u);
      // The canvas one pixel larger each way is not the picture's own size, which rules out
      // decoding straight into it. The picture is still drawn at w x h, so the pixels can be
      // compared one to one.
      Canvas first(w, h), again(w, h), fromBitmap(w, h), larger(w + 1, h + 1);
      DrawWhole(*direct, first, w, h);
      DrawWhole(*direct, again, w, h);  // drawn twice: from a bitmap of its own the second time
      DrawWhole(*viaHandle, fromBitmap, w, h);
      DrawWhole(*intoLarger, larger, w, h);
      for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
          EXPECT_EQ(again.At(x, y), first.At(x, y)) << x << "," << y;
          EXPECT_EQ(fromBitmap.At(x, y), first.At(x, y)) << x << "," << y;
          EXPECT_EQ(larger.At(x, y), first.At(x, y)) << x << "," << y;
        }
      }
    }
  }
  snapshot.ExpectUnchanged();
}

TEST(PictureLoader, IconsAndCursorsBecomeIconHandles) {
  testing::HandleSnapshot snapshot;
  {
    // 2 x 2 24-bit cursor entry with the top-left pixel masked, hotspot (1, 0).
    // Bottom row red, green; top row black (under the masked pixel), white.
    const Bytes colour = {0, 0, 255, 0, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0};
    // Mask rows are padded to 4 bytes and stored bottom row first, so 0x80 belongs to the top row
    // and its highest bit to the leftmost pixel.
    const Bytes mask = {0, 0, 0, 0, 0x80, 0, 0, 0};
    // The closing 2 is the file type for cursors, where an icon file has 1; it is why fIcon comes
    // back false below.
    Bytes file = testing::IconFile({{2, 2, 1, 0, testing::IconBitmapData(2, 2, 24, {}, colour, mask)}}, 2);
    // The file header takes 6 bytes and the field lies 4 bytes into the first entry, so this is
    // byte 10.
    file[6 + 4] = 1;  // hotspot x in the planes field
    const auto picture = OleLoadPicture(file);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Type(), PICTYPE_ICON);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(picture->Handle(), &info));
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(info.xHotspot, 1u);
    EXPECT_NE(info.hbmColor, 0u);
    // GetIconInfo hands out new bitmaps that the caller owns; without these two calls the snapshot
    // at the end would differ.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    // Drawn through the mask: the masked pixel keeps the background.
    Canvas canvas(2, 2, 0x00ABCDEF);
    DrawWhole(*picture, canvas, 2, 2);
    // A set mask bit keeps the background and black colour adds nothing to it, so the fill
    // survives unchanged.
    EXPECT_EQ(canvas.At(0, 0), 0x00ABCDEFu);
    EXPECT_EQ(canvas.At(1, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(canvas.At(0, 1) & 0xFFFFFF, 0xFF0000u);

    // A 1-bit entry becomes a monochrome icon: no colour bitmap, a mask twice as tall.
    const Bytes monoColour = {0x40, 0, 0, 0, 0x80, 0, 0, 0};
    const auto mono = OleLoadPicture(testing::IconFile(
        {{2, 2, 1, 1, testing::IconBitmapData(2, 2, 1, {{0, 0, 0}, {255, 255, 255}}, monoColour, mask)}}));
    ASSERT_NE(mono, nullptr);
    ASSERT_TRUE(GetIconInfo(mono->Handle(), &info));
    EXPECT_EQ(info.hbmColor, 0u);
    BITMAP maskInfo{};
    GetObjectA(info.hbmMask, sizeof maskInfo, &maskInfo);
    // In a monochrome icon the one bitmap holds the mask and the image one above the other, so a
    // height of 2 becomes 4.
    EXPECT_EQ(maskInfo.bmHeight, 4);
    DeleteObject(info.hbmMask);
  }
  snapshot.ExpectUnchanged();
}

TEST(PictureLoader, UnreadableDataGivesNoPictureAndAReason) {
  testing::HandleSnapshot snapshot;
  const Bytes wmf = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0};
  Bytes emf(64, 0);
  emf[0] = 1;
  // The signature at byte 40 together with the leading 1 gets this otherwise empty block reported
  // as a metafile instead of as an unknown format.
  emf[40] = ' ', emf[41] = 'E', emf[42] = 'M', emf[43] = 'F';
  const Bytes gif = testing::GifFile(2, 2, {{1, 1, 1}, {2, 2, 2}}, {{.width = 2, .height = 2, .indices = {0, 1, 1, 0}}});
  // Only the tail is removed, so the file is still recognised as a GIF and the failure is damage,
  // not an unknown format.
  const Bytes cutGif(gif.begin(), gif.end() - 5);
  // Claims 16384 x 8192, about 134 million pixels, with two bytes of data. With run-length
  // compression a short file does not by itself disprove such a size, and the expected reason is
  // the size, not the missing data.
  Bytes hugeRle = testing::BmpFile({.width = 1 << 14, .height = 1 << 13, .bitCount = 8,
                                    .compression = BI_RLE8, .palette = {{0, 0, 0}}, .rows = {0, 1}, .colorsUsed = 1});
  // The entry holds a PNG instead of an icon bitmap, which this loader reports as damaged.
  Bytes pngIcon = testing::IconFile({{1, 1, 1, 32, testing::PngFile(1, 1, {0xFF000000})}});
  const std::vector<std::tuple<const char*, Bytes, PictureFailure>> cases = {
      {"empty", {}, PictureFailure::Empty},
      {"unknown", Bytes(40, 7), PictureFailure::UnknownFormat},
      {"placeable metafile", wmf, PictureFailure::Metafile},
      {"enhanced metafile", emf, PictureFailure::Metafile},
      {"GIF cut short", cutGif, PictureFailure::Damaged},
      {"BMP header cut short", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0}, PictureFailure::Damaged},
      {"JPEG cut short", Bytes(kJpeg.begin(), kJpeg.begin() + 30), PictureFailure::Damaged},
      {"too many pixels", hugeRle, PictureFailure::TooLarge},
      {"PNG icon entry", pngIcon, PictureFailure::Damaged},
  };
  for (const auto& [name, bytes, expected] : cases) {
    // Starts as Ok, which no case expects, so a loader that fails without setting a reason is
    // caught.
    PictureFailure reason = PictureFailure::Ok;
    EXPECT_EQ(OleLoadPicture(bytes, &reason), nullptr) << name;
    EXPECT_EQ(reason, expected) << name;
  }
  snapshot.ExpectUnchanged();
}

TEST(PictureObjects, OwnershipOfWrappedHandles) {
  testing::HandleSnapshot snapshot;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 3, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits);
  {
    // With false the picture only borrows the bitmap, so the end of this block must not delete it.
    // The size still comes from the bitmap's 3 pixels of width.
    const auto borrowed = OleCreatePictureIndirect(PICTYPE_BITMAP, bitmap, false);
    ASSERT_NE(borrowed, nullptr);
    EXPECT_EQ(borrowed->Width(), Himetric(3, TwipsPerPixelX()));
  }
  EXPECT_EQ(GetObjectType(bitmap), OBJ_BITMAP);  // not owned: still there
  // Ownership is offered here, but a call that fails must not take it: the bitmap has to survive
  // both refusals and remain the caller's to release.
  EXPECT_EQ(OleCreatePictureIndirect(PICTYPE_ICON, bitmap, true), nullptr);  // wrong type
  EXPECT_EQ(OleCreatePictureIndirect(PICTYPE_METAFILE, bitmap, true), nullptr);
  EXPECT_EQ(GetObjectType(bitmap), OBJ_BITMAP);
  { const auto owner = OleCreatePictureIndirect(PICTYPE_BITMAP, bitmap, true); }
  // The owning picture was destroyed at the end of its block and took the bitmap along, so the
  // handle no longer has a type.
  EXPECT_EQ(GetObjectType(bitmap), 0u);
  snapshot.ExpectUnchanged();
}

TEST(IconHandles, CreateCopyAndDestroy) {
  testing::HandleSnapshot snapshot;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  const HBITMAP colour = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits);
  // Written before the mask is created, because that call points bits at the mask's memory. Rows
  // are bottom-up and pixels are B, G, R, so byte 2 is the red of the bottom-left pixel.
  static_cast<std::uint8_t*>(bits)[2] = 0x7F;  // bottom-left red
  const HBITMAP mask = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits);
  // The mask comes before the colour bitmap in this structure. The mask is left all zero, and the
  // hotspot is x 3, y 4.
  ICONINFO in{true, 3, 4, mask, colour};
  const HICON icon = CreateIconIndirect(&in);
  ASSERT_NE(icon, 0u);
  DeleteObject(colour);  // the icon keeps copies
  DeleteObject(mask);
  ICONINFO out{};
  ASSERT_TRUE(GetIconInfo(icon, &out));
  EXPECT_TRUE(out.fIcon);
  EXPECT_EQ(out.yHotspot, 4u);
  BITMAP b{};
  ASSERT_NE(GetObjectA(out.hbmColor, sizeof b, &b), 0);
  EXPECT_EQ(b.bmBitsPixel, 32);  // kept at the screen's depth
  // The pixels have grown from 3 bytes to 4, but red of the first stored pixel is still byte 2, so
  // the same offset checks that the value was carried over.
  EXPECT_EQ(static_cast<std::uint8_t*>(b.bmBits)[2], 0x7F);
  DeleteObject(out.hbmColor);
  DeleteObject(out.hbmMask);
  EXPECT_TRUE(DestroyIcon(icon));
  // The first call ended the handle, so destroying it again or asking for its details must fail.
  EXPECT_FALSE(DestroyIcon(icon));
  EXPECT_FALSE(GetIconInfo(icon, &out));
  // An icon needs a mask; with neither bitmap given, no handle is created.
  ICONINFO noMask{true, 0, 0, 0, 0};
  EXPECT_EQ(CreateIconIndirect(&noMask), 0u);
  snapshot.ExpectUnchanged();
}

}  // namespace
}  // namespace velumor::platform
