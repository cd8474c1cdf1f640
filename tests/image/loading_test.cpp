/*
 * Builds small PNG, GIF, BMP and icon files in memory and feeds them to c32bppDIB through its
 * file, stream, resource, handle and clipboard loaders, then checks image type, size, pixels and
 * kept source bytes. A recurring pattern is to load a good picture, remember its handle, attempt
 * loads that must fail, and require the handle to be the same afterwards. Tests that take a
 * HandleSnapshot compare it at the end, so images still in scope have to be destroyed before that
 * comparison. Source bytes can be read back only after a load that asked for them to be kept.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/clipboard.h>
#include <velumor/platform/gdi.h>
#include <velumor/platform/icons.h>
#include <velumor/platform/library.h>
#include <velumor/platform/message_box.h>
#include <velumor/platform/resources.h>
#include "tests/decoders/picture_fixtures.h"
#include "tests/support/leak_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_server.h"

namespace velumor {
namespace {

using testing::Bytes;
using testing::HandleSnapshot;
using testing::TempDir;

// A 2 x 2 PNG: opaque red, half-transparent green, clear, opaque white.
const std::vector<std::uint32_t> kPngPixels = {0xFFFF0000u, 0x8000FF00u, 0x00000000u, 0xFFFFFFFFu};
Bytes SmallPng() { return testing::PngFile(2, 2, kPngPixels); }

// 8 x 8, large enough to pass the 57-byte minimum.
Bytes SmallGif() {
  std::vector<std::uint8_t> indices(64);
  // The i / 8 term shifts the pattern by one on each row: row 0 starts 0, 1, 2, 3 and row 1 starts
  // 1, 2, 3, 0. The modulo keeps the indices inside the four-entry palette.
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>((i * 5 + i / 8) % 4);
  return testing::GifFile(8, 8, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
                          {testing::GifFrame{0, 0, 8, 8, indices, 0}});
}

Bytes SmallBmp() {
  testing::DibLayout layout;
  layout.width = 2;
  layout.height = 2;
  layout.bitCount = 24;
  // Two 24-bit pixels take 6 bytes, and DIB rows are padded to a multiple of 4, hence the two
  // zeros that end each 8-byte row.
  layout.rows = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  return testing::BmpFile(layout);
}

// A 32-bit icon entry of the given size, every pixel the same straight colour.
testing::IconEntryLayout IconEntry(std::uint8_t size, std::uint16_t bits) {
  const std::int32_t n = size;
  Bytes colour;
  for (std::int32_t i = 0; i < n * n; ++i) {
    if (bits == 32) {
      // DIB channel order is blue, green, red, alpha, so this is an opaque pixel with red 30,
      // green 20 and blue 10.
      colour.insert(colour.end(), {10, 20, 30, 255});
    } else {
      colour.push_back(1);
    }
  }
  // An 8-bit row must fill a multiple of 4 bytes. The sizes used here, 16 and 32, already do, so
  // the resize matters only for other widths.
  if (bits == 8) colour.resize(static_cast<std::size_t>(testing::RowBytes(8, n) * n), 1);
  // Zero bits in an icon's AND mask mark pixels as drawn, so the entry has no masked-out area.
  const Bytes mask(static_cast<std::size_t>(testing::RowBytes(1, n) * n), 0);
  std::vector<testing::Rgb> palette;
  // All 256 entries hold the same colour, so index 1 shows it just as any other index would.
  if (bits == 8) palette.assign(256, testing::Rgb{40, 50, 60});
  return {size, size, 1, bits, testing::IconBitmapData(n, n, bits, palette, colour, mask)};
}

// Returns the path so that a call can sit directly inside a load. The file lives in the TempDir,
// which therefore has to outlast its use.
std::string WriteFile(const TempDir& dir, const std::string& name, const Bytes& bytes) {
  const std::string path = dir.File(name);
  testing::WriteAll(path, bytes);
  return path;
}

TEST(LoadPictureFile, EveryFailedLoadKeepsTheCurrentImage) {
  TempDir dir;
  HandleSnapshot before;
  c32bppDIB image;
  ASSERT_TRUE(image.LoadPicture_File(WriteFile(dir, "a.png", SmallPng()), 0, 0, true));
  const auto handle = image.Handle();
  // Copied by value, because a pointer into the image would show later changes instead of
  // revealing them.
  const Bytes pixels(image.BitsPointer(), image.BitsPointer() + image.scanWidth() * image.Height());
  Bytes kept;
  ASSERT_TRUE(image.GetOrginalFormat(kept));

  const std::string damagedPng = [&] {
    Bytes png = SmallPng();
    // The closing IEND chunk takes 12 bytes and the preceding chunk's CRC 4, so dropping 20
    // removes the last 4 bytes of compressed data as well.
    png.resize(png.size() - 20);  // cut inside the image data
    return WriteFile(dir, "cut.png", png);
  }();
  // The 56-byte file is one byte under the minimum length. The 57-byte one reaches it, so its
  // refusal has to come from its content. The other cases are a path that does not exist, a
  // directory and a truncated PNG.
  const std::string failures[] = {WriteFile(dir, "short", Bytes(56, 0x42)), dir.File("missing"), dir.path().string(),
                                  WriteFile(dir, "junk", Bytes(57, 0x42)), damagedPng};
  // The image is not reloaded between rounds, so the state captured above must survive all the
  // failures in succession.
  for (const std::string& file : failures) {
    EXPECT_FALSE(image.LoadPicture_File(file)) << file;
    EXPECT_EQ(image.Handle(), handle) << file;
    EXPECT_EQ(image.ImageType(), fmtPNG) << file;
    EXPECT_EQ(Bytes(image.BitsPointer(), image.BitsPointer() + pixels.size()), pixels) << file;
    Bytes after;
    EXPECT_TRUE(image.GetOrginalFormat(after) && after == kept) << file << ": the kept source bytes stay too";
  }
  // The image is still in scope here, and its live handle would otherwise count as a difference
  // from the snapshot.
  image.DestroyDIB();
  before.ExpectUnchanged("after refused and failed file loads");
}

TEST(LoadPictureFile, EachFormatReachesItsDecoder) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes bytes;
    std::int32_t imageType;
  };
  const Case cases[] = {
      {"picture.png", SmallPng(), fmtPNG},
      {"picture.gif", SmallGif(), fmtGIF},
      {"picture.ico", testing::IconFile({IconEntry(16, 32)}), fmtAlphaIcon},
      {"picture.bmp", SmallBmp(), fmtBitmap},
  };
  HandleSnapshot before;
  for (const Case& c : cases) {
    // A fresh image per case keeps one format's result from passing for another's. It is destroyed
    // at the end of the round, so the check after the loop also covers cleanup by the destructor.
    c32bppDIB image;
    ASSERT_TRUE(image.LoadPicture_File(WriteFile(dir, c.name, c.bytes), 0, 0, true)) << c.name;
    EXPECT_EQ(image.ImageType(), c.imageType) << c.name;
    std::vector<std::uint8_t> kept;
    EXPECT_TRUE(image.GetOrginalFormat(kept)) << c.name;
    EXPECT_EQ(kept, c.bytes) << c.name << ": SaveFormat keeps exactly the file's bytes";
  }
  before.ExpectUnchanged("after loading every format from files");
}

TEST(LoadPictureFile, PixelsArePremultipliedBottomUp) {
  TempDir dir;
  c32bppDIB image;
  ASSERT_TRUE(image.LoadPicture_File(WriteFile(dir, "a.png", SmallPng())));
  ASSERT_EQ(image.Width(), 2);
  for (std::int32_t y = 0; y < 2; ++y) {
    for (std::int32_t x = 0; x < 2; ++x) {
      // The expected values are listed top row first, so (x, y) maps to index y * 2 + x. At (1, 0)
      // the source 0x8000FF00 has alpha 128, and premultiplying turns green 255 into 128, giving
      // 0x80008000.
      EXPECT_EQ(testing::ArgbAt(image.BitsPointer(), 2, 2, x, y), testing::Premultiplied(kPngPixels[y * 2 + x]))
          << x << "," << y;
    }
  }
  EXPECT_TRUE(image.Alpha());
}

TEST(LoadPictureStream, SliceRulesAndKeptBytes) {
  Bytes array(1000, 0);
  const Bytes png = SmallPng();
  // The PNG begins at offset 100 with zeros around it, so a decoder that ignored the start
  // argument would find no signature.
  std::copy(png.begin(), png.end(), array.begin() + 100);

  HandleSnapshot before;
  c32bppDIB image;
  ASSERT_TRUE(image.LoadPicture_Stream(array, 0, 0, 100, 200, true));
  std::vector<std::uint8_t> kept;
  ASSERT_TRUE(image.GetOrginalFormat(kept));
  EXPECT_EQ(kept.size(), 1000u) << "the whole array is kept, not the decoded slice";

  EXPECT_TRUE(image.LoadPicture_Stream(png, 0, 0, -5, 0)) << "a start below 0 is raised to it, 0 runs to the end";
  EXPECT_FALSE(image.GetOrginalFormat(kept)) << "a new load drops the kept bytes";
  // Taken after the last successful load, since that load may have replaced the handle. The
  // refusals below are measured against this one.
  const auto handle = image.Handle();
  EXPECT_FALSE(image.LoadPicture_Stream({}, 0, 0));
  // A length of 56 is one byte short of the minimum, although the array itself is long enough.
  EXPECT_FALSE(image.LoadPicture_Stream(png, 0, 0, 0, 56));
  // Here the start leaves exactly 56 bytes up to the end, so the minimum applies to the slice that
  // results and not only to a stated length.
  EXPECT_FALSE(image.LoadPicture_Stream(png, 0, 0, static_cast<std::int32_t>(png.size()) - 56, 0));
  EXPECT_FALSE(image.LoadPicture_Stream(png, 0, 0, 5000, 0)) << "a start beyond the array";
  EXPECT_EQ(image.Handle(), handle) << "refused slices leave the current image";
  // From offset 100 only 900 bytes remain, so the requested 100000 shrinks to 900 and the PNG
  // still decodes.
  EXPECT_TRUE(image.LoadPicture_Stream(array, 0, 0, 100, 100000)) << "a length past the end is cut at it";
  image.DestroyDIB();
  before.ExpectUnchanged("after stream loads");
}

TEST(LoadPictureFromOriginalFormat, ReloadsOnlyKeptBytes) {
  // Two entries share the size 32 x 32 and differ only in depth, so the reloads below have to use
  // the depth argument to choose between them.
  const Bytes icon = testing::IconFile({IconEntry(16, 32), IconEntry(32, 32), IconEntry(32, 8)});
  c32bppDIB image;
  ASSERT_TRUE(image.LoadPicture_Stream(icon, 16, 16));
  EXPECT_FALSE(image.LoadPicture_FromOrignalFormat(32, 32, 32)) << "nothing was kept";
  EXPECT_EQ(image.Width(), 16) << "and the image is unchanged";

  ASSERT_TRUE(image.LoadPicture_Stream(icon, 16, 16, 0, 0, true));
  // The second round would fail if a reload consumed or dropped the kept bytes.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(image.LoadPicture_FromOrignalFormat(32, 32, 32));
    EXPECT_EQ(image.Width(), 32);
    std::vector<std::uint8_t> kept;
    EXPECT_TRUE(image.GetOrginalFormat(kept)) << "the source survives repeated reloads";
    EXPECT_EQ(kept, icon);
  }
  for (std::int32_t depth : {40, -1}) {
    ASSERT_TRUE(image.LoadPicture_FromOrignalFormat(32, 32, depth));
    EXPECT_EQ(image.ImageType(), fmtAlphaIcon) << depth << " asks for the 32-bit entry";
  }
  ASSERT_TRUE(image.LoadPicture_FromOrignalFormat(32, 32, 8));
  // Width cannot tell the two 32 x 32 entries apart, but the type can: the 8-bit entry reports
  // fmtIcon and the 32-bit one fmtAlphaIcon.
  EXPECT_EQ(image.ImageType(), fmtIcon);
}

TEST(LoadPictureStream, RaisedPngErrorsAreShownAndTheOtherDecodersStillRun) {
  // Everything up to the IEND chunk, whose length is cut off by the end of the data.
  Bytes png = SmallPng();
  // IEND is 12 bytes long and starts with a 4-byte length. Removing 12 and adding back 2 leaves
  // half of that length field, so reading it runs past the end of the array.
  png.resize(png.size() - 12 + 2);
  std::vector<std::string> shown;
  // The callback stands in for a real dialog and holds a reference to the local vector, so it must
  // be unset before this test returns.
  platform::SetMessageBoxService([&](std::string_view text, std::string_view, std::uint32_t style) {
    shown.emplace_back(text);
    // The low four bits of the style select the buttons. Masking with 0xF leaves icon and other
    // flags out of the comparison.
    EXPECT_EQ(style & 0xF, platform::MB_OK);
    return platform::IDOK;
  });
  // The PNG decoder offers every PNG to the bridge's loader whatever the switch says; without
  // the bridge the built-in decoder runs, and it raises.
  platform::testing::WithoutGraphicsBridge builtInDecoder;
  c32bppDIB image;
  EXPECT_FALSE(image.LoadPicture_Stream(png));
  platform::SetMessageBoxService({});
  // Stops the test unless exactly one message was shown, which also makes the index below valid.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Subscript out of range");
}

TEST(LoadPictureResource, CustomAndPictureResources) {
  platform::ResourceTable host;
  host.AddCustom(101, "PNG", SmallPng());
  host.AddPicture("EMBLEM", platform::PictureResourceKind::Bitmap, SmallBmp());
  platform::LibraryResources().AddCustom("OWN", "CUSTOM", SmallGif());

  HandleSnapshot before;
  c32bppDIB image;
  // The type was registered as "PNG" and is requested as "png", so the lookup ignores case. A
  // string type selects a custom resource, while the numeric types below select picture resources:
  // 0 a bitmap, 1 an icon.
  EXPECT_TRUE(image.LoadPicture_Resource(101, std::string("png"), &host));
  EXPECT_EQ(image.ImageType(), fmtPNG);
  std::vector<std::uint8_t> kept;
  EXPECT_FALSE(image.GetOrginalFormat(kept)) << "resources never keep their bytes";
  EXPECT_TRUE(image.LoadPicture_Resource("emblem", 0, &host));
  EXPECT_EQ(image.Width(), 2);
  // With no table passed, the lookup goes to the library's own resources, where "OWN" was
  // registered.
  EXPECT_TRUE(image.LoadPicture_Resource("OWN", std::string("CUSTOM")));
  EXPECT_EQ(image.ImageType(), fmtGIF);
  EXPECT_FALSE(image.LoadPicture_Resource(101, std::string("PNG"))) << "the library's own table lacks it";
  EXPECT_FALSE(image.LoadPicture_Resource("EMBLEM", 1, &host)) << "no icon of that name";
  // A picture resource the picture loader cannot read fails like a missing one.
  host.AddPicture("DAMAGED", platform::PictureResourceKind::Bitmap, Bytes(64, 0x42));
  ASSERT_TRUE(image.LoadPicture_Resource("OWN", std::string("CUSTOM")));
  const auto held = image.Handle();
  EXPECT_FALSE(image.LoadPicture_Resource("DAMAGED", 0, &host));
  EXPECT_EQ(image.Handle(), held) << "an unreadable picture resource leaves the current image";
  image.DestroyDIB();
  before.ExpectUnchanged("after resource loads");
}

TEST(LoadPictureByHandle, TakesOverBitmapsAndIcons) {
  HandleSnapshot before;
  c32bppDIB image;
  EXPECT_FALSE(image.LoadPicture_ByHandle(0));
  const platform::HDC dc = platform::CreateCompatibleDC(0);
  // The device context is a live handle of the wrong kind, so the refusal depends on the object's
  // type and not just on a zero check. The test still owns it and deletes it itself.
  EXPECT_FALSE(image.LoadPicture_ByHandle(dc)) << "neither a bitmap nor an icon";
  platform::DeleteDC(dc);

  c32bppDIB source;
  ASSERT_TRUE(source.LoadPicture_Stream(testing::IconFile({IconEntry(16, 32)})));
  // An icon handle made from the decoded pixels: a colour bitmap and an empty mask.
  const platform::BITMAPINFO info = platform::UncompressedDibInfo(16, 16, 32);
  void* bits = nullptr;
  const platform::HBITMAP colour = platform::CreateDIBSection(0, &info, platform::DIB_RGB_COLORS, &bits);
  // Both bitmaps are 16 x 16 at 32 bits, so rows have no padding and one copy of 1024 bytes covers
  // them. It has to happen before bits is reused for the mask.
  std::memcpy(bits, source.BitsPointer(), 16 * 16 * 4);
  // BITMAPINFO has room for one palette entry, but a 1-bit bitmap reads two. The extra member
  // supplies the second directly behind it.
  struct {
    platform::BITMAPINFO info;
    platform::RGBQUAD white;  // the second entry of the 1-bit palette follows the first
  } maskInfo{platform::UncompressedDibInfo(16, 16, 1), {255, 255, 255, 0}};
  const platform::HBITMAP mask = platform::CreateDIBSection(0, &maskInfo.info, platform::DIB_RGB_COLORS, &bits);
  platform::ICONINFO iconInfo{true, 0, 0, mask, colour};
  const platform::HICON icon = platform::CreateIconIndirect(&iconInfo);
  // CreateIconIndirect copies both bitmaps, so the originals can be deleted while the icon stays
  // valid.
  platform::DeleteObject(colour);
  platform::DeleteObject(mask);
  ASSERT_NE(icon, 0u);
  // A successful load takes ownership of the icon, so the test must not destroy it afterwards.
  EXPECT_TRUE(image.LoadPicture_ByHandle(icon));
  EXPECT_EQ(image.Width(), 16);
  platform::ICONINFO after{};
  EXPECT_FALSE(platform::GetIconInfo(icon, &after)) << "the handle is destroyed with the picture";
  image.DestroyDIB();
  source.DestroyDIB();
  before.ExpectUnchanged("after handle loads");
}

TEST(LoadPictureClipBoard, ReadsTheSelectionOrKeepsTheImage) {
  // The X server has to be running before the first clipboard call and stay up until the last one.
  testing::XvfbServer server;
  ASSERT_TRUE(server.ok());
  c32bppDIB image;
  ASSERT_TRUE(image.LoadPicture_Stream(SmallGif()));
  const auto handle = image.Handle();
  EXPECT_FALSE(image.LoadPicture_ClipBoard());
  EXPECT_EQ(image.Handle(), handle) << "an empty clipboard leaves the current image";

  TempDir dir;
  for (const auto& [target, bytes] : {std::pair{"image/bmp", SmallBmp()}, std::pair{"image/png", SmallPng()}}) {
    const std::string file = WriteFile(dir, "clip", bytes);
    // The owner exists for one round only, so the selection is given up before the next target is
    // offered.
    const testing::ClipboardOwner owner(target, file);
    ASSERT_TRUE(owner.ok());
    EXPECT_TRUE(image.LoadPicture_ClipBoard()) << target;
    // The image loaded at the start is 8 wide, so a width of 2 after the first round shows that
    // the clipboard picture replaced it.
    EXPECT_EQ(image.Width(), 2) << target;
  }
}

// ImageMagick writes translucent bitmaps with a V5 header and an alpha mask; they load with
// their alpha through either route.
TEST(Loading, AnImageMagickBitmapWithAlphaKeepsIt) {
  TempDir dir;
  const std::string bmp = dir.File("translucent.bmp");
  // Appending a 1 x 2 and a 2 x 2 block side by side gives a 3 x 2 picture: column 0 has the first
  // colour, columns 1 and 2 the second.
  const std::string command = "convert -size 1x2 'xc:rgba(10,20,30,0.8)' -size 2x2 'xc:rgba(200,100,50,0.5)' +append "
                              "BMP:'" + bmp + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << "ImageMagick's convert";
  const Bytes file = testing::ReadAll(bmp);
  ASSERT_GT(file.size(), 54u);
  // Offset 14, just after the 14-byte file header, holds the low byte of the info header's size,
  // and 124 is the size of a V5 header.
  ASSERT_EQ(file[14], 124) << "a V5 header";
  for (const bool bridge : {true, false}) {
    SCOPED_TRACE(bridge ? "graphics bridge" : "built-in decoders");
    c32bppDIB image;
    image.isGDIplusEnabled(bridge);
    ASSERT_TRUE(image.LoadPicture_File(bmp));
    EXPECT_TRUE(image.Alpha());
    EXPECT_EQ(image.ImageType(), fmtBitmapAlpha);
    // ImageMagick stores 0.5 as 127 and 0.8 as 204.
    EXPECT_EQ(testing::ArgbAt(image.BitsPointer(), 3, 2, 0, 0), testing::Premultiplied(testing::Argb(204, 10, 20, 30)));
    // The last column of the bottom row lies in the second block, so together with the corner
    // check above both colours and both rows are covered.
    EXPECT_EQ(testing::ArgbAt(image.BitsPointer(), 3, 2, 2, 1), testing::Premultiplied(testing::Argb(127, 200, 100, 50)));
  }
}

}  // namespace
}  // namespace velumor
