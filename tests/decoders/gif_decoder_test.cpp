// The GIF decoder: first frame only, transparency through the graphic control extension.
#include <gtest/gtest.h>

#include <velumor/decoders/cGIFparser.h>
#include <velumor/image/c32bppDIB.h>
#include "tests/decoders/picture_fixtures.h"
#include "tests/support/leak_check.h"

namespace velumor {
namespace {

using testing::Argb;
using testing::Bytes;
using testing::GifFrame;
using testing::Rgb;

// Because entries 0 and 3 are the same red, a decoder that cleared pixels by colour rather than by
// index would clear both, and the comparison would show it.
const std::vector<Rgb> kPalette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 0, 0}};  // 3 repeats 0

std::uint32_t Opaque(const Rgb& c) { return Argb(255, c.r, c.g, c.b); }

// Reads row by row from the top, the order in which the index vectors are written, so the result
// compares directly with Expected.
std::vector<std::uint32_t> Pixels(const c32bppDIB& image) {
  std::vector<std::uint32_t> out;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    for (std::int32_t x = 0; x < image.Width(); ++x) {
      out.push_back(testing::ArgbAt(image.BitsPointer(), image.Width(), image.Height(), x, y));
    }
  }
  return out;
}

// What the decoder must make of indices: the transparent index all zero, others opaque colours.
std::vector<std::uint32_t> Expected(const std::vector<std::uint8_t>& indices, const std::vector<Rgb>& palette,
                                    int transparent) {
  std::vector<std::uint32_t> out;
  // The index is promoted to int before the comparison, so a transparent value of -1 matches no
  // index and each pixel comes out opaque.
  for (std::uint8_t i : indices) out.push_back(i == transparent ? 0u : Opaque(palette[i]));
  return out;
}

bool Load(const Bytes& file, c32bppDIB& image, std::int32_t offset = 0) {
  // The length passed is what remains after the offset, so offset plus length ends exactly at the
  // end of the buffer.
  return cGIFparser().LoadStream(file, image, offset, static_cast<std::int32_t>(file.size()) - offset);
}

const std::vector<std::uint8_t> kIndices = {0, 1, 2, 3, 2, 1};  // 3 x 2

TEST(GifDecoder, TransparencyComesOnlyFromTheFlaggedIndex) {
  struct Case {
    const char* name;
    int transparent;  // -1: extension without the flag
    bool graphicControl;
  };
  for (const Case& c : {Case{"no extension", -1, false}, Case{"flag clear", -1, true},
                        Case{"index 3, same colour as index 0", 3, true}, Case{"index 1", 1, true}}) {
    SCOPED_TRACE(c.name);
    testing::HandleSnapshot snapshot;
    {
      GifFrame frame{.width = 3, .height = 2, .indices = kIndices, .transparentIndex = c.transparent,
                     .graphicControl = c.graphicControl};
      c32bppDIB image;
      ASSERT_TRUE(Load(testing::GifFile(3, 2, kPalette, {frame}), image));
      EXPECT_EQ(image.ImageType(), fmtGIF);
      EXPECT_EQ(image.Alpha(), c.transparent >= 0);
      ASSERT_EQ(image.Width(), 3);
      ASSERT_EQ(image.Height(), 2);
      // With index 3 flagged, the pixel at (0, 1) must be 0 while the one at (0, 0), the same red
      // through index 0, stays 0xFFFF0000.
      EXPECT_EQ(Pixels(image), Expected(kIndices, kPalette, c.transparent));
    }
    snapshot.ExpectUnchanged();
  }
}

TEST(GifDecoder, AnimatedFileGivesItsFirstFrameAtItsOwnSize) {
  // The 2 x 2 frame sits at (1, 2) on a 6 x 6 screen, so a result of screen size, or one that kept
  // the offset, fails. Index 1 is clear, which leaves blue at (0, 0) and (1, 1).
  GifFrame first{.left = 1, .top = 2, .width = 2, .height = 2, .indices = {2, 1, 1, 2}, .transparentIndex = 1};
  // Covers the whole screen in red, so any use of the second frame would change both the size and
  // the pixels.
  GifFrame second{.width = 6, .height = 6, .indices = std::vector<std::uint8_t>(36, 0)};
  c32bppDIB image;
  ASSERT_TRUE(Load(testing::GifFile(6, 6, kPalette, {first, second}), image));
  EXPECT_EQ(image.Width(), 2);
  EXPECT_EQ(image.Height(), 2);
  EXPECT_EQ(Pixels(image), Expected({2, 1, 1, 2}, kPalette, 1));
}

TEST(GifDecoder, LocalPaletteInterlaceAndOffsetInsideABuffer) {
  // Shares no colour with kPalette, so a lookup in the global table would show in each opaque
  // pixel.
  const std::vector<Rgb> local = {{1, 2, 3}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};
  std::vector<std::uint8_t> indices;
  // Rows start with 0, 1, 2, 3, 0, 1, 2, 3, 0. Interlacing stores them in the order 0, 8, 4, 2, 6,
  // 1, 3, 5, 7, so rows left in stored order would begin 0, 0, 0, 2 and fail. Nine is the smallest
  // height that puts two rows in the first pass.
  for (int y = 0; y < 9; ++y) indices.insert(indices.end(), {static_cast<std::uint8_t>(y % 4), 3});
  for (int transparent : {-1, 2}) {
    SCOPED_TRACE(transparent);
    GifFrame frame{.width = 2, .height = 9, .indices = indices, .transparentIndex = transparent,
                   .localPalette = local, .interlaced = true};
    // Five leading bytes that form no signature: the load can succeed only if reading starts at
    // offset 5.
    Bytes buffer(5, 0x21);
    const Bytes file = testing::GifFile(2, 9, kPalette, {frame});
    buffer.insert(buffer.end(), file.begin(), file.end());
    c32bppDIB image;
    ASSERT_TRUE(Load(buffer, image, 5));
    EXPECT_EQ(Pixels(image), Expected(indices, local, transparent));
  }
}

TEST(GifDecoder, SignaturesAndBlocksBeforeTheImage) {
  GifFrame frame{.width = 3, .height = 2, .indices = kIndices, .transparentIndex = 3};
  const std::vector<std::uint32_t> expected = Expected(kIndices, kPalette, 3);
  // Letter case is ignored and both versions are accepted. The expected pixels have index 3
  // cleared, so the transparency must also be honoured under an 87a signature.
  for (const char* signature : {"GIF89a", "gif87a", "GiF89A", "GIF87a"}) {
    c32bppDIB image;
    EXPECT_TRUE(Load(testing::GifFile(3, 2, kPalette, {frame}, signature), image)) << signature;
    EXPECT_EQ(Pixels(image), expected) << signature;
  }
  c32bppDIB untouched;
  EXPECT_FALSE(Load(testing::GifFile(3, 2, kPalette, {frame}, "GIF88a"), untouched));

  // A comment, an application extension (with its fixed block), plain text, a stray 0 byte, and
  // an earlier graphic control extension that the later one replaces.
  const Bytes blocks = {0x21, 0xFE, 3, 'a', 'b', 'c', 0,
                        0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0,
                        0x21, 0x01, 12, 0, 0, 0, 0, 1, 0, 1, 0, 8, 8, 0, 0, 2, 'h', 'i', 0,
                        0,
                        0x21, 0xF9, 4, 1, 0, 0, 1, 0};
  c32bppDIB image;
  // The earlier extension in blocks flags index 1 and the frame's own flags index 3. If the first
  // one won, the two green pixels would be cleared and the red one at (0, 1) kept.
  ASSERT_TRUE(Load(testing::GifFile(3, 2, kPalette, {frame}, "GIF89a", blocks), image));
  EXPECT_EQ(Pixels(image), expected);
}

TEST(GifDecoder, DeclinedAndDamagedFiles) {
  testing::HandleSnapshot snapshot;
  {
    GifFrame frame{.width = 3, .height = 2, .indices = kIndices};
    const Bytes good = testing::GifFile(3, 2, kPalette, {frame});
    c32bppDIB image;
    // A live 1 x 1 bitmap lets the test tell the two outcomes apart: a declined file keeps this
    // handle, a damaged one drops it. The damaged load therefore has to come last.
    ASSERT_TRUE(image.InitializeDIB(1, 1));
    const platform::HBITMAP held = image.Handle();

    // Declined (false, object untouched): no colour table at all, the trailer before any image.
    EXPECT_FALSE(Load(testing::GifFile(3, 2, {}, {frame}), image));
    // Keeps the 6 signature bytes, the 7 bytes of screen descriptor and 4 palette entries of 3
    // bytes, so the trailer stands where the first block would begin. The zeros added after it
    // make the buffer go on past the trailer.
    Bytes trailerFirst(good.begin(), good.begin() + 13 + 12);
    trailerFirst.push_back(0x3B);
    trailerFirst.resize(80, 0);
    EXPECT_FALSE(Load(trailerFirst, image));
    EXPECT_EQ(image.Handle(), held);

    // Damaged after the signature (true, object emptied): cut inside the image data.
    const Bytes cut(good.begin(), good.end() - 4);
    // True means here that the format was recognised, not that there is a picture; a caller has to
    // look at the handle as well.
    EXPECT_TRUE(Load(cut, image));
    EXPECT_EQ(image.Handle(), 0u);
  }
  snapshot.ExpectUnchanged();
}

}  // namespace
}  // namespace velumor
