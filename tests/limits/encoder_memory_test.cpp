// The PNG encoder makes, filters and compresses its sample rows one at a time: a save needs the
// compressed output and a few rows, never a second whole copy of the image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <velumor/encoder/cPNGwriter.h>
#include <velumor/image/c32bppDIB.h>
#include "tests/limits/allocation_counter.h"
#include "tests/support/png_readback.h"

namespace velumor {
namespace {

constexpr std::int64_t kSmall = 2 << 20;  // tables, row pieces, the output's growth

TEST(EncoderMemory, ASaveHoldsTheOutputAndAFewRowsOnly) {
  const struct {
    const char* name;
    int size;
    bool alpha;
  } cases[] = {
      {"two-colour checkerboard, indexed", 2048, false},
      {"smooth translucent gradient, RGBA", 1024, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<testing::Bgra> pixels;
    pixels.reserve(static_cast<std::size_t>(c.size) * c.size);
    for (int y = 0; y < c.size; ++y) {
      for (int x = 0; x < c.size; ++x) {
        if (!c.alpha) {
          const std::uint8_t v = ((x / 16 + y / 16) % 2) != 0 ? 255 : 64;
          pixels.push_back({v, v, v, 255});
        } else {
          const auto a = static_cast<std::uint8_t>(128 + (x + y) % 128);
          pixels.push_back({static_cast<std::uint8_t>(x * a / 4096), static_cast<std::uint8_t>(y * a / 4096),
                            static_cast<std::uint8_t>(a / 2), a});
        }
      }
    }
    const auto image = testing::MakeImage(c.size, c.size, pixels, c.alpha);
    pixels = {};
    for (int filter : {0, 6}) {
      SCOPED_TRACE("filter choice " + std::to_string(filter));
      cPNGwriter writer;
      ASSERT_TRUE(writer.SetOption(pngOptFilter, filter));
      std::vector<std::uint8_t> png;
      const std::int64_t peak = testing::PeakAllocation([&] { ASSERT_TRUE(writer.WritePNG(*image, "", png)); });
      EXPECT_LE(peak, 3 * static_cast<std::int64_t>(png.size()) + kSmall) << png.size() << " bytes written";
    }
  }
}

}  // namespace
}  // namespace velumor
