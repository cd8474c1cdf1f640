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

void UnfilterRowScalar(std::uint8_t type, std::uint8_t* row, const std::uint8_t* above, std::size_t length,
                       std::size_t unit) {
  const std::size_t head = std::min(unit, length);
  switch (type) {
    case 1:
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
      for (std::size_t i = 0; i < head; ++i) row[i] = static_cast<std::uint8_t>(row[i] + above[i] / 2);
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
      for (std::size_t i = 0; i < head; ++i) row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
      for (std::size_t i = unit; i < length; ++i) {
        row[i] = static_cast<std::uint8_t>(row[i] + PaethPredictor(row[i - unit], above[i], above[i - unit]));
      }
      return;
    default:
      return;
  }
}

namespace {

// Three- and four-byte pixels (8-bit RGB and RGBA) get SSE2 versions of the serial filters;
// every other unit goes byte by byte. A three-byte pixel is read with a four-byte load while
// the row has a byte beyond it (that byte is not written yet, so no store has to be forwarded)
// and stored in two pieces.
template <std::size_t unit>
__m128i LoadBytes(const std::uint8_t* p, bool last = true) {
  std::uint32_t v;
  if (unit == 4 || !last) {
    std::memcpy(&v, p, 4);
  } else {
    std::uint16_t low;
    std::memcpy(&low, p, 2);
    v = low | (std::uint32_t{p[2]} << 16);
  }
  return _mm_cvtsi32_si128(static_cast<int>(v));
}
template <std::size_t unit>
void StoreWord(std::uint8_t* p, std::uint32_t v) {
  if constexpr (unit == 4) {
    std::memcpy(p, &v, 4);
  } else {
    const auto low = static_cast<std::uint16_t>(v);
    std::memcpy(p, &low, 2);
    p[2] = static_cast<std::uint8_t>(v >> 16);
  }
}
template <std::size_t unit>
void StoreBytes(std::uint8_t* p, __m128i x) {
  StoreWord<unit>(p, static_cast<std::uint32_t>(_mm_cvtsi128_si32(x)));
}
template <std::size_t unit>
__m128i LoadPixel(const std::uint8_t* p, bool last = true) {
  return _mm_unpacklo_epi8(LoadBytes<unit>(p, last), _mm_setzero_si128());
}
template <std::size_t unit>
void StorePixel(std::uint8_t* p, __m128i x) {
  StoreBytes<unit>(p, _mm_packus_epi16(x, x));
}
__m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Sixteen bytes at a time: the row plus the row above.
void UpBytes(std::uint8_t* row, const std::uint8_t* above, std::size_t length) {
  std::size_t i = 0;
  for (; i + 16 <= length; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(x, b));
  }
  for (; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
}

// Four-byte pixels as a running sum over four pixels a register: two shifted adds, then the last
// pixel of the group before.
void SubPixels4(std::uint8_t* row, std::size_t length) {
  __m128i carry = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= length; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
    x = _mm_add_epi8(x, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), x);
    carry = _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 3, 3));
  }
  for (; i + 4 <= length; i += 4) {
    carry = _mm_add_epi8(LoadBytes<4>(row + i), carry);
    StoreBytes<4>(row + i, carry);
  }
}

void SubPixels3(std::uint8_t* row, std::size_t length) {
  __m128i a = _mm_setzero_si128();
  for (std::size_t i = 0; i + 3 <= length; i += 3) {
    a = _mm_add_epi8(LoadBytes<3>(row + i, i + 4 > length), a);
    StoreBytes<3>(row + i, a);
  }
}

// The floor average of left and above, carried as the complement: with a' = ~a and b' = ~b,
// floor((a + b) / 2) = ~avg(a', b') (avg rounds up), so the next left's complement is
// avg(a', b') - x and the loop carries a chain of two instructions per pixel.
template <std::size_t unit>
void AveragePixels(std::uint8_t* row, const std::uint8_t* above, std::size_t length) {
  const __m128i ones = _mm_set1_epi8(-1);
  __m128i na = ones;  // left of the first pixel: 0
  for (std::size_t i = 0; i + unit <= length; i += unit) {
    const bool last = i + 4 > length;
    const __m128i nb = _mm_xor_si128(LoadBytes<unit>(above + i, last), ones);
    na = _mm_sub_epi8(_mm_avg_epu8(na, nb), LoadBytes<unit>(row + i, last));
    StoreBytes<unit>(row + i, _mm_xor_si128(na, ones));
  }
}

// The predictor from the smaller and the larger of left and above, held against
// 3 x upper-left - left - above: it picks what the three distances pick, ties included. Each
// candidate gets the filtered byte added before the choice, which leaves a chain of seven
// instructions from one pixel to the next.
template <std::size_t unit>
void PaethPixels(std::uint8_t* row, const std::uint8_t* above, std::size_t length) {
  const __m128i byteMask = _mm_set1_epi16(0xFF);
  __m128i a = _mm_setzero_si128();
  __m128i c = _mm_setzero_si128();
  for (std::size_t i = 0; i < length; i += unit) {
    const bool last = i + 4 > length;
    const __m128i b = LoadPixel<unit>(above + i, last);
    const __m128i x = LoadPixel<unit>(row + i, last);
    const __m128i threshold = _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(c, _mm_add_epi16(c, c)), b), a);
    const __m128i low = _mm_min_epi16(a, b);
    const __m128i high = _mm_max_epi16(a, b);
    const __m128i lowOrUpperLeft =
        Select(_mm_cmpgt_epi16(high, threshold), _mm_add_epi16(c, x), _mm_add_epi16(low, x));
    a = _mm_and_si128(Select(_mm_cmpgt_epi16(threshold, low), lowOrUpperLeft, _mm_add_epi16(high, x)), byteMask);
    StorePixel<unit>(row + i, a);
    c = b;
  }
}

// Average rows of one byte a sample and a filter unit of `unit` bytes, byte by byte over
// [from, to); left and above must be done.
void AverageBytes(std::uint8_t* row, const std::uint8_t* above, std::size_t from, std::size_t to, std::size_t unit) {
  for (std::size_t i = from; i < to; ++i) {
    const int left = i >= unit ? row[i - unit] : 0;
    row[i] = static_cast<std::uint8_t>(row[i] + (left + above[i]) / 2);
  }
}

template <std::size_t unit>
void AverageRowsTogether(std::uint8_t* first, std::size_t stride, const std::uint8_t* above, std::size_t length) {
  const std::size_t pixels = length / unit;
  std::uint8_t* const rows[4] = {first, first + stride, first + 2 * stride, first + 3 * stride};
  // Lane k works on row k, k pixels behind lane k - 1: its upper neighbour is what lane k - 1
  // made a step before, so four pixels take one chain of four instructions. The triangles
  // before and after the full steps go byte by byte. A three-byte pixel is loaded with the
  // byte after it (the next row's filter byte at the end of a row) and stored without it.
  AverageBytes(rows[0], above, 0, 3 * unit, unit);
  AverageBytes(rows[1], rows[0], 0, 2 * unit, unit);
  AverageBytes(rows[2], rows[1], 0, unit, unit);
  const __m128i ones = _mm_set1_epi8(-1);
  const auto word = [](const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return static_cast<int>(v);
  };
  // Complements of each lane's left pixel; row 3 starts with a left of 0.
  __m128i na = _mm_xor_si128(_mm_setr_epi32(word(rows[0] + 2 * unit), word(rows[1] + unit), word(rows[2]), 0), ones);
  for (std::size_t t = 3; t < pixels; ++t) {
    const std::size_t at = unit * t;
    const __m128i nb = _mm_or_si128(_mm_slli_si128(na, 4), _mm_cvtsi32_si128(~word(above + at)));
    const __m128i x = _mm_setr_epi32(word(rows[0] + at), word(rows[1] + at - unit), word(rows[2] + at - 2 * unit),
                                     word(rows[3] + at - 3 * unit));
    na = _mm_sub_epi8(_mm_avg_epu8(na, nb), x);
    const __m128i done = _mm_xor_si128(na, ones);
    const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(done));
    const auto high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(done, done)));
    StoreWord<unit>(rows[0] + at, static_cast<std::uint32_t>(low));
    StoreWord<unit>(rows[1] + at - unit, static_cast<std::uint32_t>(low >> 32));
    StoreWord<unit>(rows[2] + at - 2 * unit, static_cast<std::uint32_t>(high));
    StoreWord<unit>(rows[3] + at - 3 * unit, static_cast<std::uint32_t>(high >> 32));
  }
  AverageBytes(rows[1], rows[0], length - unit, length, unit);
  AverageBytes(rows[2], rows[1], length - 2 * unit, length, unit);
  AverageBytes(rows[3], rows[2], length - 3 * unit, length, unit);
}

}  // namespace

void AverageFourRows(std::uint8_t* first, std::size_t stride, const std::uint8_t* above, std::size_t length,
                     std::size_t unit) {
  if (unit == 3) return AverageRowsTogether<3>(first, stride, above, length);
  AverageRowsTogether<4>(first, stride, above, length);
}

namespace {
bool scalarOnly = false;
}  // namespace

namespace testing {
void UseScalarPaths(bool on) { scalarOnly = on; }
}  // namespace testing

bool ScalarPathsOnly() { return scalarOnly; }

void UnfilterRow(std::uint8_t type, std::uint8_t* row, const std::uint8_t* above, std::size_t length,
                 std::size_t unit) {
  // The vector forms need whole pixels; a first row has nothing above to vectorise against.
  const bool wide = (unit == 3 || unit == 4) && length % unit == 0;
  if (scalarOnly || (type != 1 && !above) || (type != 2 && !wide)) return UnfilterRowScalar(type, row, above, length, unit);
  switch (type) {
    case 1: return unit == 3 ? SubPixels3(row, length) : SubPixels4(row, length);
    case 2: return UpBytes(row, above, length);
    case 3: return unit == 3 ? AveragePixels<3>(row, above, length) : AveragePixels<4>(row, above, length);
    case 4: return unit == 3 ? PaethPixels<3>(row, above, length) : PaethPixels<4>(row, above, length);
    default: return;
  }
}

}  // namespace velumor::png
