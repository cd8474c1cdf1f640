#pragma once
// AVX2 forms of the bilinear resampler's and the rotation's inner loops, for processors that
// have it (chosen at run time). A pixel's four channel sums are one vector of four doubles and
// every sum is formed with the same multiplications and additions, in the same order, as the
// two-lane sums of bilinear_sum.h: the bytes come out the same. No fused multiply-add: it
// would round differently.
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELUMOR_HAS_AVX2_KERNELS 1
#define VELUMOR_AVX2 __attribute__((target("avx2")))

namespace velumor::avx2 {

// The pixel's four bytes as doubles, times weight.
VELUMOR_AVX2 inline __m256d Scaled(const std::uint8_t* pixel, __m256d weight) {
  std::int32_t word;
  std::memcpy(&word, pixel, 4);
  return _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word))), weight);
}

// Four sums, never negative, floored and held to 255, stored as one pixel.
VELUMOR_AVX2 inline void StoreFloor(__m256d sum, std::uint8_t* out) {
  const __m128i whole = _mm256_cvttpd_epi32(sum);
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(whole, whole), whole);
  const std::int32_t word = _mm_cvtsi128_si32(bytes);
  std::memcpy(out, &word, 4);
}

// A term array of the resampler holds two taps of four doubles per output column.
VELUMOR_AVX2 inline __m256d Term(const double* terms, std::int64_t index) {
  return _mm256_loadu_pd(terms + index * 4);
}

// One output row from two kept source rows: near0*nw + far0*fw + near1*nw + far1*fw per pixel.
VELUMOR_AVX2 inline void CombineRows(const double* near, const double* far, double nearWeight, double farWeight,
                                     std::int64_t width, std::uint8_t* out) {
  const __m256d nw = _mm256_set1_pd(nearWeight);
  const __m256d fw = _mm256_set1_pd(farWeight);
  for (std::int64_t x = 0; x < width; ++x, out += 4) {
    __m256d sum = _mm256_mul_pd(Term(near, 2 * x), nw);
    sum = _mm256_add_pd(sum, _mm256_mul_pd(Term(far, 2 * x), fw));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(Term(near, 2 * x + 1), nw));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(Term(far, 2 * x + 1), fw));
    StoreFloor(sum, out);
  }
}

// One output row from one kept source row.
VELUMOR_AVX2 inline void CombineRow(const double* only, double weight, std::int64_t width, std::uint8_t* out) {
  const __m256d w = _mm256_set1_pd(weight);
  for (std::int64_t x = 0; x < width; ++x, out += 4) {
    const __m256d sum = _mm256_mul_pd(Term(only, 2 * x), w);
    StoreFloor(_mm256_add_pd(sum, _mm256_mul_pd(Term(only, 2 * x + 1), w)), out);
  }
}

}  // namespace velumor::avx2
#endif
