#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <span>
#include <optional>

#include <velumor/decoders/cPNGparser.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/error.h>
#include <velumor/platform/library.h>
#include "tests/decoders/png_test_support.h"
#include "tests/support/raised.h"

namespace velumor {
namespace {

using namespace velumor::testing;

// A 3 x 2 8-bit RGB image and its pieces, for chunk-level damage.
struct SmallRgb {
  PngImage image{3, 2, 8, 2, 0, {10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
  Bytes idat = ZlibCompress(FilteredScanlines(image, EveryFilter()));
  Bytes pixels = ExpectedPixels(image);
};

Bytes Ihdr(std::int32_t w, std::int32_t h, int depth, int colour, int lace = 0, int method = 0, int filter = 0) {
  Bytes d;
  AppendBigEndian32(d, static_cast<std::uint32_t>(w));
  AppendBigEndian32(d, static_cast<std::uint32_t>(h));
  for (int v : {depth, colour, method, filter, lace}) d.push_back(static_cast<std::uint8_t>(v));
  return d;
}

TEST(PngParser, DecodesFromStreamAndFileAlikeWithAndWithoutZlib) {
  const SmallRgb rgb;
  const Bytes png = EncodePng(rgb.image);
  for (Zlib zlib : {Zlib::Present, Zlib::Absent}) {
    for (const Decoded& d : {DecodeStream(png, zlib), DecodeFile(png, zlib)}) {
      EXPECT_TRUE(d.returned);
      ASSERT_TRUE(d.hasImage);
      EXPECT_EQ(d.failure, PngFailure::Ok);
      EXPECT_EQ(d.imageType, fmtPNG);
      EXPECT_FALSE(d.alpha);
      EXPECT_EQ(d.pixels, rgb.pixels);
    }
  }
}

TEST(PngParser, NotAPngReturnsFalse) {
  Bytes png = EncodePng(SmallRgb().image);
  png[1] = 'p';  // case matters
  for (const Decoded& d : {DecodeStream(png), DecodeFile(png)}) {
    EXPECT_FALSE(d.returned);
    EXPECT_FALSE(d.hasImage);
    EXPECT_EQ(d.failure, PngFailure::NotPNG);
  }
}

TEST(PngParser, ChecksumsCountOnlyWithZlib) {
  const SmallRgb rgb;
  PngWriter badIdat;
  badIdat.Signature().IHDR(3, 2, 8, 2).Chunk("IDAT", rgb.idat, 0x12345678u).IEND();
  EXPECT_EQ(DecodeStream(badIdat.bytes(), Zlib::Absent).pixels, rgb.pixels);
  const Decoded checked = DecodeFile(badIdat.bytes(), Zlib::Present);
  EXPECT_TRUE(checked.returned);
  EXPECT_FALSE(checked.hasImage);
  EXPECT_EQ(checked.failure, PngFailure::IdatChecksum);

  // A stored CRC of 0 is never checked.
  PngWriter zeroCrcs;
  zeroCrcs.Signature().IHDR(3, 2, 8, 2, 0, 0, 0, 0u).Chunk("IDAT", rgb.idat, 0u).IEND();
  EXPECT_EQ(DecodeStream(zeroCrcs.bytes(), Zlib::Present).pixels, rgb.pixels);

  // tRNS with a wrong CRC: ignored with zlib (opaque), used without.
  PngWriter keyed;
  keyed.Signature().IHDR(3, 2, 8, 2).Chunk("tRNS", Bytes{0, 10, 0, 20, 0, 30}, 1u).IDATs(rgb.idat).IEND();
  const Decoded opaque = DecodeStream(keyed.bytes(), Zlib::Present);
  EXPECT_FALSE(opaque.alpha);
  EXPECT_EQ(opaque.pixels, rgb.pixels);
  const Decoded clear = DecodeStream(keyed.bytes(), Zlib::Absent);
  EXPECT_TRUE(clear.alpha);
  EXPECT_EQ(clear.pixels, ExpectedPixels(rgb.image, std::nullopt, Bytes{0, 10, 0, 20, 0, 30}));
  EXPECT_EQ(Bytes(clear.pixels.begin() + 12, clear.pixels.begin() + 16), Bytes(4, 0));  // top-left pixel

  // IHDR with a wrong CRC fails the walk.
  PngWriter badHeader;
  badHeader.Signature().IHDR(3, 2, 8, 2, 0, 0, 0, 7u).IDATs(rgb.idat).IEND();
  EXPECT_EQ(DecodeStream(badHeader.bytes()).failure, PngFailure::BadIHDR);
  EXPECT_TRUE(DecodeStream(badHeader.bytes(), Zlib::Absent).hasImage);
}

TEST(PngParser, ZlibWhoseChecksumIsZeroMatchesNothing) {
  // This stand-in's crc32 returns its initial value, 0, which never counts as a match.
  platform::testing::ScopedLibraryName fake("zlib1.dll", FAKE_ZLIB_NO_COMPRESS2);
  const Decoded d = DecodeStream(EncodePng(SmallRgb().image));
  EXPECT_TRUE(d.returned);
  EXPECT_FALSE(d.hasImage);
  EXPECT_EQ(d.failure, PngFailure::BadIHDR);
}

TEST(PngParser, HeaderValidation) {
  const SmallRgb rgb;
  struct Case {
    const char* name;
    Bytes ihdr;
    PngFailure failure;
  };
  const Case cases[] = {
      {"width 0", Ihdr(0, 2, 8, 2), PngFailure::BadIHDR},
      {"negative height", Ihdr(3, -2, 8, 2), PngFailure::BadIHDR},
      {"compression 1", Ihdr(3, 2, 8, 2, 0, 1), PngFailure::BadIHDR},
      {"filter method 1", Ihdr(3, 2, 8, 2, 0, 0, 1), PngFailure::BadIHDR},
      {"depth 3", Ihdr(3, 2, 3, 2), PngFailure::BadIHDR},
      {"colour type 5", Ihdr(3, 2, 8, 5), PngFailure::BadIHDR},
      {"interlace 2", Ihdr(3, 2, 8, 2, 2), PngFailure::BadIHDR},
      {"2^31 pixel bits", Ihdr(32768, 2048, 8, 2), PngFailure::TooLarge},
      {"largest width and height", Ihdr(0x7FFFFFFF, 0x7FFFFFFF, 8, 2), PngFailure::TooLarge},
      // Just inside the limit: the header passes and the (broken) data is what fails.
      {"32767 wide", Ihdr(32767, 2048, 1, 0), PngFailure::Decompression},
      {"short IHDR", Bytes(12, 1), PngFailure::BadIHDR},
  };
  for (const Case& c : cases) {
    PngWriter png;
    png.Signature().Chunk("IHDR", c.ihdr).IDATs(Bytes{0x78, 0x9C, 0x07, 0, 0}).IEND();  // block type 3
    const Decoded d = DecodeStream(png.bytes());
    EXPECT_TRUE(d.returned) << c.name;
    EXPECT_FALSE(d.hasImage) << c.name;
    EXPECT_EQ(d.failure, c.failure) << c.name;
  }
}

TEST(PngParser, ChunksInAnyOrderAndNumber) {
  const SmallRgb rgb;
  // A later IHDR overrides an earlier one; IDATs need not be consecutive; unknown chunks, even
  // critical ones, are skipped; a zero-length IDAT is skipped.
  PngWriter png;
  png.Signature()
      .IHDR(9, 9, 16, 6)
      .IDATs(Bytes(rgb.idat.begin(), rgb.idat.begin() + 5))
      .Chunk("IDAT", {})
      .Chunk("ZZZZ", Bytes{1, 2, 3}, 0u)
      .IHDR(3, 2, 8, 2)
      .IDATs(Bytes(rgb.idat.begin() + 5, rgb.idat.end()), 3)
      .IEND();
  const Decoded d = DecodeStream(png.bytes());
  ASSERT_TRUE(d.hasImage);
  EXPECT_EQ(d.pixels, rgb.pixels);

  // Nothing after IEND is read, with or without data of its own.
  for (std::uint32_t iendLength : {0u, 4u}) {
    PngWriter ended;
    ended.Signature().IHDR(3, 2, 8, 2).IDATs(rgb.idat).Chunk("IEND", Bytes(iendLength, 0)).Raw(Bytes{0xFF, 0xFF});
    EXPECT_EQ(DecodeStream(ended.bytes()).pixels, rgb.pixels);
  }
  // A palette judged against the colour type known when it is read.
  PngWriter greyPalette;
  greyPalette.Signature().IHDR(3, 2, 8, 0).Chunk("PLTE", Bytes(10, 1)).IDATs(ZlibCompress(Bytes(8, 0))).IEND();
  EXPECT_TRUE(DecodeStream(greyPalette.bytes()).hasImage);
  PngWriter indexed;
  indexed.Signature().IHDR(3, 2, 8, 3).Chunk("PLTE", Bytes(10, 1)).IDATs(ZlibCompress(Bytes(8, 0))).IEND();
  EXPECT_EQ(DecodeStream(indexed.bytes()).failure, PngFailure::BadPLTE);
}

TEST(PngParser, MissingPiecesGiveNoImage) {
  const SmallRgb rgb;
  PngWriter noHeader;
  noHeader.Signature().IDATs(rgb.idat).IEND();
  EXPECT_EQ(DecodeStream(noHeader.bytes()).failure, PngFailure::BadImageSize);
  PngWriter noData;
  noData.Signature().IHDR(3, 2, 8, 2).IEND();
  EXPECT_EQ(DecodeStream(noData.bytes()).failure, PngFailure::NoImageData);
  PngWriter tooMuch;  // decodes to more bytes than the header allows
  tooMuch.Signature().IHDR(3, 1, 8, 2).IDATs(rgb.idat).IEND();
  for (Zlib zlib : {Zlib::Present, Zlib::Absent}) EXPECT_EQ(DecodeStream(tooMuch.bytes(), zlib).failure, PngFailure::Decompression);
}

TEST(PngParser, TruncatedAndOversizedChunks) {
  platform::testing::WithoutGraphicsBridge builtInDecoder;
  const SmallRgb rgb;
  c32bppDIB dib;
  cPNGparser parser;
  // A stream that ends where a chunk header should be raises subscript out of range.
  PngWriter signatureOnly;
  signatureOnly.Signature();
  EXPECT_EQ(Raised([&] { parser.LoadStream(signatureOnly.bytes(), dib, 0, 8); }).Number(), kErrSubscriptOutOfRange);
  PngWriter noEnd;
  noEnd.Signature().IHDR(3, 2, 8, 2).IDATs(rgb.idat);
  EXPECT_EQ(Raised([&] { parser.LoadStream(noEnd.bytes(), dib, 0, static_cast<std::int32_t>(noEnd.bytes().size())); })
                .Number(),
            kErrSubscriptOutOfRange);
  EXPECT_EQ(dib.Handle(), 0u);
  // The same as a file: no image, nothing raised.
  const Decoded file = DecodeFile(noEnd.bytes());
  EXPECT_TRUE(file.returned);
  EXPECT_FALSE(file.hasImage);
  const Decoded eightBytes = DecodeFile(signatureOnly.bytes());  // too short for the signature test
  EXPECT_FALSE(eightBytes.returned);
  EXPECT_FALSE(eightBytes.hasImage);

  // A length running past the data stops the walk; one with its top bit set too; one that
  // overflows the running offset raises an overflow error.
  PngWriter beyond;
  beyond.Signature().IHDR(3, 2, 8, 2).Chunk("IDAT", rgb.idat, std::nullopt, 5000u).IEND();
  EXPECT_EQ(DecodeStream(beyond.bytes()).failure, PngFailure::ChunkBeyondData);
  EXPECT_EQ(DecodeFile(beyond.bytes()).failure, PngFailure::ChunkBeyondData);
  PngWriter topBit;
  topBit.Signature().IHDR(3, 2, 8, 2).Chunk("IDAT", rgb.idat, std::nullopt, 0x80000000u).IEND();
  EXPECT_EQ(DecodeStream(topBit.bytes()).failure, PngFailure::BadChunkLength);
  PngWriter overflow;
  overflow.Signature().IHDR(3, 2, 8, 2).Chunk("IDAT", rgb.idat, std::nullopt, 0x7FFFFFF0u).IEND();
  const Bytes& o = overflow.bytes();
  EXPECT_EQ(Raised([&] { parser.LoadStream(o, dib, 0, static_cast<std::int32_t>(o.size())); }).Number(), kErrOverflow);

  // Offsets outside the array are refused.
  EXPECT_FALSE(parser.LoadStream(o, dib, 4, static_cast<std::int32_t>(o.size())));
  EXPECT_EQ(parser.LastFailure(), PngFailure::StreamOutOfRange);
}

TEST(PngParser, OwnInflaterTakesOverWhenZlibRefusesTheStream) {
  // Wrong Adler-32: uncompress fails, the own inflater decodes it.
  const SmallRgb rgb;
  Bytes idat = rgb.idat;
  idat.back() ^= 0x55;
  PngWriter png;
  png.Signature().IHDR(3, 2, 8, 2).IDATs(idat).IEND();
  EXPECT_EQ(DecodeStream(png.bytes(), Zlib::Present).pixels, rgb.pixels);
}

// A million empty IDAT chunks amid the data: the walk skips each at a small cost in either mode
// (reading the file chunk by chunk took well over a second). The bound is generous CPU time.
TEST(PngParser, ManyEmptyChunksCostLittle) {
  const SmallRgb rgb;
  PngWriter png;
  png.Signature().IHDR(3, 2, 8, 2).Chunk("IDAT", std::span(rgb.idat).first(5));
  for (int i = 0; i < 1000000; ++i) png.Chunk("IDAT", {});
  png.Chunk("IDAT", std::span(rgb.idat).subspan(5)).IEND();
  for (const auto decode : {&DecodeStream, &DecodeFile}) {
    for (const Zlib zlib : {Zlib::Present, Zlib::Absent}) {
      timespec start{}, end{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
      const Decoded d = decode(png.bytes(), zlib, Bridge::Absent);
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
      EXPECT_EQ(d.pixels, rgb.pixels);
      EXPECT_LT(static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9, 0.4);
    }
  }
}

// A load into an object that holds an image replaces it only with a complete new one: a stream
// that fails, a palette index without an entry or a bad interlace filter leave the old one as
// it was, and a good file replaces it (size, pixels and kept bytes).
TEST(PngParser, HeldImageStaysUntilTheNewOneIsComplete) {
  platform::testing::WithoutGraphicsBridge builtInDecoder;
  const SmallRgb rgb;
  PngWriter badStream;  // a block of the reserved type 3
  badStream.Signature().IHDR(3, 2, 8, 2).IDATs(Bytes{0x78, 0x9C, 0x07, 0, 0, 0, 0}).IEND();
  PngWriter badIndex;
  badIndex.Signature().IHDR(2, 1, 8, 3).Chunk("PLTE", Bytes(6, 9)).IDATs(ZlibCompress(Bytes{0, 1, 7})).IEND();
  PngImage interlaced = rgb.image;
  interlaced.interlace = 1;
  PngOptions badFilter;
  badFilter.filters = [](int, std::int32_t) { return std::uint8_t{5}; };
  const struct {
    const char* name;
    Bytes file;
    bool replaces;
  } cases[] = {
      {"stream that fails", badStream.bytes(), false},
      {"palette index without an entry", badIndex.bytes(), false},
      {"interlaced with filter type 5", EncodePng(interlaced, badFilter), false},
      {"complete file", EncodePng(rgb.image), true},
  };
  for (const auto& c : cases) {
    for (const Zlib zlib : {Zlib::Present, Zlib::Absent}) {
      SCOPED_TRACE(c.name);
      std::optional<platform::testing::WithoutZlib> noZlib;
      if (zlib == Zlib::Absent) noZlib.emplace();
      c32bppDIB image;
      ASSERT_TRUE(image.InitializeDIB(4, 4));
      std::memset(image.BitsPointer(), 0x5A, 4 * 4 * 4);
      EXPECT_TRUE(cPNGparser().LoadStream(c.file, image, 0, static_cast<std::int32_t>(c.file.size())));
      ASSERT_NE(image.Handle(), 0u);
      if (c.replaces) {
        EXPECT_EQ(image.Width(), 3);
        EXPECT_EQ(image.ImageType(), fmtPNG);
        EXPECT_EQ(Bytes(image.BitsPointer(), image.BitsPointer() + rgb.pixels.size()), rgb.pixels);
      } else {
        EXPECT_EQ(image.Width(), 4);
        EXPECT_EQ(Bytes(image.BitsPointer(), image.BitsPointer() + 64), Bytes(64, 0x5A));
      }
    }
  }
}

}  // namespace
}  // namespace velumor

namespace velumor {
namespace {

using namespace velumor::testing;

TEST(PngParser, GraphicsBridgeLoadsFirstAndTheBuiltInDecoderTakesWhatItRefuses) {
  const SmallRgb rgb;
  const Bytes png = EncodePng(rgb.image);
  for (const Decoded& d : {DecodeStream(png, Zlib::Present, Bridge::Present), DecodeFile(png, Zlib::Present, Bridge::Present)}) {
    EXPECT_TRUE(d.returned);
    ASSERT_TRUE(d.hasImage);
    EXPECT_EQ(d.failure, PngFailure::Ok);
    EXPECT_EQ(d.imageType, fmtPNG);
    EXPECT_EQ(d.pixels, rgb.pixels);
  }
  // The whole array as the stream goes to the bridge without a copy; the result is the same.
  {
    c32bppDIB dib;
    cPNGparser parser;
    EXPECT_TRUE(parser.LoadStream(png, dib, 0, static_cast<std::int32_t>(png.size())));
    ASSERT_NE(dib.Handle(), 0u);
    EXPECT_EQ(Bytes(dib.BitsPointer(), dib.BitsPointer() + rgb.pixels.size()), rgb.pixels);
  }
  // A palette index without an entry gives no image, whichever decoder is asked first.
  PngImage indexed{2, 1, 8, 3, 0, {1, 7}};
  const Bytes badIndex = EncodePng(indexed, {Bytes(12, 9), std::nullopt, {}, 9});
  EXPECT_FALSE(DecodeStream(badIndex, Zlib::Present, Bridge::Present).hasImage);
  EXPECT_FALSE(DecodeStream(badIndex, Zlib::Present, Bridge::Absent).hasImage);
  // A wrong IDAT CRC makes the bridge refuse (and the built-in decoder too, with zlib); without
  // zlib the built-in decoder checks no CRC and decodes it.
  PngWriter badCrc;
  badCrc.Signature().IHDR(3, 2, 8, 2).Chunk("IDAT", rgb.idat, 0x12345678u).IEND();
  EXPECT_FALSE(DecodeStream(badCrc.bytes(), Zlib::Present, Bridge::Present).hasImage);
  const Decoded fallback = DecodeStream(badCrc.bytes(), Zlib::Absent, Bridge::Present);
  ASSERT_TRUE(fallback.hasImage);
  EXPECT_EQ(fallback.pixels, rgb.pixels);
}

}  // namespace
}  // namespace velumor
