#pragma once
// The bilinear resampler in integers, for scales whose kept weights are all whole multiples of
// 1 / 2^kx across and 1 / 2^ky down, kx and ky small (halving, doubling, x4 ...). There every
// product and sum of the double-precision sums is exact: a byte times C / 2^kx times R / 2^ky
// needs 8 + kx + ky bits, four such terms two more, far below a double's 53. The floored sum is
// then (sum of byte * C * R) >> (kx + ky) in whatever order it is added, so the columns are
// weighed first (16-bit lanes) and the rows after (32-bit lanes), with the very same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/internal/bilinear_avx2.h"

namespace velumor::fixed_bilinear {

// C <= 2^6 fits a signed byte, as the AVX2 column pass multiplies; R <= 2^7 a 16-bit lane.
constexpr int kColumnBitsLimit = 6;
constexpr int kRowBitsLimit = 7;

// The fewest bits k <= limit for which weight * 2^k is whole, or -1 when there are none.
inline int BitsOf(double weight, int limit) {
  for (int k = 0; k <= limit; ++k) {
    const double scaled = std::ldexp(weight, k);
    if (scaled == std::floor(scaled)) return k;
  }
  return -1;
}

// One output column: the byte offsets of its two pixels in a source row and their whole
// weights. A dropped tap reads offset 0 with weight 0.
struct ColumnTaps {
  std::vector<std::int32_t> offset[2];
  std::vector<std::uint8_t> weight[2];
  // AVX2: the weights of 8 columns as byte pairs per channel, in the order the pass takes them.
  std::vector<std::uint8_t> pairWeights;
  std::int64_t groups = 0;  // columns [0, groups * 8) go through the AVX2 pass
  // For weights 1 and 0 only: the offset of the tap of weight 1, or -1 when there is none.
  std::vector<std::int32_t> copyOffset;

  void Arrange(bool avx2) {
    const auto width = static_cast<std::int64_t>(offset[0].size());
    copyOffset.resize(static_cast<std::size_t>(width));
    for (std::size_t x = 0; x < copyOffset.size(); ++x) {
      copyOffset[x] = weight[0][x] != 0 ? offset[0][x] : weight[1][x] != 0 ? offset[1][x] : -1;
    }
    groups = avx2 ? width / 8 : 0;
    pairWeights.assign(static_cast<std::size_t>(groups) * 64, 0);
    // Column order of the pass: 0 1 4 5 then 2 3 6 7 (the 128-bit halves of unpacklo / unpackhi).
    constexpr int kOrder[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    for (std::int64_t g = 0; g < groups; ++g) {
      for (int slot = 0; slot < 8; ++slot) {
        const auto x = static_cast<std::size_t>(g * 8 + kOrder[slot]);
        for (int channel = 0; channel < 4; ++channel) {
          const std::size_t at = static_cast<std::size_t>(g * 64 + slot * 8 + channel * 2);
          pairWeights[at] = weight[0][x];
          pairWeights[at + 1] = weight[1][x];
        }
      }
    }
  }
};

// Columns [begin, end) of one source row, weighed: 4 sums per column at h + x * 4.
inline void WeighColumns(const std::uint8_t* row, const ColumnTaps& taps, std::int64_t begin, std::int64_t end,
                         std::uint16_t* h) {
  for (std::int64_t x = begin; x < end; ++x) {
    const auto i = static_cast<std::size_t>(x);
    const std::uint8_t* p0 = row + taps.offset[0][i];
    const std::uint8_t* p1 = row + taps.offset[1][i];
    const unsigned c0 = taps.weight[0][i], c1 = taps.weight[1][i];
    for (int channel = 0; channel < 4; ++channel) {
      h[x * 4 + channel] = static_cast<std::uint16_t>(p0[channel] * c0 + p1[channel] * c1);
    }
  }
}

// Output pixels [begin, end) from two weighed rows: (h0 * r0 + h1 * r1) >> shift.
inline void WeighRows(const std::uint16_t* h0, const std::uint16_t* h1, unsigned r0, unsigned r1, int shift,
                      std::int64_t begin, std::int64_t end, std::uint8_t* out) {
  for (std::int64_t i = begin * 4; i < end * 4; ++i) {
    out[i] = static_cast<std::uint8_t>(std::min((h0[i] * r0 + h1[i] * r1) >> shift, 255u));
  }
}

// Both passes when every weight is 1 or 0 (no bits): pixel x of the output row is the source
// pixel its tap of weight 1 reads, or 0. Pixels [begin, width).
inline void CopyTaps(const std::uint8_t* row, const ColumnTaps& taps, std::int64_t begin, std::int64_t width,
                     std::uint8_t* out) {
  for (std::int64_t x = begin; x < width; ++x) {
    const std::int32_t at = taps.copyOffset[static_cast<std::size_t>(x)];
    std::uint32_t pixel = 0;
    if (at >= 0) std::memcpy(&pixel, row + at, 4);
    std::memcpy(out + x * 4, &pixel, 4);
  }
}

#if defined(VELUMOR_HAS_AVX2_KERNELS)
// WeighColumns for the first taps.groups * 8 columns, 8 at a time; h holds them in the order
// of pairWeights (WeighRowsAvx2 reads that order back).
VELUMOR_AVX2 inline void WeighColumnsAvx2(const std::uint8_t* row, const ColumnTaps& taps, std::uint16_t* h) {
  const auto* base = reinterpret_cast<const int*>(row);
  for (std::int64_t g = 0; g < taps.groups; ++g, h += 32) {
    const auto at = static_cast<std::size_t>(g * 8);
    const __m256i near =
        _mm256_i32gather_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&taps.offset[0][at])), 1);
    const __m256i far =
        _mm256_i32gather_epi32(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&taps.offset[1][at])), 1);
    const auto* weights = reinterpret_cast<const __m256i*>(&taps.pairWeights[static_cast<std::size_t>(g) * 64]);
    const __m256i low = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(near, far), _mm256_loadu_si256(weights));
    const __m256i high = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(near, far), _mm256_loadu_si256(weights + 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + 16), high);
  }
}

// CopyTaps 8 pixels at a time; answers the pixels done.
VELUMOR_AVX2 inline std::int64_t CopyTapsAvx2(const std::uint8_t* row, const ColumnTaps& taps, std::int64_t width,
                                              std::uint8_t* out) {
  const auto* base = reinterpret_cast<const int*>(row);
  std::int64_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&taps.copyOffset[static_cast<std::size_t>(x)]));
    const __m256i kept = _mm256_cmpgt_epi32(at, _mm256_set1_epi32(-1));
    const __m256i pixels = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), base, at, kept, 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4), pixels);
  }
  return x;
}

// Four columns' worth of WeighRows as 16-bit lanes, in the order they were weighed.
VELUMOR_AVX2 inline __m256i WeighFourAvx2(const std::uint16_t* a, const std::uint16_t* b, __m256i weights, __m128i bits) {
  const __m256i near = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  const __m256i far = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  const __m256i low = _mm256_srl_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(near, far), weights), bits);
  const __m256i high = _mm256_srl_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(near, far), weights), bits);
  return _mm256_packs_epi32(low, high);
}

// WeighRows for the columns WeighColumnsAvx2 weighed, 8 output pixels at a time.
VELUMOR_AVX2 inline void WeighRowsAvx2(const std::uint16_t* h0, const std::uint16_t* h1, unsigned r0, unsigned r1,
                                       int shift, std::int64_t groups, std::uint8_t* out) {
  const __m256i weights = _mm256_set1_epi32(static_cast<int>(r0 | (r1 << 16)));
  const __m128i bits = _mm_cvtsi32_si128(shift);
  for (std::int64_t g = 0; g < groups; ++g, h0 += 32, h1 += 32, out += 32) {
    // Columns 0 1 | 4 5 and 2 3 | 6 7 pack into 0 1 2 3 | 4 5 6 7.
    const __m256i pixels =
        _mm256_packus_epi16(WeighFourAvx2(h0, h1, weights, bits), WeighFourAvx2(h0 + 16, h1 + 16, weights, bits));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pixels);
  }
}
#endif

}  // namespace velumor::fixed_bilinear
