// One PNG gives the same pixel block, Alpha and ImageType on every decoding path: the graphics
// bridge, the built-in decoder with zlib and the built-in decoder with its own inflater.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <velumor/bridge/cGDIPlus.h>
#include <velumor/decoders/cPNGparser.h>
#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/library.h>
#include "tests/support/pixel_image.h"
#include "tests/support/png_writer.h"

namespace velumor {
namespace {

using testing::Bytes;

// Holds a copy of everything the decoding paths must agree on, so results can be compared after
// the images themselves are gone.
struct Decoded {
  bool loaded = false;
  Bytes pixels;
  bool alpha = false;
  std::int32_t imageType = 0;
};

// The load call in the argument list finishes before this body runs, so the reference already
// shows the decoded image. Without success or a handle the other fields keep their defaults and
// the pixel pointer is never read.
Decoded Capture(bool loaded, const c32bppDIB& image) {
  Decoded d;
  d.loaded = loaded;
  if (!loaded || image.Handle() == 0) return d;
  d.pixels.assign(image.BitsPointer(), image.BitsPointer() + static_cast<std::size_t>(image.scanWidth()) * image.Height());
  d.alpha = image.Alpha();
  d.imageType = image.ImageType();
  return d;
}

enum class Path { Bridge, BuiltInZlib, BuiltInOwnInflater };

Decoded Load(const Bytes& png, Path path) {
  c32bppDIB image;
  if (path == Path::Bridge) return Capture(cGDIPlus().LoadPictureGDIplus("", png, image, 0), image);
  // Both guards last until the function returns, so they cover the parsing and the copying. The
  // optional makes the second one conditional without ending its life at the if statement.
  platform::testing::WithoutGraphicsBridge builtInOnly;
  std::optional<platform::testing::WithoutZlib> noZlib;
  if (path == Path::BuiltInOwnInflater) noZlib.emplace();
  cPNGparser parser;
  parser.LoadStream(png, image, 0, static_cast<std::int32_t>(png.size()));
  // The parser's own result is not used: having a handle afterwards is what counts as loaded.
  return Capture(image.Handle() != 0, image);
}

struct Fixture {
  std::string name;
  Bytes png;
};

// Every colour type at every bit depth, plain and interlaced, without and with each form of
// tRNS. Sample values vary pixel by pixel; keyed files have pixels that match their key, and
// sixteen-bit keys match some pixels by the high bytes alone.
std::vector<Fixture> AllForms() {
  struct Form {
    int colourType;
    std::vector<int> depths;
  };
  // These are the bit depths the PNG standard allows for each colour type.
  const Form forms[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  std::vector<Fixture> fixtures;
  for (const Form& form : forms) {
    for (const int depth : form.depths) {
      for (const int interlace : {0, 1}) {
        testing::PngImage image;
        // Neither side is a multiple of 8, so one-bit rows end inside a byte and the interlace
        // passes have uneven sizes.
        image.width = 13;
        image.height = 11;
        image.bitDepth = depth;
        image.colourType = form.colourType;
        image.interlace = interlace;
        const int channels = testing::ChannelsOf(form.colourType);
        // The largest sample the depth can hold, such as 1 for one bit and 65535 for sixteen. For
        // palette images it is also the last palette index.
        const std::uint32_t top = (1u << depth) - 1;
        for (std::int32_t i = 0; i < image.width * image.height * channels; ++i) {
          // The product wraps modulo 2^32 on purpose, which scatters the values yet repeats them
          // on every run. At 8 bits sample 0 is 0 and sample 1 is 2654435761 >> 7 modulo 256, or
          // 243. The modulo keeps each sample within 0 to top, so palette indexes stay valid.
          image.samples.push_back(static_cast<std::uint16_t>((static_cast<std::uint32_t>(i) * 2654435761u >> 7) % (top + 1)));
        }
        // Pixel 1 repeats pixel 0 with other low bytes, pixel 2 repeats it exactly.
        for (int c = 0; c < channels; ++c) {
          const std::uint16_t first = image.samples[static_cast<std::size_t>(c)];
          // The mask keeps the carry out of the high byte: 0x0000 becomes 0x0037. A decoder that
          // compares only high bytes would wrongly make this pixel transparent, while pixel 2 has
          // to match.
          image.samples[static_cast<std::size_t>(channels + c)] =
              depth == 16 ? static_cast<std::uint16_t>((first & 0xFF00) | ((first + 0x37) & 0xFF)) : first;
          image.samples[static_cast<std::size_t>(2 * channels + c)] = first;
        }
        const std::string name = "type" + std::to_string(form.colourType) + "_" + std::to_string(depth) + "bit" +
                                 (interlace ? "_interlaced" : "");
        testing::PngOptions options;
        if (form.colourType == 3) {
          Bytes palette;
          for (std::uint32_t e = 0; e <= top; ++e) {
            palette.insert(palette.end(), {static_cast<std::uint8_t>(e * 37), static_cast<std::uint8_t>(255 - e * 11),
                                           static_cast<std::uint8_t>(e * 5 + 7)});
          }
          options.palette = palette;
        }
        // The plain form is encoded before any transparency is set, and the same options are then
        // reused for the tRNS variants.
        fixtures.push_back({name, testing::EncodePng(image, options)});
        if (form.colourType == 4 || form.colourType == 6) continue;  // no tRNS for these

        std::vector<std::pair<std::string, Bytes>> keys;
        // A tRNS key takes two bytes per sample, high byte first, even at low depths, so a sample
        // of 1 is stored as 0, 1.
        const auto big16 = [](std::uint16_t v) { return Bytes{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; };
        if (form.colourType == 0) {
          keys.push_back({"key", big16(image.samples[0])});
        } else if (form.colourType == 2) {
          Bytes key;
          for (int c = 0; c < 3; ++c) {
            const Bytes sample = big16(image.samples[static_cast<std::size_t>(c)]);
            key.insert(key.end(), sample.begin(), sample.end());
          }
          keys.push_back({"key", key});
        } else {
          // Palette entries beyond the end of tRNS are opaque. Here entry 0 is transparent, entry
          // 1 has alpha 128 and the rest count as 255.
          keys.push_back({"alpha_short", {0, 128}});
          Bytes all;
          for (std::uint32_t e = 0; e <= top; ++e) all.push_back(static_cast<std::uint8_t>(e * 97));
          keys.push_back({"alpha_full", all});
        }
        for (auto& [form_name, transparency] : keys) {
          options.transparency = transparency;
          fixtures.push_back({name + "_trns_" + form_name, testing::EncodePng(image, options)});
        }
      }
    }
  }
  return fixtures;
}

TEST(DecodePaths, EveryColourTypeDepthInterlaceAndTransparencyGivesOneResult) {
  const std::vector<Fixture> fixtures = AllForms();
  // There are 15 type and depth pairs, each plain and interlaced, which makes 30 files. The tRNS
  // variants add another 30, so 60 are expected, and a loop that skipped half of them would be
  // noticed.
  ASSERT_GT(fixtures.size(), 50u);
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    const Decoded bridge = Load(fixture.png, Path::Bridge);
    const Decoded zlib = Load(fixture.png, Path::BuiltInZlib);
    const Decoded own = Load(fixture.png, Path::BuiltInOwnInflater);
    // Loading is asserted first, since three failed loads would hold equal, empty results and pass
    // the comparisons below.
    ASSERT_TRUE(bridge.loaded);
    ASSERT_TRUE(zlib.loaded);
    ASSERT_TRUE(own.loaded);
    // The zlib path is the reference for both others, so a mismatch in one line alone points to
    // the bridge or to the built-in inflater.
    EXPECT_EQ(bridge.pixels, zlib.pixels);
    EXPECT_EQ(own.pixels, zlib.pixels);
    EXPECT_EQ(bridge.alpha, zlib.alpha);
    EXPECT_EQ(own.alpha, zlib.alpha);
    EXPECT_EQ(bridge.imageType, zlib.imageType);
    EXPECT_EQ(own.imageType, zlib.imageType);
  }
}

// The two faults that once told the bridge apart: libpng's conversion of linear sixteen-bit data
// to sRGB, and a rounding premultiply.
TEST(DecodePaths, BridgeKeepsTheHighByteAndTruncatesThePremultiply) {
  // The high byte of 0x4000 is 0x40, or 64. Treating the sample as linear light and converting it
  // to sRGB would give about 137 instead.
  const testing::PngImage grey{1, 1, 16, 0, 0, {0x4000}};
  c32bppDIB image;
  ASSERT_TRUE(cGDIPlus().LoadPictureGDIplus("", testing::EncodePng(grey), image, 0));
  EXPECT_EQ(testing::GetBgra(image, 0, 0), (testing::Bgra{64, 64, 64, 255}));

  // 7 * 128 / 255 is 3.51, so truncation gives 3 where rounding would give 4.
  testing::PngImage half{1, 1, 8, 6, 0, {7, 7, 7, 128}};
  ASSERT_TRUE(cGDIPlus().LoadPictureGDIplus("", testing::EncodePng(half), image, 0));
  EXPECT_EQ(testing::GetBgra(image, 0, 0), (testing::Bgra{3, 3, 3, 128}));
}

}  // namespace
}  // namespace velumor
