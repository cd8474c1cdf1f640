#pragma once
// The four channel sums of a bilinear sample in double precision. Every term is (byte x column
// weight) x row weight, added in the caller's fixed order and floored at the end, so the
// vector path and the plain one give the very same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velumor {

#if defined(__SSE2__)
struct Channels {
  __m128d low = _mm_setzero_pd();   // channels 0 and 1
  __m128d high = _mm_setzero_pd();  // channels 2 and 3
};

// The pixel's four bytes times weight.
inline Channels Scaled(const std::uint8_t* pixel, double weight) {
  std::int32_t word;
  std::memcpy(&word, pixel, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i lanes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
  const __m128d w = _mm_set1_pd(weight);
  return {_mm_mul_pd(_mm_cvtepi32_pd(lanes), w), _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(lanes, 0x4E)), w)};
}

// sum + terms x weight.
inline Channels AddScaled(const Channels& sum, const Channels& terms, double weight) {
  const __m128d w = _mm_set1_pd(weight);
  return {_mm_add_pd(sum.low, _mm_mul_pd(terms.low, w)), _mm_add_pd(sum.high, _mm_mul_pd(terms.high, w))};
}

// Each sum floored (the sums are never negative) and held to 255.
inline void StoreFloor(const Channels& sum, std::uint8_t* out) {
  const __m128i whole = _mm_unpacklo_epi64(_mm_cvttpd_epi32(sum.low), _mm_cvttpd_epi32(sum.high));
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(whole, whole), whole);
  const std::int32_t word = _mm_cvtsi128_si32(bytes);
  std::memcpy(out, &word, 4);
}
#else
struct Channels {
  double v[4] = {0, 0, 0, 0};
};

inline Channels Scaled(const std::uint8_t* pixel, double weight) {
  return {{pixel[0] * weight, pixel[1] * weight, pixel[2] * weight, pixel[3] * weight}};
}

inline Channels AddScaled(const Channels& sum, const Channels& terms, double weight) {
  Channels out;
  for (int i = 0; i < 4; ++i) out.v[i] = sum.v[i] + terms.v[i] * weight;
  return out;
}

inline void StoreFloor(const Channels& sum, std::uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(std::clamp(std::floor(sum.v[i]), 0.0, 255.0));
}
#endif

}  // namespace velumor
