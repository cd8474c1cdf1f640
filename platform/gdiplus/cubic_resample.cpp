/*
 * Scales a picture of four-byte premultiplied pixels into a box of device pixels with a
 * Catmull-Rom filter, one axis at a time. The taps for columns and rows are worked out first,
 * since they depend only on the scale, offset and box. The horizontal pass then turns the needed
 * source rows into float rows of the box's width, and the vertical pass blends those into output
 * rows. Rounding and clamping wait until the end, so no precision is lost between the passes.
 */
#include "platform/gdiplus/internal/cubic_resample.h"

#include <algorithm>
#include <cmath>

namespace velumor::platform {
namespace {

// The intermediate rows of the two passes stay below this (single-precision, 4 channels).
constexpr std::size_t kMaxIntermediateBytes = std::size_t{256} << 20;

// The weight is 1 at distance 0, 0.5625 at 0.5, 0 at 1, -0.0625 at 1.5 and 0 from 2 on. The
// negative lobe sharpens edges and is also what makes results overshoot.
float CatmullRom(double x) {
  x = std::abs(x);
  if (x < 1) return static_cast<float>((1.5 * x - 2.5) * x * x + 1);
  if (x < 2) return static_cast<float>(((-0.5 * x + 2.5) * x - 4) * x + 2);
  return 0;
}

// For every output position along one axis, the source indices it reads and their weights.
struct AxisTaps {
  // The taps of all outputs lie end to end: output i owns entries first[i] up to, but not
  // including, first[i] + count[i].
  std::vector<int> first;  // offset of each output's taps in index / weight
  std::vector<int> count;
  std::vector<int> index;
  std::vector<float> weight;
};

// Scale is source pixels per device pixel. When shrinking, the kernel is stretched by it so that
// no source pixel is skipped: a scale of 3 reaches 6 pixels each way. When enlarging, the reach
// stays at 2.
AxisTaps BuildTaps(double scale, double offset, int start, int outputs, int size) {
  AxisTaps taps;
  const double widen = std::max(1.0, std::abs(scale));
  const double support = 2 * widen;
  taps.first.reserve(static_cast<std::size_t>(outputs));
  taps.count.reserve(static_cast<std::size_t>(outputs));
  for (int i = 0; i < outputs; ++i) {
    // Pixel centres: device centre start + i + 0.5 lands at source centre t + 0.5.
    const double t = scale * (start + i + 0.5) + offset - 0.5;
    // At scale 0.5 and offset 0, device pixel 0 gives t = -0.25, so k runs from -2 to 1.
    const int low = static_cast<int>(std::ceil(t - support));
    const int high = static_cast<int>(std::floor(t + support));
    const auto begin = static_cast<int>(taps.index.size());
    float sum = 0;
    for (int k = low; k <= high; ++k) {
      const float w = CatmullRom((k - t) / widen);
      // At scale 1 with a whole-pixel offset only the centre weight survives, so the picture is
      // copied exactly.
      if (w == 0) continue;
      // Taps beyond the picture read its edge pixel: k of -2 and -1 both become 0. The weight
      // still comes from the unclamped distance.
      taps.index.push_back(std::clamp(k, 0, size - 1));
      taps.weight.push_back(w);
      sum += w;
    }
    const auto end = static_cast<int>(taps.index.size());
    // The sampled weights rarely add up to exactly 1; dividing by their sum keeps a flat colour
    // flat.
    if (sum != 0) {
      for (int k = begin; k < end; ++k) taps.weight[static_cast<std::size_t>(k)] /= sum;
    }
    taps.first.push_back(begin);
    taps.count.push_back(end - begin);
  }
  return taps;
}

}  // namespace

bool CubicResample(const std::uint8_t* top, int width, int height, std::ptrdiff_t stride, double scaleX,
                   double offsetX, double scaleY, double offsetY, int boxX, int boxY, int boxWidth, int boxHeight,
                   std::vector<std::uint8_t>& out) {
  if (width <= 0 || height <= 0 || boxWidth <= 0 || boxHeight <= 0) return false;
  const AxisTaps columns = BuildTaps(scaleX, offsetX, boxX, boxWidth, width);
  const AxisTaps rows = BuildTaps(scaleY, offsetY, boxY, boxHeight, height);
  // Only the span of source rows that some output reads is filtered, so a small box in a tall
  // picture stays cheap.
  const auto [lowest, highest] = std::minmax_element(rows.index.begin(), rows.index.end());
  if (lowest == rows.index.end()) return false;
  const int firstRow = *lowest;
  const int rowCount = *highest - firstRow + 1;
  const std::size_t rowFloats = static_cast<std::size_t>(boxWidth) * 4;
  // Checked before the buffer is allocated. A box 4096 wide needs 65536 bytes a row, so up to 4096
  // source rows pass. On refusal out is left untouched.
  if (static_cast<std::size_t>(rowCount) * rowFloats * sizeof(float) > kMaxIntermediateBytes) return false;

  // Horizontal pass over every source row the vertical pass will read.
  std::vector<float> across(static_cast<std::size_t>(rowCount) * rowFloats);
  for (int r = 0; r < rowCount; ++r) {
    const std::uint8_t* source = top + (firstRow + r) * stride;
    float* line = &across[static_cast<std::size_t>(r) * rowFloats];
    for (int x = 0; x < boxWidth; ++x) {
      float sum[4] = {0, 0, 0, 0};
      const int first = columns.first[static_cast<std::size_t>(x)];
      for (int k = first; k < first + columns.count[static_cast<std::size_t>(x)]; ++k) {
        const std::uint8_t* p = source + columns.index[static_cast<std::size_t>(k)] * 4;
        const float w = columns.weight[static_cast<std::size_t>(k)];
        for (int c = 0; c < 4; ++c) sum[c] += p[c] * w;
      }
      std::copy(sum, sum + 4, line + x * 4);
    }
  }

  // Vertical pass; the cubic overshoots, so each pixel is brought back to a valid premultiplied one.
  out.assign(static_cast<std::size_t>(boxWidth) * boxHeight * 4, 0);
  std::vector<float> sum(rowFloats);
  for (int y = 0; y < boxHeight; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    const int first = rows.first[static_cast<std::size_t>(y)];
    for (int k = first; k < first + rows.count[static_cast<std::size_t>(y)]; ++k) {
      // The tap indices are picture rows, while across starts at firstRow.
      const float* line = &across[static_cast<std::size_t>(rows.index[static_cast<std::size_t>(k)] - firstRow) * rowFloats];
      const float w = rows.weight[static_cast<std::size_t>(k)];
      for (std::size_t i = 0; i < rowFloats; ++i) sum[i] += line[i] * w;
    }
    std::uint8_t* o = &out[static_cast<std::size_t>(y) * rowFloats];
    for (int x = 0; x < boxWidth; ++x, o += 4) {
      const float* s = &sum[static_cast<std::size_t>(x) * 4];
      // Alpha is settled first because it caps the colours: alpha 99.6 becomes 100, and a colour
      // of 104 beside it is cut to 100.
      const float alpha = std::clamp(std::nearbyint(s[3]), 0.0f, 255.0f);
      o[3] = static_cast<std::uint8_t>(alpha);
      for (int c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>(std::clamp(std::nearbyint(s[c]), 0.0f, alpha));
    }
  }
  return true;
}

}  // namespace velumor::platform
