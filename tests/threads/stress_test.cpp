// Distinct objects on distinct threads: loading, rendering and saving at once must neither race
// (scripts/test.sh runs this under the thread sanitizer) nor mix up pixels.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <velumor/bridge/cGDIPlus.h>
#include <velumor/encoder/cPNGwriter.h>
#include <velumor/image/c32bppDIB.h>
#include "tests/support/leak_check.h"
#include "tests/support/pixel_image.h"
#include "tests/support/temp_dir.h"

namespace velumor {
namespace {

using testing::Bgra;

constexpr int kThreads = 8;
// Twelve rounds over three savers give each saver four turns per thread.
constexpr int kRounds = 12;
constexpr int kSize = 24;

// The first channel tells the threads apart: 0, 20, up to 140 for thread 7. Thread 13 would reach
// 260 and wrap round to 4. Full alpha keeps premultiplication from changing the colours.
Bgra ColourOf(int thread) { return {static_cast<std::uint8_t>(20 * thread), 90, 200, 255}; }

std::vector<std::uint8_t> PngOfColour(Bgra colour) {
  c32bppDIB image;
  image.InitializeDIB(kSize, kSize);
  testing::FillImage(image, [colour](int, int) { return colour; });
  std::vector<std::uint8_t> png;
  // With an empty file name the result is taken from the png vector; an empty vector makes the
  // caller's assertion fail.
  cGDIPlus().SaveToPNG("", png, image, 0);
  return png;
}

// One thread's work: every object it touches is its own.
bool LoadRenderAndSave(int thread, const std::vector<std::uint8_t>& png, const testing::TempDir& dir) {
  // One file per thread, rewritten in each round. The name has no extension, so reloading cannot
  // depend on one.
  const std::string file = dir.File("thread" + std::to_string(thread));
  for (int round = 0; round < kRounds; ++round) {
    c32bppDIB image;
    if (!image.LoadPicture_Stream(png)) return false;
    c32bppDIB canvas;
    if (!canvas.InitializeDIB(kSize, kSize)) return false;
    const platform::HDC dc = canvas.LoadDIBinDC(true);
    const bool rendered = dc != 0 && image.Render(dc);
    // The canvas leaves the device context before the result is judged, so a failed Render does
    // not return with it still selected.
    canvas.LoadDIBinDC(false);
    if (!rendered || testing::GetBgra(canvas, kSize / 2, kSize / 2) != ColourOf(thread)) return false;
    // Each saver in turn: the graphics bridge, the built-in PNG encoder, the BMP writer.
    std::vector<std::uint8_t> unused;
    const bool saved = round % 3 == 0   ? cGDIPlus().SaveToPNG(file, unused, canvas, 0)
                       : round % 3 == 1 ? cPNGwriter().WritePNG(canvas, file, unused)
                                        : canvas.SaveToFile(file, false);
    if (!saved) return false;
    c32bppDIB reloaded;
    // Reading the file back shows both that the saver wrote valid data and that no other thread's
    // colour got into it.
    if (!reloaded.LoadPicture_File(file) || testing::GetBgra(reloaded, 0, 0) != ColourOf(thread)) return false;
  }
  return true;
}

TEST(Threads, DistinctObjectsLoadRenderAndSaveOnEightThreadsAtOnce) {
  const testing::TempDir dir;
  std::vector<std::vector<std::uint8_t>> pngs;
  for (int t = 0; t < kThreads; ++t) {
    pngs.push_back(PngOfColour(ColourOf(t)));
    // This assertion leaves the test on failure, which is harmless here because no thread is
    // running yet.
    ASSERT_FALSE(pngs.back().empty());
  }
  // Taken after the test pictures are made, so that handles the library keeps from that first use
  // do not look like leaks.
  const testing::HandleSnapshot before;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the thread may still be starting.
    threads.emplace_back([&, t] {
      if (!LoadRenderAndSave(t, pngs[static_cast<std::size_t>(t)], dir)) ++failures;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  before.ExpectUnchanged();
}

// Pictures large enough for the library's worker pool: eight callers share it at once, each
// resizing, turning and blending its own objects, and each gets the bytes a lone caller gets.
TEST(Threads, DistinctObjectsShareTheWorkerPool) {
  constexpr int kSide = 1024;
  const auto work = [](int thread) {
    c32bppDIB image, canvas;
    image.isGDIplusEnabled(false);
    image.isAlphaBlendFriendly(false);
    image.HighQualityInterpolation(true);
    // Zero stands for failure in this lambda. The check against 0 at the end is needed because two
    // failed runs would otherwise compare as equal.
    if (!image.InitializeDIB(kSide, kSide)) return std::uint64_t{0};
    testing::FillImage(image, [thread](int x, int y) {
      // For thread 1 at (10, 20) this is 70 + 60 + 1 = 131, with colours 65 and 43. Colours never
      // exceed alpha, as premultiplied pixels require, and the thread number gives each caller a
      // different picture.
      const auto a = static_cast<std::uint8_t>((x * 7 + y * 3 + thread) & 255);
      return Bgra{static_cast<std::uint8_t>(a / 2), static_cast<std::uint8_t>(a / 3), 0, a};
    });
    if (!image.Resize(kSide + 300, kSide + 200) || !canvas.InitializeDIB(kSide, kSide)) return std::uint64_t{0};
    const platform::HDC dc = canvas.LoadDIBinDC(true);
    const bool drawn = image.RotateAtCenterPoint(dc, 30, kSide / 2, kSide / 2, 0, 0, 0, 0, 0, 0, 60, &canvas);
    canvas.LoadDIBinDC(false);
    if (!drawn) return std::uint64_t{0};
    std::uint64_t hash = 1469598103934665603ull;
    // Covers all 4,194,304 bytes of the canvas; the multiplication wraps modulo 2^64, and a byte's
    // position affects the result as well as its value.
    for (std::size_t i = 0; i < std::size_t{kSide} * kSide * 4; ++i) hash = (hash ^ canvas.BitsPointer()[i]) * 1099511628211ull;
    return hash;
  };
  std::vector<std::uint64_t> alone(kThreads), together(kThreads);
  // The reference values come from one caller at a time, before any of the competing threads
  // exists.
  for (int t = 0; t < kThreads; ++t) alone[static_cast<std::size_t>(t)] = work(t);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Both vectors have their full size already, so each thread writes its own element and needs
    // no lock.
    threads.emplace_back([&, t] { together[static_cast<std::size_t>(t)] = work(t); });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_NE(alone[static_cast<std::size_t>(t)], 0u) << t;
    EXPECT_EQ(together[static_cast<std::size_t>(t)], alone[static_cast<std::size_t>(t)]) << t;
  }
}

}  // namespace
}  // namespace velumor
