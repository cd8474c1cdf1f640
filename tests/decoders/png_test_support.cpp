/*
 * Runs PNG bytes through the parser's stream or file entry point and copies everything a test may
 * ask about into a plain Decoded value. Both entry points first withhold the libraries the test
 * doesn't want, then take a handle snapshot, load inside an inner scope and compare handles once
 * the parser and image are destroyed. The pixels are therefore captured before that scope ends.
 * Separately, the expected pixels are computed one at a time from the sample values, without using
 * the decoder.
 */
#include "tests/decoders/png_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>

#include <velumor/decoders/modParsers.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/files.h>
#include <velumor/platform/library.h>
#include "tests/support/leak_check.h"

namespace velumor::testing {
namespace {

// Must run while the image is alive, because the pixels are copied from its buffer. Without an
// image the pixel vector stays empty.
Decoded Capture(bool returned, const cPNGparser& parser, const c32bppDIB& dib) {
  Decoded d;
  d.returned = returned;
  d.failure = parser.LastFailure();
  d.hasImage = dib.Handle() != 0;
  d.width = dib.Width();
  d.height = dib.Height();
  d.alpha = dib.Alpha();
  d.imageType = dib.ImageType();
  if (d.hasImage) d.pixels.assign(dib.BitsPointer(), dib.BitsPointer() + static_cast<std::size_t>(dib.scanWidth()) * dib.Height());
  return d;
}

// The guards live until load() has returned, so the libraries are withheld for the whole load,
// including the handle check inside it.
template <class F>
Decoded WithLibraries(Zlib zlib, Bridge bridge, F&& load) {
  std::optional<platform::testing::WithoutZlib> noZlib;
  std::optional<platform::testing::WithoutGraphicsBridge> noBridge;
  if (zlib == Zlib::Absent) noZlib.emplace();
  if (bridge == Bridge::Absent) noBridge.emplace();
  return load();
}

}  // namespace

Decoded DecodeStream(const Bytes& png, Zlib zlib, Bridge bridge) {
  return WithLibraries(zlib, bridge, [&] {
    HandleSnapshot handles;
    Decoded d;
    {
      // The data starts at an offset and is followed by unrelated bytes.
      Bytes stream(png.size() + 6, 0xEE);
      // Three 0xEE bytes come before the PNG and three after it, so the parser has to respect both
      // the offset and the length it is given.
      std::copy(png.begin(), png.end(), stream.begin() + 3);
      c32bppDIB dib;
      cPNGparser parser;
      const bool returned = parser.LoadStream(stream, dib, 3, static_cast<std::int32_t>(png.size()));
      d = Capture(returned, parser, dib);
    }
    handles.ExpectUnchanged("after LoadStream");
    return d;
  });
}

Decoded DecodeFile(const Bytes& png, Zlib zlib, Bridge bridge) {
  char name[] = "/tmp/velumor-png-XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  // Only the unique name is needed; the file is written again through a stream.
  close(fd);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the load opens it.
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  Decoded d = WithLibraries(zlib, bridge, [&] {
    HandleSnapshot handles;
    Decoded result;
    {
      c32bppDIB dib;
      cPNGparser parser;
      const platform::HANDLE file = GetFileHandle(name, true);
      EXPECT_NE(file, platform::INVALID_HANDLE_VALUE);
      const bool returned = parser.LoadFile(file, name, dib);
      // The handle is closed here, after LoadFile, and so before the snapshot is compared.
      platform::CloseHandle(file);
      result = Capture(returned, parser, dib);
    }
    handles.ExpectUnchanged("after LoadFile");
    return result;
  });
  std::remove(name);
  return d;
}

Bytes ExpectedPixels(const PngImage& image, const std::optional<Bytes>& palette, const std::optional<Bytes>& transparency) {
  const std::int32_t w = image.width, h = image.height;
  Bytes out(static_cast<std::size_t>(w) * h * 4, 0);
  const bool wide = image.bitDepth == 16;
  auto high = [&](std::uint16_t s) { return wide ? s >> 8 : s; };
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      int r = 0, g = 0, b = 0, a = 255;
      const auto s = [&](int c) { return image.Sample(x, y, c); };
      switch (image.colourType) {
        case 0: {
          // The factor is exact for each depth: 255, 85, 17 and 1 for 1, 2, 4 and 8 bits. A 2-bit
          // sample of 2 becomes 170.
          const int grey = wide ? high(s(0)) : (255 / ((1 << image.bitDepth) - 1)) * s(0);
          r = g = b = grey;
          if (transparency) {
            // 8 bits and below: the sample against the low byte; 16 bits: high bytes.
            const bool clear = wide ? high(s(0)) == (*transparency)[0] : s(0) == (*transparency)[1];
            if (clear) a = 0;
          }
          break;
        }
        case 2:
          r = high(s(0)), g = high(s(1)), b = high(s(2));
          if (transparency) {
            const Bytes& t = *transparency;
            // The key is three big-endian 16-bit values. At 16 bits only the high bytes count, so
            // a key of 0x1234 in a channel also matches 0x12FF there.
            const bool clear = wide ? (r == t[0] && g == t[2] && b == t[4]) : (r == t[1] && g == t[3] && b == t[5]);
            if (clear) a = 0;
          }
          break;
        case 3: {
          // Colour type 3 needs a palette from the caller, with three bytes for every index used.
          const std::size_t i = s(0);
          r = (*palette)[3 * i], g = (*palette)[3 * i + 1], b = (*palette)[3 * i + 2];
          // Indices past the end of the transparency list keep alpha 255.
          if (transparency && i < transparency->size()) a = (*transparency)[i];
          break;
        }
        case 4:
          r = g = b = high(s(0));
          a = high(s(1));
          break;
        default:
          r = high(s(0)), g = high(s(1)), b = high(s(2));
          a = high(s(3));
          break;
      }
      // Image row 0 lands in the last output row: with w = 2 and h = 3, pixel (1, 0) starts at
      // byte (2 * 2 + 1) * 4 = 20.
      std::uint8_t* p = &out[(static_cast<std::size_t>(h - 1 - y) * w + x) * 4];
      // Integer division drops the fraction: 100 at alpha 200 gives 78. Alpha 0 leaves all four
      // bytes zero.
      p[0] = static_cast<std::uint8_t>(b * a / 255);
      p[1] = static_cast<std::uint8_t>(g * a / 255);
      p[2] = static_cast<std::uint8_t>(r * a / 255);
      p[3] = static_cast<std::uint8_t>(a);
    }
  }
  return out;
}

}  // namespace velumor::testing
