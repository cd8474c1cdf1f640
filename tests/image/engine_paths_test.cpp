// The software engine's results do not depend on how they are computed: the SIMD loops and their
// plain equivalents, and one, two or eight threads of the pool, give the same bytes; and those
// bytes are the ones the engine gave before it had either (hashes recorded from that build).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/gdi.h>
#include "image/internal/vector_paths.h"
#include "platform/system/internal/thread_pool.h"

namespace velumor {
namespace {

std::uint64_t Fnv(const c32bppDIB& image) {
  std::uint64_t h = 1469598103934665603ull;
  const std::size_t n = static_cast<std::size_t>(image.Width()) * image.Height() * 4;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ image.BitsPointer()[i]) * 1099511628211ull;
  return h ^ (static_cast<std::uint64_t>(image.Width()) << 40) ^ static_cast<std::uint64_t>(image.Height());
}

// Premultiplied pictures: a disc that fades out (kind 0), noise of every alpha (kind 1), opaque
// and translucent blocks (kind 2).
void Fill(c32bppDIB& image, int w, int h, int kind) {
  ASSERT_TRUE(image.InitializeDIB(w, h));
  std::uint32_t s = 12345u + static_cast<std::uint32_t>(kind) * 777u;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = image.BitsPointer() + (static_cast<std::size_t>(y) * w + x) * 4;
      s = s * 1664525u + 1013904223u;
      int a;
      if (kind == 0) {
        const double d = std::hypot(x - w / 2.0, y - h / 2.0) / (std::min(w, h) / 2.0);
        a = d < 0.5 ? 255 : d > 1 ? 0 : static_cast<int>(255 * (1 - d) / 0.5);
      } else if (kind == 1) {
        a = static_cast<int>(s >> 24);
      } else {
        a = ((x / 7 + y / 5) & 1) ? 255 : static_cast<int>(s >> 28) * 17;
      }
      p[3] = static_cast<std::uint8_t>(a);
      p[0] = static_cast<std::uint8_t>(((s >> 8) & 255) * a / 255);
      p[1] = static_cast<std::uint8_t>(((x * 3) & 255) * a / 255);
      p[2] = static_cast<std::uint8_t>(((y * 5) & 255) * a / 255);
    }
  }
}

void Software(c32bppDIB& image, bool bilinear) {
  image.isGDIplusEnabled(false);
  image.isAlphaBlendFriendly(false);
  image.HighQualityInterpolation(bilinear);
}

struct Case {
  const char* what;
  int width, height, kind;
  std::function<void(c32bppDIB& source, c32bppDIB& result)> run;
  std::uint64_t before;  // the hash the engine gave before SIMD loops and the pool; 0: none kept
};

void ResizeTo(c32bppDIB& source, c32bppDIB& result, bool bilinear, int w, int h) {
  Software(source, bilinear);
  ASSERT_TRUE(source.Resize(w, h));
  ASSERT_TRUE(result.InitializeDIB(w, h));
  std::copy_n(source.BitsPointer(), static_cast<std::size_t>(w) * h * 4, result.BitsPointer());
}

// Turned onto a canvas: about its centre, or a mirrored, scaled sub-rectangle at a corner.
void Turn(c32bppDIB& source, c32bppDIB& canvas, bool bilinear, float angle, bool sub) {
  Software(source, bilinear);
  const int w = source.Width(), h = source.Height();
  const int side = static_cast<int>(std::nearbyint(std::sqrt(double(w) * w + double(h) * h))) + 6;
  ASSERT_TRUE(canvas.InitializeDIB(side, side));
  const platform::HDC dc = canvas.LoadDIBinDC(true);
  ASSERT_TRUE(sub ? source.RotateAtTopLeft(dc, angle, 3, 2, -(w * 3 / 4 + 1), h / 2 + 2, w / 5, h / 7, w / 2 + 1,
                                           h / 2 + 1, 100, &canvas)
                  : source.RotateAtCenterPoint(dc, angle, side / 2, side / 2, 0, 0, 0, 0, 0, 0, 100, &canvas));
  canvas.LoadDIBinDC(false);
}

// Turned onto the device context of a busy picture, at half opacity and in gray.
void TurnOntoDC(c32bppDIB& source, c32bppDIB& canvas, float angle) {
  Software(source, true);
  const int w = source.Width(), h = source.Height();
  const int side = static_cast<int>(std::nearbyint(std::sqrt(double(w) * w + double(h) * h))) + 6;
  Fill(canvas, side, side, 2);
  const platform::HDC dc = canvas.LoadDIBinDC(true);
  ASSERT_TRUE(source.RotateAtCenterPoint(dc, angle, side / 2 + 7, side / 2 - 5, 0, 0, 0, 0, 0, 0, 50, nullptr, 1));
  canvas.LoadDIBinDC(false);
}

// Blended onto another picture, once in place and once mirrored and stretched, into the image
// itself or onto its device context.
void Blend(c32bppDIB& source, c32bppDIB& dest, int opacity, int gray, bool host, int kind) {
  Software(source, false);
  Fill(dest, source.Width() + 11, source.Height() + 5, (kind + 1) % 3);
  const platform::HDC dc = dest.LoadDIBinDC(true);
  c32bppDIB* target = host ? &dest : nullptr;
  ASSERT_TRUE(source.Render(dc, 4, -3, 0, 0, 0, 0, 0, 0, opacity, true, false, target, gray));
  ASSERT_TRUE(source.Render(dc, -5, 2, -(source.Width() / 2 + 1), source.Height(), 1, 1, 0, 0, opacity, true, false,
                            target, gray));
  dest.LoadDIBinDC(false);
}

const Case kCases[] = {
    {"bilinear 2x up", 1024, 1024, 0, [](auto& s, auto& r) { ResizeTo(s, r, true, 2048, 2048); }, 0xd60ca3ec5007650cull},
    {"bilinear down", 1024, 1024, 0, [](auto& s, auto& r) { ResizeTo(s, r, true, 513, 513); }, 0x6b1b7628bac5949aull},
    {"bilinear down, noise", 1500, 900, 1, [](auto& s, auto& r) { ResizeTo(s, r, true, 751, 451); }, 0xb4fb72399dd0d7b6ull},
    // Scales whose weights are whole multiples of a power of two (the integer resampler), up to
    // the finest it takes (x64) and one finer (x128, in doubles again).
    {"bilinear 2x down", 1024, 1024, 0, [](auto& s, auto& r) { ResizeTo(s, r, true, 512, 512); }, 0xeccb15c3f55f4ac1ull},
    {"bilinear 2x up, noise", 301, 157, 1, [](auto& s, auto& r) { ResizeTo(s, r, true, 602, 314); }, 0xccdfcd79de7305bbull},
    {"bilinear x4 across, halved down", 300, 200, 1, [](auto& s, auto& r) { ResizeTo(s, r, true, 1200, 100); },
     0x2d1638d9fee1fc5dull},
    {"bilinear x64 up", 20, 12, 1, [](auto& s, auto& r) { ResizeTo(s, r, true, 1280, 768); }, 0x491cc56904d5db6cull},
    {"bilinear x128 up", 10, 10, 2, [](auto& s, auto& r) { ResizeTo(s, r, true, 1280, 1280); }, 0x4129b430cb83124dull},
    {"nearest up", 1500, 900, 1, [](auto& s, auto& r) { ResizeTo(s, r, false, 1900, 1100); }, 0x334d168ccd16c5c7ull},
    {"bilinear turn", 1024, 1024, 0, [](auto& s, auto& r) { Turn(s, r, true, 30, false); }, 0xccea9b5287a1325aull},
    {"bilinear turn, mirrored part", 1500, 900, 1, [](auto& s, auto& r) { Turn(s, r, true, 185, true); },
     0xa43838f845c24e00ull},
    {"bilinear turn onto a DC, translucent, in gray", 1024, 768, 1, [](auto& s, auto& r) { TurnOntoDC(s, r, 20); },
     0xac27164102d0dcc4ull},
    {"nearest turn, mirrored part", 1500, 900, 1, [](auto& s, auto& r) { Turn(s, r, false, -47, true); },
     0x84d9bfaaac591f68ull},
    {"blend onto a DC", 1500, 900, 1, [](auto& s, auto& r) { Blend(s, r, 100, -1, false, 1); }, 0xbef4eaa36f81167dull},
    {"blend at half opacity", 1500, 900, 1, [](auto& s, auto& r) { Blend(s, r, 50, -1, true, 1); }, 0x859916f496891edbull},
    {"blend in gray", 1024, 1024, 0, [](auto& s, auto& r) { Blend(s, r, 100, 3, true, 0); }, 0xa9871a87fca816f8ull},
    // Large enough for shrinking and blending to go to the pool.
    {"bilinear down to 1 MP", 2100, 2000, 1, [](auto& s, auto& r) { ResizeTo(s, r, true, 1050, 1000); }, 0},
    {"blend of 4 MP onto a DC", 2100, 2000, 1, [](auto& s, auto& r) { Blend(s, r, 100, -1, false, 1); }, 0},
    {"blend of 4 MP at half opacity", 2100, 2000, 1, [](auto& s, auto& r) { Blend(s, r, 50, -1, true, 1); }, 0},
};

class EnginePaths : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::SetWorkThreadsForTesting(0);
    SetVectorLevelForTesting(VectorLevel::Avx2);
  }
};

TEST_F(EnginePaths, SameBytesOnEveryVectorLevelAtOneTwoAndEightThreads) {
  struct Way {
    VectorLevel level;
    const char* name;
    int threads;
  } const ways[] = {{VectorLevel::Plain, "plain", 1}, {VectorLevel::Sse2, "SSE2", 1}, {VectorLevel::Avx2, "AVX2", 1},
                    {VectorLevel::Avx2, "AVX2", 2},   {VectorLevel::Avx2, "AVX2", 8}, {VectorLevel::Plain, "plain", 8}};
  for (const Case& c : kCases) {
    std::uint64_t expected = c.before;
    for (const Way& way : ways) {
      SCOPED_TRACE(::testing::Message() << c.what << ", " << way.name << " (or the best below it), " << way.threads
                                        << " threads");
      SetVectorLevelForTesting(way.level);
      platform::SetWorkThreadsForTesting(way.threads);
      c32bppDIB source, result;
      Fill(source, c.width, c.height, c.kind);
      c.run(source, result);
      if (expected == 0) expected = Fnv(result);  // the plain loops on one thread come first
      EXPECT_EQ(Fnv(result), expected);
    }
  }
}

}  // namespace
}  // namespace velumor
