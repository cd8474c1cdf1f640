#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include <velumor/decoders/modParsers.h>
#include <velumor/platform/error.h>
#include <velumor/platform/files.h>
#include <velumor/platform/library.h>
#include "tests/support/leak_check.h"
#include "tests/support/raised.h"
#include "tests/support/temp_dir.h"

namespace velumor {
namespace {

using platform::testing::ScopedLibraryName;

TEST(ByteOrder, SwapLongBytes) {
  const std::uint8_t bigEndianThirteen[4] = {0, 0, 0, 0x0D};
  std::uint32_t littleEndianRead = 0;
  std::memcpy(&littleEndianRead, bigEndianThirteen, 4);
  // On a little-endian machine the four bytes read as 0x0D000000, and the swap brings back 13.
  EXPECT_EQ(SwapLongBytes(littleEndianRead), 13u);
  EXPECT_EQ(SwapLongBytes(0x80000000u), 128u);
  EXPECT_EQ(SwapLongBytes(0x12345678u), 0x78563412u);
  for (std::uint32_t value : {0u, 1u, 0xFFFFFFFFu, 0x80000001u, 0xDEADBEEFu}) {
    EXPECT_EQ(SwapLongBytes(SwapLongBytes(value)), value);
  }
}

TEST(RowArithmetic, AlignedRowBytesAndOverflow) {
  struct Case {
    int bits;
    std::int32_t width, bytes;
  };
  // Rows are rounded up to four bytes: 5 pixels of 24 bits are 15 bytes and become 16, 9 of 4 bits
  // are 36 bits and become 8 bytes, 33 of 1 bit need a second group and also become 8. A width of
  // 0 gives 0.
  const Case cases[] = {{32, 3, 12}, {1, 1, 4}, {24, 5, 16}, {8, 0, 0}, {4, 9, 8}, {1, 33, 8}};
  for (const Case& c : cases) EXPECT_EQ(AlignedRowBytes(c.bits, c.width), c.bytes) << c.bits << "x" << c.width;
  // The width is 134217727, and 32 times that is 4294967264 bits, beyond the signed 32-bit range.
  // The byte count, 536870908, would fit, so it is the intermediate bit count that raises the
  // error.
  EXPECT_EQ(testing::Raised([] { AlignedRowBytes(32, 0x7FFFFFFF / 16); }).Number(), kErrOverflow);
  // The addition wraps modulo 2^64 in both directions and raises nothing, unlike AlignedRowBytes.
  EXPECT_EQ(AddOffsetUnsigned(0xFFFFFFFFFFFFFFF0u, 0x20), 0x10u);
  EXPECT_EQ(AddOffsetUnsigned(0x10, -0x20), 0xFFFFFFFFFFFFFFF0u);
}

struct AlphaCase {
  const char* what;
  std::vector<std::uint8_t> pixels;  // B, G, R, A ...
  std::int32_t typeIn;
  // In the table, 1 goes with no usable alpha, 7 with colours that never exceed their alpha, and 6
  // with at least one colour above its alpha.
  std::int32_t typeOut;
  bool hasAlpha;
  std::vector<std::uint8_t> premultiplied;  // the block after premultiplyIfNeeded
};

std::vector<std::uint8_t> Repeat(std::vector<std::uint8_t> pixel, int times) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

TEST(AlphaAnalysis, ClassifiesAndPremultiplies) {
  // Each block is 2 x 2 pixels. An input type of -1 skips the scan, so the block counts as opaque
  // and premultiplying sets its alpha of 128 to 255 without scaling the colours.
  const std::vector<AlphaCase> cases = {
      {"all alpha 0 with colour", Repeat({10, 20, 30, 0}, 4), 0, 1, false, Repeat({10, 20, 30, 255}, 4)},
      {"all alpha 255", Repeat({10, 20, 30, 255}, 4), 0, 1, false, Repeat({10, 20, 30, 255}, 4)},
      {"premultiplied", Repeat({10, 20, 30, 128}, 4), 0, 7, true, Repeat({10, 20, 30, 128}, 4)},
      {"colour above alpha", [] {
         auto p = Repeat({10, 20, 30, 128}, 4);
         // One component above its alpha is enough to make the whole block type 6. All four pixels
         // are then scaled, 10 to 5 and 200 to 100, even the three that could have passed as
         // premultiplied.
         p[0] = 200;
         return p;
       }(), 0, 6, true, [] {
         // Every partly transparent pixel becomes (C x A) div 255.
         auto p = Repeat({10 * 128 / 255, 20 * 128 / 255, 30 * 128 / 255, 128}, 4);
         p[0] = 200 * 128 / 255;
         return p;
       }()},
      {"colour under alpha 0, then opaque", {5, 0, 0, 0, 1, 2, 3, 255, 0, 0, 0, 0, 9, 9, 9, 200}, 0, 6, true,
       {0, 0, 0, 0, 1, 2, 3, 255, 0, 0, 0, 0, 9 * 200 / 255, 9 * 200 / 255, 9 * 200 / 255, 200}},
      {"mix of clear and opaque only", {0, 0, 0, 0, 1, 2, 3, 255, 0, 0, 0, 0, 4, 5, 6, 255}, 0, 7, true,
       {0, 0, 0, 0, 1, 2, 3, 255, 0, 0, 0, 0, 4, 5, 6, 255}},
      {"no scan for type -1", Repeat({10, 20, 30, 128}, 4), -1, 1, false, Repeat({10, 20, 30, 255}, 4)},
  };
  for (const AlphaCase& c : cases) {
    for (bool premultiply : {false, true}) {
      std::vector<std::uint8_t> block = c.pixels;
      const PixelView view{block.data(), 8, 2, 8};
      // Starts as the opposite of the expected answer, so the test fails if the function leaves it
      // unwritten.
      bool hasAlpha = !c.hasAlpha;
      std::int32_t type = c.typeIn;
      AnalyzeAlphaChannel(view, premultiply, hasAlpha, type);
      EXPECT_EQ(type, c.typeOut) << c.what;
      EXPECT_EQ(hasAlpha, c.hasAlpha) << c.what;
      EXPECT_EQ(block, premultiply ? c.premultiplied : c.pixels) << c.what << (premultiply ? " premultiplied" : "");
    }
  }
}

TEST(AlphaAnalysis, IgnoresRowPadding) {
  // Two rows of one opaque pixel, each followed by four padding bytes that look like alpha.
  std::vector<std::uint8_t> block = {1, 2, 3, 255, 9, 9, 9, 7, 4, 5, 6, 255, 9, 9, 9, 7};
  bool hasAlpha = true;
  std::int32_t type = 0;
  // Four bytes of pixels per row, two rows, eight bytes from one row to the next. Were the padding
  // scanned, its alpha of 7 under colours of 9 would give type 6 instead of 1.
  AnalyzeAlphaChannel({block.data(), 4, 2, 8}, true, hasAlpha, type);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(block[7], 7) << "padding is never touched";
}

TEST(FindZlib, PrefersZlib1AndSkipsIncompleteLibraries) {
  testing::HandleSnapshot before;
  std::string name;
  std::int32_t identity = -1;
  bool isCdecl = false, hasCompress2 = false;
  ASSERT_TRUE(FindZlib(name, identity, isCdecl, hasCompress2, false));
  EXPECT_EQ(name, "zlib1.dll");
  EXPECT_EQ(identity, kZlib1Dll);
  EXPECT_TRUE(isCdecl) << "the C convention is the only one here";
  EXPECT_TRUE(hasCompress2);

  {
    // The preferred name now leads to a library that lacks a needed function, so the search has to
    // give it up and go on to zlib.dll.
    ScopedLibraryName broken("zlib1.dll", FAKE_ZLIB_NO_CRC32);  // has compress2 but no crc32
    ScopedLibraryName second("zlib.dll", FAKE_ZLIB_NO_COMPRESS2);
    // The first call left this true; it is reset so that the check below can show the call did not
    // write it.
    isCdecl = false;
    ASSERT_TRUE(FindZlib(name, identity, isCdecl, hasCompress2, true));
    EXPECT_EQ(name, "zlib.dll");
    EXPECT_EQ(identity, kZlibDll);
    EXPECT_FALSE(hasCompress2) << "compress2 is reported for zlib.dll alone";
    EXPECT_FALSE(isCdecl) << "a skipped convention test leaves the caller's value";
  }
  {
    ScopedLibraryName broken("zlib1.dll", FAKE_ZLIB_NO_CRC32);
    ScopedLibraryName missing("zlib.dll", "");
    EXPECT_FALSE(FindZlib(name, identity, isCdecl, hasCompress2, false));
    // A failed search still writes its outputs: the identity left by the block above is replaced.
    EXPECT_EQ(identity, kZlibNone);
    EXPECT_FALSE(hasCompress2);
  }
  // Covers the rejected libraries too, which have to be released after probing just like the
  // accepted one.
  before.ExpectUnchanged("after probing for zlib");
}

TEST(LibraryExports, NeedsTheLibraryAndTheFunction) {
  EXPECT_TRUE(LibraryExports("gdiplus.dll", "GdiplusStartup"));
  EXPECT_FALSE(LibraryExports("gdiplus.dll", "NoSuchFunction"));
  EXPECT_FALSE(LibraryExports("no-such-library.dll", "GdiplusStartup"));
  // Takes effect until the end of the test, so the call that succeeded at the top now fails with
  // the same arguments.
  platform::testing::WithoutGraphicsBridge removed;
  EXPECT_FALSE(LibraryExports("gdiplus.dll", "GdiplusStartup"));
}

TEST(FileHelpers, OpenExistsRemove) {
  testing::TempDir dir;
  const std::string name = dir.File("file.bin");
  EXPECT_FALSE(FileExists(name));
  EXPECT_EQ(GetFileHandle(name, true), platform::INVALID_HANDLE_VALUE);

  testing::HandleSnapshot before;
  platform::HANDLE out = GetFileHandle(name, false, true);
  ASSERT_NE(out, platform::INVALID_HANDLE_VALUE);
  platform::WriteFile(out, "abc", 3, nullptr);
  platform::CloseHandle(out);
  // Sets a known mode, so that finding it again after the next write shows the file was reused and
  // not deleted and created anew.
  ASSERT_EQ(::chmod(name.c_str(), 0600), 0);
  // Without truncation the single byte written next would leave "xbc" instead of "x".
  out = GetFileHandle(name, false);  // over the existing file: truncated, mode kept
  platform::WriteFile(out, "x", 1, nullptr);
  platform::CloseHandle(out);
  struct stat info {};
  ::stat(name.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(testing::ReadAll(name), std::vector<unsigned char>{'x'});

  platform::HANDLE in = GetFileHandle(name, true);
  ASSERT_NE(in, platform::INVALID_HANDLE_VALUE);
  platform::CloseHandle(in);
  before.ExpectUnchanged();

  ASSERT_TRUE(platform::SetFileAttributesW(name, platform::FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(FileExists(name));
  EXPECT_TRUE(RemoveFile(name)) << "a read-only file is reset, then deleted";
  EXPECT_FALSE(FileExists(name));
  // The file is gone by now, so a second removal reports false.
  EXPECT_FALSE(RemoveFile(name));
}

}  // namespace
}  // namespace velumor
