#pragma once
// The four channel sums of a bilinear sample in double precision. Every term is (byte x column
// weight) x row weight, added in the caller's fixed order and floored at the end, so the
// vector sums and the plain ones give the very same bytes. Callers are templates over the sum
// type and pick one at run time (VectorSums), so tests can compare both on the same inputs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "image/internal/vector_paths.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velumor {

struct PlainChannels {
  double v[4] = {0, 0, 0, 0};
};

// The pixel's four bytes times weight.
inline PlainChannels ScaledPlain(const std::uint8_t* pixel, double weight) {
  return {{pixel[0] * weight, pixel[1] * weight, pixel[2] * weight, pixel[3] * weight}};
}

// sum + terms x weight.
inline PlainChannels AddScaled(const PlainChannels& sum, const PlainChannels& terms, double weight) {
  PlainChannels out;
  for (int i = 0; i < 4; ++i) out.v[i] = sum.v[i] + terms.v[i] * weight;
  return out;
}

// Each sum floored (the sums are never negative) and held to 255.
inline void StoreFloor(const PlainChannels& sum, std::uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(std::clamp(std::floor(sum.v[i]), 0.0, 255.0));
}

#if defined(__SSE2__)
struct VectorChannels {
  __m128d low = _mm_setzero_pd();   // channels 0 and 1
  __m128d high = _mm_setzero_pd();  // channels 2 and 3
};

inline VectorChannels ScaledVector(const std::uint8_t* pixel, double weight) {
  std::int32_t word;
  std::memcpy(&word, pixel, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i lanes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
  const __m128d w = _mm_set1_pd(weight);
  return {_mm_mul_pd(_mm_cvtepi32_pd(lanes), w), _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(lanes, 0x4E)), w)};
}

inline VectorChannels AddScaled(const VectorChannels& sum, const VectorChannels& terms, double weight) {
  const __m128d w = _mm_set1_pd(weight);
  return {_mm_add_pd(sum.low, _mm_mul_pd(terms.low, w)), _mm_add_pd(sum.high, _mm_mul_pd(terms.high, w))};
}

inline void StoreFloor(const VectorChannels& sum, std::uint8_t* out) {
  const __m128i whole = _mm_unpacklo_epi64(_mm_cvttpd_epi32(sum.low), _mm_cvttpd_epi32(sum.high));
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(whole, whole), whole);
  const std::int32_t word = _mm_cvtsi128_si32(bytes);
  std::memcpy(out, &word, 4);
}
#else
using VectorChannels = PlainChannels;
inline VectorChannels ScaledVector(const std::uint8_t* pixel, double weight) { return ScaledPlain(pixel, weight); }
#endif

template <class Sum>
Sum Scaled(const std::uint8_t* pixel, double weight) {
  if constexpr (std::is_same_v<Sum, PlainChannels>) {
    return ScaledPlain(pixel, weight);
  } else {
    return ScaledVector(pixel, weight);
  }
}

// Runs f.template operator()<Sum>() with the sum type chosen for this call.
template <class F>
decltype(auto) WithChannels(F&& f) {
  if (VectorPaths()) return f.template operator()<VectorChannels>();
  return f.template operator()<PlainChannels>();
}

}  // namespace velumor
