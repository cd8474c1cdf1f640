// Every way a PNG file reaches the image (graphics bridge first, the built-in decoder with zlib
// and with its own inflater) gives the pixel block libpng gives when it reads the same file
// straight into premultiplied bottom-up B, G, R, A rows.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/library.h>
#include "tests/support/temp_dir.h"

namespace velumor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// WritePng and Sample build a test image from one Kind. The name is more than a label, because
// Sample looks for "screenshot" in it to choose the picture. With transparency set, a palette
// image gets a list of alpha entries and the other types get a colour key.
struct Kind {
  const char* name;
  int colourType, bitDepth, interlace;
  bool transparency;
};

// Smooth waves with noise (photo-like), or flat panels with sharp edges (screenshot-like).
std::uint16_t Sample(const Kind& kind, int x, int y, int c, unsigned& noise) {
  // The generator state belongs to the caller, so the noise runs on from sample to sample and is
  // the same in every run. Unsigned arithmetic makes the overflow a plain wrap.
  noise = noise * 1103515245u + 12345u;
  const int top = (1 << kind.bitDepth) - 1;
  if (std::string(kind.name).find("screenshot") != std::string::npos) {
    // Panels are 7 pixels by 5, and one panel in four along each axis is an edge. At 8 bits the
    // edge samples are 0, 90 and 180 for the three channels, and all other samples are 255 * 9 /
    // 10 = 229.
    const bool edge = (x / 7 + y / 5) % 4 == 0;
    return static_cast<std::uint16_t>(edge ? (c * 90) % (top + 1) : top * 9 / 10);
  }
  const double wave = 0.5 + 0.3 * std::sin(x * 0.21 + c * 1.7 + y * 0.13) + 0.15 * std::sin((x - 2 * y) * 0.3);
  // The top four bits of the noise give 0 to 15, so it shifts the sample by -8 to +7 whatever the
  // depth. At 2 bits, where the top value is 3, this often leaves the range, and the clamp below
  // is what keeps the sample valid.
  const double v = wave * top + static_cast<double>(noise >> 28) - 8.0;
  return static_cast<std::uint16_t>(std::clamp(v, 0.0, static_cast<double>(top)));
}

// The image written by libpng at its default settings.
Bytes WritePng(const Kind& kind, int width, int height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes out;
  // libpng hands the file over in pieces, and each is appended to the vector passed as the I/O
  // pointer.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), kind.bitDepth,
               kind.colourType, kind.interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> palette(1u << kind.bitDepth);
    for (std::size_t i = 0; i < palette.size(); ++i) {
      // The casts keep the low byte, so the ramps wrap: entry 7 has red 259 - 256 = 3.
      palette[i] = {static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 11), static_cast<png_byte>(i * 5)};
    }
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (kind.transparency) {
      // Half as many alpha values as palette entries. PNG treats the entries past the end of the
      // list as opaque, so both cases occur: with 16 colours, entries 0 to 7 get alpha 0 to 203
      // and entries 8 to 15 stay at 255.
      std::vector<png_byte> alpha(palette.size() / 2);
      for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = static_cast<png_byte>(i * 29);
      png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
    }
  } else if (kind.transparency) {
    png_color_16 key{};
    // The same formula as the flat level in Sample, 229 at 8 bits, so the flat panels become
    // transparent and the edges stay opaque. Change both together, or the key matches almost
    // nothing.
    key.red = key.green = key.blue = key.gray = static_cast<png_uint_16>(((1 << kind.bitDepth) - 1) * 9 / 10);
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  const int channels = png_get_channels(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  // The rows must start at zero because samples below 16 bits are ORed in.
  std::vector<Bytes> rows(static_cast<std::size_t>(height), Bytes(rowBytes, 0));
  unsigned noise = 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const std::uint16_t v = Sample(kind, x, y, c, noise);
        Bytes& row = rows[static_cast<std::size_t>(y)];
        // Position of the sample in bits from the start of the row, which serves packed and
        // whole-byte depths alike.
        const std::size_t bit = (static_cast<std::size_t>(x) * channels + c) * kind.bitDepth;
        if (kind.bitDepth == 16) {
          // PNG stores 16-bit samples high byte first.
          row[bit / 8] = static_cast<std::uint8_t>(v >> 8);
          row[bit / 8 + 1] = static_cast<std::uint8_t>(v);
        } else {
          // Packed samples fill a byte from its high end. At 2 bits, x = 5 is bit 10: byte 1,
          // shifted left by 8 - 2 - 2 = 4. At 8 bits the shift is 0.
          row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - kind.bitDepth - bit % 8));
        }
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (Bytes& row : rows) pointers.push_back(row.data());
  // Takes full rows for interlaced images too, since libpng picks out the pixels of each pass
  // itself.
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// libpng reading the file once, straight into premultiplied bottom-up rows.
Bytes LibpngPixels(const std::string& path, int width, int height) {
  FILE* file = std::fopen(path.c_str(), "rb");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes pixels(static_cast<std::size_t>(width) * height * 4);
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  // Row 0 of the file goes to the last row of the buffer, so the result is bottom-up without a
  // second pass. For 700 by 240 it starts at byte 239 * 2800.
  for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = pixels.data() + static_cast<std::size_t>(height - 1 - y) * width * 4;
  png_init_io(png, file);
  png_read_info(png, info);
  // This and the next four calls bring every colour type to four bytes, B, G, R, A. Expanding also
  // turns a tRNS chunk into real alpha, and the 0xFF filler is added only where no alpha exists.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // The user transform runs after libpng's own, so p[3] is already the final alpha when the
  // colours are multiplied.
  png_set_read_user_transform_fn(png, [](png_structp, png_row_infop row, png_bytep p) {
    for (png_uint_32 x = 0; x < row->width; ++x, p += 4) {
      // The division truncates: 200 at alpha 128 is 25600 / 255 = 100.39, giving 100. The largest
      // product, 255 * 255 * 0x8081, still fits in 32 bits.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<png_byte>((p[c] * p[3] * 0x8081u) >> 23);  // exact c * a div 255
    }
  });
  // Has to follow all the transform settings and precede the first row, as it fixes the output row
  // layout.
  png_read_update_info(png, info);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return pixels;
}

enum class Route { Default, BuiltinZlib, BuiltinOwnInflater };

// Returns an empty block when loading fails, which can't equal the expected pixels, so a failed
// load shows up as a mismatch.
Bytes LoadThrough(Route route, const std::string& path) {
  // The guards are optional so that only the wanted ones are made. Declared ahead of the image,
  // they stay in force for the whole load and outlive it.
  std::optional<platform::testing::WithoutGraphicsBridge> builtInOnly;
  std::optional<platform::testing::WithoutZlib> noZlib;
  if (route != Route::Default) builtInOnly.emplace();
  if (route == Route::BuiltinOwnInflater) noZlib.emplace();
  c32bppDIB dib;
  if (!dib.LoadPicture_File(path)) return {};
  // Copies the pixels out before the image object goes, taking rows as exactly four bytes per
  // pixel with no padding.
  return Bytes(dib.BitsPointer(), dib.BitsPointer() + static_cast<std::size_t>(dib.Width()) * dib.Height() * 4);
}

// libpng's pixels are worked out once per kind and compared with all three routes over the same
// file. A failure names the kind and the route's number, 0 to 2, instead of dumping the bytes.
TEST(PngRoutes, EveryRouteGivesLibpngsOnePassPremultipliedPixels) {
  const Kind kinds[] = {
      {"photo RGBA", PNG_COLOR_TYPE_RGBA, 8, PNG_INTERLACE_NONE, false},
      {"photo RGB", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, false},
      {"8-bit palette", PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE, false},
      {"interlaced RGBA", PNG_COLOR_TYPE_RGBA, 8, PNG_INTERLACE_ADAM7, false},
      {"screenshot RGB", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, false},
      {"screenshot RGB with a colour key", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, true},
      {"4-bit palette with alpha entries, interlaced", PNG_COLOR_TYPE_PALETTE, 4, PNG_INTERLACE_ADAM7, true},
      {"16-bit grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 16, PNG_INTERLACE_NONE, false},
      {"2-bit grey", PNG_COLOR_TYPE_GRAY, 2, PNG_INTERLACE_NONE, false},
  };
  // Wide enough for rows of several kilobytes and tall enough for many bands of rows.
  const int width = 700, height = 240;
  testing::TempDir folder;
  for (const Kind& kind : kinds) {
    const std::string path = folder.File("image.png");
    testing::WriteAll(path, WritePng(kind, width, height));
    const Bytes expected = LibpngPixels(path, width, height);
    for (const Route route : {Route::Default, Route::BuiltinZlib, Route::BuiltinOwnInflater}) {
      EXPECT_TRUE(LoadThrough(route, path) == expected) << kind.name << ", route " << static_cast<int>(route);
    }
  }
}

}  // namespace
}  // namespace velumor
