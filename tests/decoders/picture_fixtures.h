#pragma once
// Small image files built in code for the decoder and picture-loader tests: DIBs and BMP files of
// every form, GIFs (with a plain LZW coder), icon and cursor files with bitmap or PNG entries.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/png_writer.h"

namespace velumor::testing {

inline void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void Put32BE(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

struct Rgb {
  std::uint8_t r, g, b;
};

// --- DIB and BMP ---------------------------------------------------------------------------------

struct DibSpec {
  std::int32_t width = 1;
  std::int32_t height = 1;  // negative: top-down
  int bitCount = 32;
  std::uint32_t compression = 0;
  std::uint32_t headerSize = 40;  // 12 (core), 40, 108 (v4) or 124 (v5)
  std::vector<Rgb> palette{};     // written as RGBQUADs (RGBTRIPLEs for a core header)
  std::vector<std::uint32_t> masks{};  // bit fields: after a 40-byte header, inside larger ones
  Bytes rows{};                      // pixel data exactly as stored
  std::uint32_t colorsUsed = 0;
};

inline Bytes DibInfo(const DibSpec& s) {
  Bytes b;
  if (s.headerSize == 12) {
    Put32(b, 12);
    Put16(b, static_cast<std::uint32_t>(s.width));
    Put16(b, static_cast<std::uint32_t>(s.height));
    Put16(b, 1);
    Put16(b, static_cast<std::uint32_t>(s.bitCount));
    for (const Rgb& c : s.palette) b.insert(b.end(), {c.b, c.g, c.r});
    return b;
  }
  Put32(b, s.headerSize);
  Put32(b, static_cast<std::uint32_t>(s.width));
  Put32(b, static_cast<std::uint32_t>(s.height));
  Put16(b, 1);
  Put16(b, static_cast<std::uint32_t>(s.bitCount));
  Put32(b, s.compression);
  Put32(b, static_cast<std::uint32_t>(s.rows.size()));
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, s.colorsUsed);
  Put32(b, 0);
  if (s.headerSize > 40) {
    for (std::size_t i = 0; i < 4; ++i) Put32(b, i < s.masks.size() ? s.masks[i] : 0);
    b.resize(s.headerSize, 0);
  } else {
    for (std::uint32_t m : s.masks) Put32(b, m);
  }
  for (const Rgb& c : s.palette) b.insert(b.end(), {c.b, c.g, c.r, 0});
  return b;
}

inline Bytes BmpFile(const DibSpec& s) {
  const Bytes info = DibInfo(s);
  Bytes b = {'B', 'M'};
  Put32(b, static_cast<std::uint32_t>(14 + info.size() + s.rows.size()));
  Put32(b, 0);
  Put32(b, static_cast<std::uint32_t>(14 + info.size()));
  Append(b, info);
  Append(b, s.rows);
  return b;
}

// 32-bit rows (B, G, R, A per pixel) for a bitmap whose pixels are given top row first.
inline Bytes Rows32(const std::vector<std::vector<std::uint32_t>>& topFirst, bool topDown) {
  Bytes b;
  const std::size_t h = topFirst.size();
  for (std::size_t i = 0; i < h; ++i) {
    for (std::uint32_t argb : topFirst[topDown ? i : h - 1 - i]) Put32(b, argb);
  }
  return b;
}

// --- GIF -----------------------------------------------------------------------------------------

// LZW with a clear code before the table would outgrow the starting code width, so every code
// has minimum code size + 1 bits.
inline Bytes GifImageData(const std::vector<std::uint8_t>& indices, int minCodeSize) {
  const unsigned clear = 1u << minCodeSize, end = clear + 1;
  const int width = minCodeSize + 1;
  const unsigned limit = (1u << width) - (clear + 2) - 1;
  std::vector<unsigned> codes = {clear};
  unsigned added = 0;
  for (std::uint8_t index : indices) {
    if (added >= limit) {
      codes.push_back(clear);
      added = 0;
    }
    codes.push_back(index);
    ++added;
  }
  codes.push_back(end);
  Bytes packed;
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned code : codes) {
    bits |= code << count;
    count += width;
    while (count >= 8) {
      packed.push_back(static_cast<std::uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  }
  if (count > 0) packed.push_back(static_cast<std::uint8_t>(bits));
  Bytes out = {static_cast<std::uint8_t>(minCodeSize)};
  for (std::size_t i = 0; i < packed.size(); i += 255) {
    const std::size_t n = std::min<std::size_t>(255, packed.size() - i);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(i),
               packed.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  out.push_back(0);
  return out;
}

struct GifFrame {
  std::uint16_t left = 0, top = 0, width = 1, height = 1;
  std::vector<std::uint8_t> indices{};  // top row first
  int transparentIndex = -1;          // -1: a graphic control extension without the flag
  bool graphicControl = true;
  std::vector<Rgb> localPalette{};
  bool interlaced = false;
};

inline void PutPalette(Bytes& b, const std::vector<Rgb>& palette) {
  for (const Rgb& c : palette) b.insert(b.end(), {c.r, c.g, c.b});
}

inline int PaletteBits(std::size_t entries) {
  int n = 0;
  while ((std::size_t{2} << n) < entries) ++n;
  return n;
}

// The palette must hold a power of two entries (2 to 256).
inline Bytes GifFile(std::uint16_t screenWidth, std::uint16_t screenHeight, const std::vector<Rgb>& globalPalette,
                     const std::vector<GifFrame>& frames, const std::string& signature = "GIF89a",
                     const Bytes& beforeFirstFrame = {}) {
  Bytes b(signature.begin(), signature.end());
  Put16(b, screenWidth);
  Put16(b, screenHeight);
  b.push_back(globalPalette.empty() ? 0 : static_cast<std::uint8_t>(0x80 | PaletteBits(globalPalette.size())));
  b.push_back(0);
  b.push_back(0);
  PutPalette(b, globalPalette);
  Append(b, beforeFirstFrame);
  for (const GifFrame& f : frames) {
    if (f.graphicControl) {
      const bool flag = f.transparentIndex >= 0;
      b.insert(b.end(), {0x21, 0xF9, 4, static_cast<std::uint8_t>(flag ? 1 : 0), 10, 0,
                         static_cast<std::uint8_t>(flag ? f.transparentIndex : 0), 0});
    }
    b.push_back(0x2C);
    Put16(b, f.left);
    Put16(b, f.top);
    Put16(b, f.width);
    Put16(b, f.height);
    std::uint8_t flags = f.interlaced ? 0x40 : 0;
    if (!f.localPalette.empty()) flags |= static_cast<std::uint8_t>(0x80 | PaletteBits(f.localPalette.size()));
    b.push_back(flags);
    PutPalette(b, f.localPalette);
    std::vector<std::uint8_t> stored = f.indices;
    if (f.interlaced) {
      stored.clear();
      static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < f.height; y += kStep[pass]) {
          stored.insert(stored.end(), f.indices.begin() + y * f.width, f.indices.begin() + (y + 1) * f.width);
        }
      }
    }
    const std::size_t colours = f.localPalette.empty() ? globalPalette.size() : f.localPalette.size();
    Append(b, GifImageData(stored, std::max(2, PaletteBits(colours) + 1)));
  }
  b.push_back(0x3B);
  return b;
}

// --- PNG -----------------------------------------------------------------------------------------

// An 8-bit RGBA PNG; pixels as 0xAARRGGBB, top row first.
inline Bytes PngFile(std::uint32_t width, std::uint32_t height, const std::vector<std::uint32_t>& argb) {
  PngImage image;
  image.width = static_cast<std::int32_t>(width);
  image.height = static_cast<std::int32_t>(height);
  for (std::uint32_t p : argb) {
    for (int shift : {16, 8, 0, 24}) image.samples.push_back(static_cast<std::uint16_t>((p >> shift) & 255));
  }
  return EncodePng(image);
}

// --- ICO / CUR -----------------------------------------------------------------------------------

struct IconEntrySpec {
  std::uint8_t width = 0, height = 0;  // directory bytes (0 = 256)
  std::uint16_t planes = 1;
  std::uint16_t bitCount = 0;  // directory bit count
  Bytes data{};                // the entry's data
};

inline Bytes IconFile(const std::vector<IconEntrySpec>& entries, std::uint16_t type = 1) {
  Bytes b;
  Put16(b, 0);
  Put16(b, type);
  Put16(b, static_cast<std::uint32_t>(entries.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
  for (const IconEntrySpec& e : entries) {
    b.insert(b.end(), {e.width, e.height, 0, 0});
    Put16(b, e.planes);
    Put16(b, e.bitCount);
    Put32(b, static_cast<std::uint32_t>(e.data.size()));
    Put32(b, offset);
    offset += static_cast<std::uint32_t>(e.data.size());
  }
  for (const IconEntrySpec& e : entries) Append(b, e.data);
  return b;
}

inline std::int32_t RowBytes(int bits, std::int32_t width) { return ((bits * width + 31) / 32) * 4; }

// A bitmap entry: 40-byte header with doubled height, palette (2^bits entries for bits <= 8),
// colour rows and AND-mask rows as given (both bottom row first).
inline Bytes IconBitmapData(std::int32_t width, std::int32_t height, int bits, const std::vector<Rgb>& palette,
                            const Bytes& colourRows, const Bytes& maskRows) {
  DibSpec s;
  s.width = width;
  s.height = height * 2;
  s.bitCount = bits;
  s.palette = palette;
  Bytes b = DibInfo(s);
  b[20] = b[21] = b[22] = b[23] = 0;  // image size unknown, as icon writers leave it
  Append(b, colourRows);
  Append(b, maskRows);
  return b;
}

}  // namespace velumor::testing

namespace velumor::testing {

// Pixel (x, y from the top) of a bottom-up 32-bpp block as 0xAARRGGBB.
inline std::uint32_t ArgbAt(const std::uint8_t* bits, std::int32_t width, std::int32_t height, std::int32_t x,
                             std::int32_t y) {
  const std::uint8_t* p = bits + (static_cast<std::ptrdiff_t>(height - 1 - y) * width + x) * 4;
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint32_t Argb(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return (std::uint32_t{a} << 24) | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
}

// Premultiplies a straight pixel the way the decoders do: each colour c becomes c * a / 255.
inline std::uint32_t Premultiplied(std::uint32_t argb) {
  const std::uint32_t a = argb >> 24;
  if (a == 0) return 0;
  if (a == 255) return argb;
  auto c = [&](int shift) { return ((argb >> shift) & 255) * a / 255; };
  return (a << 24) | (c(16) << 16) | (c(8) << 8) | c(0);
}

}  // namespace velumor::testing
