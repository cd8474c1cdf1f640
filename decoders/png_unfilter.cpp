// Sizes, filters and pass placement of PNG scanlines.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "decoders/internal/png_pixels.h"

namespace velumor::png {

const PassGeometry& Pass(int pass) { return kPassTable[pass - 1]; }

PixelLayout GetPixelLayout(int colourType, int bitDepth) {
  switch (colourType) {
    case 2: return {3 * bitDepth, (bitDepth / 8) * 3};
    case 4: return {2 * bitDepth, (bitDepth / 8) * 2};
    case 6: return {4 * bitDepth, (bitDepth / 8) * 4};
    default: return {bitDepth, bitDepth < 8 ? 1 : bitDepth / 8};  // grey and palette
  }
}

std::int64_t RowBytes(std::int64_t pixels, int bitsPerPixel) { return (bitsPerPixel * pixels + 7) / 8; }

std::int32_t PassColumns(std::int32_t width, int pass) {
  const PassGeometry& g = Pass(pass);
  return width / g.columnStep + (width % g.columnStep > g.startColumn ? 1 : 0);
}

std::int32_t PassRows(std::int32_t height, int pass) {
  const PassGeometry& g = Pass(pass);
  return height / g.rowStep + (height % g.rowStep > g.startRow ? 1 : 0);
}

std::int32_t ComputeExpectedSize(std::int32_t width, std::int32_t height, int colourType, int bitDepth, int interlace) {
  const int bits = GetPixelLayout(colourType, bitDepth).bitsPerPixel;
  std::int64_t size = 0;
  if (interlace == 0) {
    size = static_cast<std::int64_t>(height) * RowBytes(width, bits) + height;
  } else {
    // A pass with rows but no columns still counts one filter byte per row.
    for (int pass = 1; pass <= 7; ++pass) {
      const std::int64_t rows = PassRows(height, pass);
      size += rows * RowBytes(PassColumns(width, pass), bits) + rows;
    }
  }
  if (size < 0 || size > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(size);
}

std::uint8_t PaethPredictor(int left, int above, int upperLeft) {
  const int pa = std::abs(above - upperLeft);
  const int pb = std::abs(left - upperLeft);
  const int pc = std::abs(left + above - 2 * upperLeft);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(left);
  return static_cast<std::uint8_t>(pb <= pc ? above : upperLeft);
}

namespace {

// Three- and four-byte pixels (8-bit RGB and RGBA) get SSE2 versions of the serial filters;
// every other unit goes byte by byte. Three-byte pixels are assembled in registers: going
// through memory would stall every pixel on a partial store-to-load forward.
template <std::size_t unit>
__m128i LoadPixel(const std::uint8_t* p) {
  std::uint32_t v;
  if constexpr (unit == 4) {
    std::memcpy(&v, p, 4);
  } else {
    std::uint16_t low;
    std::memcpy(&low, p, 2);
    v = low | (std::uint32_t{p[2]} << 16);
  }
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}
template <std::size_t unit>
void StorePixel(std::uint8_t* p, __m128i x) {
  const auto v = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(x, x)));
  if constexpr (unit == 4) {
    std::memcpy(p, &v, 4);
  } else {
    const auto low = static_cast<std::uint16_t>(v);
    std::memcpy(p, &low, 2);
    p[2] = static_cast<std::uint8_t>(v >> 16);
  }
}
__m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }
__m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
const __m128i kByteMask = _mm_set1_epi16(0xFF);

template <std::size_t unit>
void SubPixels(std::uint8_t* row, std::size_t length) {
  __m128i a = _mm_setzero_si128();
  for (std::size_t i = 0; i + unit <= length; i += unit) {
    a = _mm_and_si128(_mm_add_epi16(LoadPixel<unit>(row + i), a), kByteMask);
    StorePixel<unit>(row + i, a);
  }
}

template <std::size_t unit>
void AveragePixels(std::uint8_t* row, const std::uint8_t* above, std::size_t length) {
  __m128i a = _mm_setzero_si128();
  for (std::size_t i = 0; i + unit <= length; i += unit) {
    const __m128i b = LoadPixel<unit>(above + i);
    a = _mm_and_si128(_mm_add_epi16(LoadPixel<unit>(row + i), _mm_srli_epi16(_mm_add_epi16(a, b), 1)), kByteMask);
    StorePixel<unit>(row + i, a);
  }
}

template <std::size_t unit>
void PaethPixels(std::uint8_t* row, const std::uint8_t* above, std::size_t length) {
  __m128i a = _mm_setzero_si128();
  __m128i c = _mm_setzero_si128();
  for (std::size_t i = 0; i + unit <= length; i += unit) {
    const __m128i b = LoadPixel<unit>(above + i);
    const __m128i pa = Abs16(_mm_sub_epi16(b, c));
    const __m128i pb = Abs16(_mm_sub_epi16(a, c));
    const __m128i pc = Abs16(_mm_add_epi16(_mm_sub_epi16(a, c), _mm_sub_epi16(b, c)));
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    // Ties go to left, then above, then upper-left.
    __m128i predictor = Select(_mm_cmpeq_epi16(pb, smallest), b, c);
    predictor = Select(_mm_cmpeq_epi16(pa, smallest), a, predictor);
    a = _mm_and_si128(_mm_add_epi16(LoadPixel<unit>(row + i), predictor), kByteMask);
    StorePixel<unit>(row + i, a);
    c = b;
  }
}

}  // namespace

void UnfilterRow(std::uint8_t type, std::uint8_t* row, const std::uint8_t* above, std::size_t length,
                 std::size_t unit) {
  const bool wide = (unit == 3 || unit == 4) && length % unit == 0;
  switch (type) {
    case 1:
      if (wide) return unit == 3 ? SubPixels<3>(row, length) : SubPixels<4>(row, length);
      for (std::size_t i = unit; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - unit]);
      return;
    case 2:
      if (!above) return;
      for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
      return;
    case 3:
      if (!above) {
        for (std::size_t i = unit; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - unit] / 2);
        return;
      }
      if (wide) return unit == 3 ? AveragePixels<3>(row, above, length) : AveragePixels<4>(row, above, length);
      for (std::size_t i = 0; i < std::min(unit, length); ++i) row[i] = static_cast<std::uint8_t>(row[i] + above[i] / 2);
      for (std::size_t i = unit; i < length; ++i) {
        row[i] = static_cast<std::uint8_t>(row[i] + (row[i - unit] + above[i]) / 2);
      }
      return;
    case 4:
      // On a first row the predictor is always the left byte.
      if (!above) {
        for (std::size_t i = unit; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - unit]);
        return;
      }
      if (wide) return unit == 3 ? PaethPixels<3>(row, above, length) : PaethPixels<4>(row, above, length);
      for (std::size_t i = 0; i < std::min(unit, length); ++i) row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
      for (std::size_t i = unit; i < length; ++i) {
        row[i] = static_cast<std::uint8_t>(row[i] + PaethPredictor(row[i - unit], above[i], above[i - unit]));
      }
      return;
    default:
      return;
  }
}

}  // namespace velumor::png
