#pragma once
// The one premultiply of every decoding path: colour x alpha div 255, truncating.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace velumor::platform {

// (c * a) div 255, exact for every product of two bytes.
inline std::uint32_t Premultiply(std::uint32_t c, std::uint32_t a) { return (c * a * 0x8081u) >> 23; }

// The straight colour that an encoder writes for premultiplied colour c at alpha a: the smallest
// value whose premultiply gives c back, so a save and a load return the same bytes (a colour byte
// above its alpha, which no straight value gives, becomes 255).
inline std::uint8_t Unpremultiply(std::uint32_t c, std::uint32_t a) {
  if (a == 0) return 0;
  const std::uint32_t straight = (c * 255u + a - 1u) / a;
  return static_cast<std::uint8_t>(straight > 255u ? 255u : straight);
}

inline void PutPremultiplied(std::uint8_t* to, std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  to[0] = static_cast<std::uint8_t>(Premultiply(b, a));
  to[1] = static_cast<std::uint8_t>(Premultiply(g, a));
  to[2] = static_cast<std::uint8_t>(Premultiply(r, a));
  to[3] = static_cast<std::uint8_t>(a);
}

// Four straight R, G, B, A pixels to premultiplied B, G, R, A in 16-bit lanes, with
// (x + 1 + (x >> 8)) >> 8, which equals x div 255 for every product of two bytes.
inline __m128i PremultiplyTwo(__m128i rgba) {
  const __m128i colourLanes = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  const __m128i alphaLane = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
  const __m128i bgra = _mm_shufflehi_epi16(_mm_shufflelo_epi16(rgba, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
  __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(rgba, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
  alpha = _mm_or_si128(_mm_and_si128(alpha, colourLanes), alphaLane);
  const __m128i x = _mm_mullo_epi16(bgra, alpha);
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
}

// The same for eight pixels in the two halves of an AVX2 register.
__attribute__((target("avx2"))) inline __m256i PremultiplyTwoWide(__m256i rgba) {
  const __m256i colourLanes = _mm256_set_epi16(0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1);
  const __m256i alphaLane = _mm256_set_epi16(255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0);
  const __m256i bgra =
      _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(rgba, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
  __m256i alpha =
      _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(rgba, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
  alpha = _mm256_or_si256(_mm256_and_si256(alpha, colourLanes), alphaLane);
  const __m256i x = _mm256_mullo_epi16(bgra, alpha);
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(1)), _mm256_srli_epi16(x, 8)), 8);
}

// Eight pixels at a time while they last; returns how many were done.
__attribute__((target("avx2"))) inline std::int32_t PremultiplyRowWide(const std::uint8_t* s, std::uint8_t* d,
                                                                      std::int32_t columns) {
  std::int32_t x = 0;
  for (; x + 8 <= columns; x += 8, s += 32, d += 32) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i low = PremultiplyTwoWide(_mm256_unpacklo_epi8(px, _mm256_setzero_si256()));
    const __m256i high = PremultiplyTwoWide(_mm256_unpackhi_epi8(px, _mm256_setzero_si256()));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_packus_epi16(low, high));
  }
  return x;
}

// A pixel at a time: what the vector forms must match.
inline void PremultiplyRowPlain(const std::uint8_t* s, std::uint8_t* d, std::int32_t columns) {
  for (std::int32_t x = 0; x < columns; ++x, s += 4, d += 4) PutPremultiplied(d, s[0], s[1], s[2], s[3]);
}

// Straight R, G, B, A pixels to premultiplied B, G, R, A; s and d may be the same row. AVX2 where
// the processor has it, then SSE2, then the plain tail.
inline void PremultiplyRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t columns) {
  static const bool wide = __builtin_cpu_supports("avx2");
  std::int32_t x = wide ? PremultiplyRowWide(s, d, columns) : 0;
  s += 4 * static_cast<std::ptrdiff_t>(x);
  d += 4 * static_cast<std::ptrdiff_t>(x);
  for (; x + 4 <= columns; x += 4, s += 16, d += 16) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i low = PremultiplyTwo(_mm_unpacklo_epi8(px, _mm_setzero_si128()));
    const __m128i high = PremultiplyTwo(_mm_unpackhi_epi8(px, _mm_setzero_si128()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(low, high));
  }
  PremultiplyRowPlain(s, d, columns - x);
}

}  // namespace velumor::platform
