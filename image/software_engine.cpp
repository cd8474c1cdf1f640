// The software engine: mirroring, nearest / bilinear resampling and premultiplied blending in
// plain integer arithmetic, for systems (or requests) the platform's services do not serve.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include <velumor/image/c32bppDIB.h>
#include <velumor/image/grayscale.h>
#include <velumor/platform/gdi.h>
#include "image/internal/bilinear_avx2.h"
#include "image/internal/bilinear_fixed.h"
#include "image/internal/bilinear_sum.h"
#include "image/internal/gray_pixel.h"
#include "image/internal/kept_rows.h"
#include "image/internal/parallel_rows.h"
#include "image/internal/vector_paths.h"
#include "platform/gdi/internal/gdi_objects.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velumor {

using namespace platform;

namespace {

VectorLevel ProcessorLevel() {
#if defined(VELUMOR_HAS_AVX2_KERNELS)
  if (__builtin_cpu_supports("avx2")) return VectorLevel::Avx2;
#endif
#if defined(__SSE2__)
  return VectorLevel::Sse2;
#else
  return VectorLevel::Plain;
#endif
}

std::atomic<VectorLevel> highestLevel{VectorLevel::Avx2};

}  // namespace

VectorLevel ActiveVectorLevel() {
  static const VectorLevel processor = ProcessorLevel();
  return std::min(processor, highestLevel.load(std::memory_order_relaxed));
}

void SetVectorLevelForTesting(VectorLevel highest) { highestLevel.store(highest); }

namespace {


// A block of whole pixels addressed by memory row (0 = bottom) and column.
struct BlockView {
  std::uint8_t* data = nullptr;
  std::int64_t columns = 0;
  std::int64_t rows = 0;
  std::int64_t rowBytes = 0;

  bool Contains(std::int64_t column, std::int64_t row) const {
    return column >= 0 && column < columns && row >= 0 && row < rows;
  }
  std::uint8_t* At(std::int64_t column, std::int64_t row) const { return data + row * rowBytes + column * 4; }
};

BlockView ViewOf(const c32bppDIB& image) {
  return {image.BitsPointer(), image.Width(), image.Height(), image.scanWidth()};
}

BlockView ViewOf(c32bppDIB::PixelBuffer& buffer) {
  return {buffer.bytes.data(), buffer.width, buffer.height, static_cast<std::int64_t>(buffer.width) * 4};
}

// A zero-filled buffer; false when the size is empty or too large for a pixel block.
bool Allocate(c32bppDIB::PixelBuffer& buffer, std::int64_t width, std::int64_t height) {
  buffer = {};
  if (width <= 0 || height <= 0 || width * height > std::numeric_limits<std::int32_t>::max() / 4) return false;
  buffer.bytes.assign(static_cast<std::size_t>(width * height * 4), 0);
  buffer.width = static_cast<std::int32_t>(width);
  buffer.height = static_cast<std::int32_t>(height);
  return true;
}

// One destination row of the blender. kStep is the destination's bytes per pixel (4 for an
// image or a 32-bpp DC, 3 for a 24-bpp DC); kBytes of them are blended (a DC's alpha byte is
// not a colour and stays). Each combination gets its own loop so the common case stays cheap.
template <int kStep, int kBytes, bool kFull, bool kGray>
void BlendPixels(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, unsigned op, float wR, float wG,
                 float wB) {
  for (std::int32_t x = 0; x < width; ++x, s += 4, d += kStep) {
    const unsigned sa = s[3];
    if (sa == 0) continue;
    if (kFull && sa == 255) {
      std::memcpy(d, s, kBytes);
      if (kGray) d[0] = d[1] = d[2] = GrayOfPixel(s, wR, wG, wB);
      continue;
    }
    if (kFull) {
      const unsigned keep = 255 - sa;
      for (int i = 0; i < kBytes; ++i) {
        const unsigned v = d[i] * keep / 255 + s[i];
        if (v <= 255) d[i] = static_cast<std::uint8_t>(v);
      }
    } else {
      const unsigned inv = 255 - sa * op / 255;
      for (int i = 0; i < kBytes; ++i) {
        const unsigned v = (d[i] * inv + s[i] * op) / 255;
        if (v <= 255) d[i] = static_cast<std::uint8_t>(v);
      }
    }
    if (kGray) d[0] = d[1] = d[2] = GrayOfPixel(d, wR, wG, wB);
  }
}

#if defined(__SSE2__)
// Full opacity onto 4-byte pixels, four at a time, with exactly the scalar results:
// d * (255 - sa) / 255 is mulhi(x, 0x8081) >> 7 (exact for x < 65536), and a byte whose result
// passes 255, or a pixel with alpha 0, keeps the destination.
template <int kBytes>
void BlendFullSse2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i all = _mm_set1_epi16(255);
  const __m128i reciprocal = _mm_set1_epi16(static_cast<short>(0x8081));
  // Lanes that are never written: a DC's alpha bytes.
  const __m128i fixedLanes = kBytes == 4 ? zero : _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const __m128i alphaBytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  std::int32_t x = 0;
  for (; x + 4 <= width; x += 4, s += 16, d += 16) {
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i alphas = _mm_and_si128(src, alphaBytes);
    const int transparent = _mm_movemask_epi8(_mm_cmpeq_epi32(alphas, zero));
    if (transparent == 0xFFFF) continue;
    const __m128i dst = _mm_loadu_si128(reinterpret_cast<__m128i*>(d));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(alphas, alphaBytes)) == 0xFFFF) {
      const __m128i out = kBytes == 4 ? src : _mm_or_si128(_mm_andnot_si128(alphaBytes, src), _mm_and_si128(alphaBytes, dst));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
      continue;
    }
    __m128i halves[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i sv = h == 0 ? _mm_unpacklo_epi8(src, zero) : _mm_unpackhi_epi8(src, zero);
      const __m128i dv = h == 0 ? _mm_unpacklo_epi8(dst, zero) : _mm_unpackhi_epi8(dst, zero);
      const __m128i sa = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sv, 0xFF), 0xFF);
      const __m128i product = _mm_mullo_epi16(dv, _mm_sub_epi16(all, sa));
      const __m128i kept = _mm_srli_epi16(_mm_mulhi_epu16(product, reciprocal), 7);
      const __m128i v = _mm_add_epi16(kept, sv);
      __m128i stay = _mm_or_si128(_mm_cmpgt_epi16(v, all), _mm_cmpeq_epi16(sa, zero));
      stay = _mm_or_si128(stay, fixedLanes);
      halves[h] = _mm_or_si128(_mm_and_si128(stay, dv), _mm_andnot_si128(stay, v));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(halves[0], halves[1]));
  }
  BlendPixels<4, kBytes, true, false>(s, d, width - x, 255, 1, 1, 1);
}

#if defined(VELUMOR_HAS_AVX2_KERNELS)
// BlendFullSse2 eight pixels at a time: the same lane arithmetic in each 128-bit half.
template <int kBytes>
VELUMOR_AVX2 void BlendFullAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i all = _mm256_set1_epi16(255);
  const __m256i reciprocal = _mm256_set1_epi16(static_cast<short>(0x8081));
  const __m256i fixedLanes = kBytes == 4 ? zero : _mm256_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0);
  const __m256i alphaBytes = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  std::int32_t x = 0;
  for (; x + 8 <= width; x += 8, s += 32, d += 32) {
    const __m256i src = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i alphas = _mm256_and_si256(src, alphaBytes);
    if (static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi32(alphas, zero))) == 0xFFFFFFFFu) continue;
    const __m256i dst = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
    if (static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi32(alphas, alphaBytes))) == 0xFFFFFFFFu) {
      const __m256i out =
          kBytes == 4 ? src : _mm256_or_si256(_mm256_andnot_si256(alphaBytes, src), _mm256_and_si256(alphaBytes, dst));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), out);
      continue;
    }
    __m256i halves[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i sv = h == 0 ? _mm256_unpacklo_epi8(src, zero) : _mm256_unpackhi_epi8(src, zero);
      const __m256i dv = h == 0 ? _mm256_unpacklo_epi8(dst, zero) : _mm256_unpackhi_epi8(dst, zero);
      const __m256i sa = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(sv, 0xFF), 0xFF);
      const __m256i product = _mm256_mullo_epi16(dv, _mm256_sub_epi16(all, sa));
      const __m256i kept = _mm256_srli_epi16(_mm256_mulhi_epu16(product, reciprocal), 7);
      const __m256i v = _mm256_add_epi16(kept, sv);
      __m256i stay = _mm256_or_si256(_mm256_cmpgt_epi16(v, all), _mm256_cmpeq_epi16(sa, zero));
      stay = _mm256_or_si256(stay, fixedLanes);
      halves[h] = _mm256_or_si256(_mm256_and_si256(stay, dv), _mm256_andnot_si256(stay, v));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_packus_epi16(halves[0], halves[1]));
  }
  BlendFullSse2<kBytes>(s, d, width - x);
}
#endif

// Partial opacity onto 4-byte pixels, two at a time: inv = 255 - sa * op / 255 as above, then
// (d * inv + s * op) / 255 in 32-bit lanes, divided as trunc((x + 0.5) / 255) in single precision
// (exact for every x up to 2 * 255 * 255 + 255).
template <int kBytes>
void BlendPartialSse2(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, unsigned op) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i all = _mm_set1_epi16(255);
  const __m128i reciprocal = _mm_set1_epi16(static_cast<short>(0x8081));
  const __m128i opacity = _mm_set1_epi16(static_cast<short>(op));
  const __m128i fixedLanes = kBytes == 4 ? zero : _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 inverse255 = _mm_set1_ps(1.0f / 255.0f);
  const auto divide = [&](__m128i x) {
    return _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(x), half), inverse255));
  };
  std::int32_t x = 0;
  for (; x + 2 <= width; x += 2, s += 8, d += 8) {
    std::uint64_t pair;
    std::memcpy(&pair, s, 8);
    if ((pair & 0xFF000000FF000000ull) == 0) continue;  // both transparent
    const __m128i sv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)), zero);
    const __m128i dv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)), zero);
    const __m128i sa = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sv, 0xFF), 0xFF);
    const __m128i inv = _mm_sub_epi16(all, _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(sa, opacity), reciprocal), 7));
    const __m128i weights0 = _mm_unpacklo_epi16(inv, opacity);
    const __m128i weights1 = _mm_unpackhi_epi16(inv, opacity);
    const __m128i low = divide(_mm_madd_epi16(_mm_unpacklo_epi16(dv, sv), weights0));
    const __m128i high = divide(_mm_madd_epi16(_mm_unpackhi_epi16(dv, sv), weights1));
    const __m128i v = _mm_packs_epi32(low, high);
    __m128i stay = _mm_or_si128(_mm_cmpgt_epi16(v, all), _mm_cmpeq_epi16(sa, zero));
    stay = _mm_or_si128(stay, fixedLanes);
    const __m128i out = _mm_or_si128(_mm_and_si128(stay, dv), _mm_andnot_si128(stay, v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(out, zero));
  }
  BlendPixels<4, kBytes, false, false>(s, d, width - x, op, 1, 1, 1);
}
#endif

using RowBlender = void (*)(const std::uint8_t*, std::uint8_t*, std::int32_t, unsigned, float, float, float);

template <int kStep, int kBytes>
RowBlender PickBlender(bool full, bool gray) {
  const bool vector = VectorPaths();
  if (full && !gray) {
#if defined(__SSE2__)
    if constexpr (kStep == 4) {
#if defined(VELUMOR_HAS_AVX2_KERNELS)
      if (ActiveVectorLevel() == VectorLevel::Avx2) {
        return [](const std::uint8_t* s, std::uint8_t* d, std::int32_t width, unsigned, float, float, float) {
          BlendFullAvx2<kBytes>(s, d, width);
        };
      }
#endif
      if (vector) {
        return [](const std::uint8_t* s, std::uint8_t* d, std::int32_t width, unsigned, float, float, float) {
          BlendFullSse2<kBytes>(s, d, width);
        };
      }
    }
#endif
    (void)vector;
    return &BlendPixels<kStep, kBytes, true, false>;
  }
  if (full) return &BlendPixels<kStep, kBytes, true, true>;
  if (gray) return &BlendPixels<kStep, kBytes, false, true>;
#if defined(__SSE2__)
  if constexpr (kStep == 4) {
    if (vector) {
      return [](const std::uint8_t* s, std::uint8_t* d, std::int32_t width, unsigned op, float, float, float) {
        BlendPartialSse2<kBytes>(s, d, width, op);
      };
    }
  }
#endif
  (void)vector;
  return &BlendPixels<kStep, kBytes, false, false>;
}

// Where the resampler reads: output column x (before the skip) starts at source column
// (x + skipX) * xr + SrcX; output memory row y at memory row y * yr + ys. sourcePixels: the
// size of the source rectangle.
struct Sampling {
  std::int64_t tw, th, skipX, SrcX, ys, lastColumn;
  double xr, yr;
  std::int64_t sourcePixels;

  // The size of the job for the pool: the larger of the source rectangle and the output, so
  // that a large image goes to the pool whether it grows or shrinks.
  std::int64_t JobPixels(std::int64_t outputPixels) const { return std::max(outputPixels, sourcePixels); }
};

void ResampleNearest(const BlockView& source, const BlockView& out, const Sampling& at) {
  const auto [tw, th, skipX, SrcX, ys, lastColumn, xr, yr, sourcePixels] = at;
  // Source column of each output column, -1 where it would fall outside the source.
  std::vector<std::int64_t> columns(static_cast<std::size_t>(tw));
  for (std::int64_t x = 0; x < tw; ++x) {
    const auto column = static_cast<std::int64_t>(std::floor((x + skipX) * xr + SrcX));
    columns[static_cast<std::size_t>(x)] = column >= 0 && column < source.columns ? column : -1;
  }
  const std::int64_t width = std::min(tw, out.columns);
  const std::int64_t rows = std::min(th, out.rows);
  ForRows(rows, width, at.JobPixels(width * rows), [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t y = begin; y < end; ++y) {
      // Through `at`: lambdas capture no structured bindings before clang 16.
      const std::int64_t row = static_cast<std::int64_t>(std::floor(y * at.yr)) + at.ys;
      if (row < 0 || row >= source.rows) continue;
      const std::uint8_t* in = source.At(0, row);
      std::uint8_t* o = out.At(0, y);
      for (std::int64_t x = 0; x < width; ++x) {
        const std::int64_t column = columns[static_cast<std::size_t>(x)];
        if (column >= 0) std::memcpy(o + x * 4, in + column * 4, 4);
      }
    }
  });
}

// Each output column reads two source columns with their weights; a tap outside the source or
// of weight exactly 0 is dropped up front (offset -1) and never read. Rows likewise.
struct Taps {
  std::int64_t offset[2];  // byte offset of the column, or -1
  double weight[2];
};

std::int64_t KeptTap(std::int64_t index, double weight, std::int64_t limit) {
  return weight != 0.0 && index >= 0 && index < limit ? index : -1;
}

// The two source rows an output memory row reads (-1: dropped) and their weights.
struct RowTaps {
  std::int64_t row[2];
  double weight[2];
};

RowTaps RowTapsOf(std::int64_t y, const Sampling& at, std::int64_t sourceRows) {
  const double py = y * at.yr + at.ys;
  const double iy = std::floor(py);
  const double fy = py - iy;
  const auto row = static_cast<std::int64_t>(iy);
  // The neighbour row is the one below (towards the bottom of the image); row 0 has none.
  const double nearWeight = row == 0 ? 1.0 : fy;
  const double farWeight = row == 0 ? 0.0 : 1.0 - fy;
  return {{KeptTap(row, nearWeight, sourceRows), KeptTap(row - 1, farWeight, sourceRows)}, {nearWeight, farWeight}};
}

#if defined(VELUMOR_HAS_AVX2_KERNELS)
// The terms of one source row (see BilinearRows), four doubles per tap.
VELUMOR_AVX2 void RowTermsAvx2(const std::uint8_t* bytes, const Taps* columns, std::int64_t width, double* terms) {
  for (std::int64_t x = 0; x < width; ++x) {
    for (int ci = 0; ci < 2; ++ci, terms += 4) {
      const Taps& c = columns[x];
      _mm256_storeu_pd(terms, c.offset[ci] < 0 ? _mm256_setzero_pd()
                                               : avx2::Scaled(bytes + c.offset[ci], _mm256_set1_pd(c.weight[ci])));
    }
  }
}

// One output row summed sample by sample from up to two source rows (null when dropped).
// The rows and weights are held in locals: the output bytes may alias anything. With both rows,
// a column whose two taps are kept sums its four terms without a branch.
VELUMOR_AVX2 void SampleRowAvx2(const std::uint8_t* const rowsIn[2], const double rowWeight[2], const Taps* columns,
                                std::int64_t width, std::uint8_t* o) {
  const std::uint8_t* const rows[2] = {rowsIn[0], rowsIn[1]};
  const bool bothRows = rows[0] != nullptr && rows[1] != nullptr;
  const __m256d rw[2] = {_mm256_set1_pd(rowWeight[0]), _mm256_set1_pd(rowWeight[1])};
  for (std::int64_t x = 0; x < width; ++x, o += 4) {
    const Taps& c = columns[x];
    if (bothRows && c.offset[0] >= 0 && c.offset[1] >= 0) {
      const __m256d cw0 = _mm256_set1_pd(c.weight[0]), cw1 = _mm256_set1_pd(c.weight[1]);
      __m256d sum = _mm256_mul_pd(avx2::Scaled(rows[0] + c.offset[0], cw0), rw[0]);
      sum = _mm256_add_pd(sum, _mm256_mul_pd(avx2::Scaled(rows[1] + c.offset[0], cw0), rw[1]));
      sum = _mm256_add_pd(sum, _mm256_mul_pd(avx2::Scaled(rows[0] + c.offset[1], cw1), rw[0]));
      sum = _mm256_add_pd(sum, _mm256_mul_pd(avx2::Scaled(rows[1] + c.offset[1], cw1), rw[1]));
      avx2::StoreFloor(sum, o);
      continue;
    }
    __m256d sum = _mm256_setzero_pd();
    for (int ci = 0; ci < 2; ++ci) {
      if (c.offset[ci] < 0) continue;
      const __m256d cw = _mm256_set1_pd(c.weight[ci]);
      for (int ri = 0; ri < 2; ++ri) {
        if (rows[ri] != nullptr) sum = _mm256_add_pd(sum, _mm256_mul_pd(avx2::Scaled(rows[ri] + c.offset[ci], cw), rw[ri]));
      }
    }
    avx2::StoreFloor(sum, o);
  }
}
#endif

// Output memory rows [begin, end) of the bilinear resampler.
template <class Sum>
void BilinearRows(const BlockView& source, const BlockView& out, const Sampling& at, const std::vector<Taps>& columns,
                  std::int64_t width, std::int64_t begin, std::int64_t end) {
  // Byte x column weight of both taps of every output column, for one source row. When output
  // rows are closer than source rows they share source rows, so the two rows in use are kept
  // (a dropped tap is 0, which adds nothing); otherwise each sample is summed directly.
  const bool rowsShared = at.yr < 1.0;
  // The AVX2 loops read a sum as four doubles: the two-lane vector sums have that layout.
  [[maybe_unused]] const bool useAvx2 =
      std::is_same_v<Sum, VectorChannels> && sizeof(Sum) == 4 * sizeof(double) && ActiveVectorLevel() == VectorLevel::Avx2;
  KeptRows<Sum> kept(rowsShared ? static_cast<std::size_t>(width) * 2 : 0);  // two per output column
  const auto fillTerms = [&](std::int64_t row, Sum* terms) {
    const std::uint8_t* bytes = source.At(0, row);
#if defined(VELUMOR_HAS_AVX2_KERNELS)
    if (useAvx2) {
      RowTermsAvx2(bytes, columns.data(), width, reinterpret_cast<double*>(terms));
      return;
    }
#endif
    for (std::int64_t x = 0; x < width; ++x) {
      const Taps& c = columns[static_cast<std::size_t>(x)];
      for (int ci = 0; ci < 2; ++ci) {
        terms[x * 2 + ci] = c.offset[ci] < 0 ? Sum{} : Scaled<Sum>(bytes + c.offset[ci], c.weight[ci]);
      }
    }
  };
  const auto termsOf = [&](std::int64_t row, std::int64_t otherRow) { return kept.Get(row, otherRow, fillTerms); };

  for (std::int64_t y = end - 1; y >= begin; --y) {
    const RowTaps taps = RowTapsOf(y, at, source.rows);
    const double nearWeight = taps.weight[0], farWeight = taps.weight[1];
    const std::int64_t r0 = taps.row[0], r1 = taps.row[1];
    std::uint8_t* o = out.At(0, y);
    if (!rowsShared) {
      const std::uint8_t* rows[2] = {r0 < 0 ? nullptr : source.At(0, r0), r1 < 0 ? nullptr : source.At(0, r1)};
      const double rowWeight[2] = {nearWeight, farWeight};
#if defined(VELUMOR_HAS_AVX2_KERNELS)
      if (useAvx2) {
        SampleRowAvx2(rows, rowWeight, columns.data(), width, o);
        continue;
      }
#endif
      for (std::int64_t x = 0; x < width; ++x, o += 4) {
        const Taps& c = columns[static_cast<std::size_t>(x)];
        Sum sum;
        for (int ci = 0; ci < 2; ++ci) {
          if (c.offset[ci] < 0) continue;
          for (int ri = 0; ri < 2; ++ri) {
            if (rows[ri] != nullptr) sum = AddScaled(sum, Scaled<Sum>(rows[ri] + c.offset[ci], c.weight[ci]), rowWeight[ri]);
          }
        }
        StoreFloor(sum, o);
      }
      continue;
    }
    const Sum* near = r0 < 0 ? nullptr : termsOf(r0, r1);
    const Sum* far = r1 < 0 ? nullptr : termsOf(r1, r0);
    // Terms in the order column 0 row near, column 0 row far, column 1 row near, column 1 row far.
#if defined(VELUMOR_HAS_AVX2_KERNELS)
    if (useAvx2 && near != nullptr && far != nullptr) {
      avx2::CombineRows(reinterpret_cast<const double*>(near), reinterpret_cast<const double*>(far), nearWeight,
                        farWeight, width, o);
      continue;
    }
    if (useAvx2 && (near != nullptr || far != nullptr)) {
      avx2::CombineRow(reinterpret_cast<const double*>(near != nullptr ? near : far),
                       near != nullptr ? nearWeight : farWeight, width, o);
      continue;
    }
#endif
    if (near != nullptr && far != nullptr) {
      for (std::int64_t x = 0; x < width; ++x, o += 4, near += 2, far += 2) {
        Sum sum = AddScaled(Sum{}, near[0], nearWeight);
        sum = AddScaled(sum, far[0], farWeight);
        sum = AddScaled(sum, near[1], nearWeight);
        StoreFloor(AddScaled(sum, far[1], farWeight), o);
      }
    } else if (near != nullptr || far != nullptr) {
      const Sum* only = near != nullptr ? near : far;
      const double weight = near != nullptr ? nearWeight : farWeight;
      for (std::int64_t x = 0; x < width; ++x, o += 4, only += 2) {
        StoreFloor(AddScaled(AddScaled(Sum{}, only[0], weight), only[1], weight), o);
      }
    } else {
      std::memset(o, 0, static_cast<std::size_t>(width) * 4);
    }
  }
}

// The bilinear resampler in integers (see bilinear_fixed.h), when every kept weight is a whole
// multiple of a small power of two; false, with nothing written, when one is not.
bool ResampleBilinearFixed(const BlockView& source, const BlockView& out, const Sampling& at,
                           const std::vector<Taps>& columns, std::int64_t width, std::int64_t rows) {
  using namespace fixed_bilinear;
  int columnBits = 0, rowBits = 0;
  const auto widen = [](int& bits, double weight, int limit) {
    const int k = BitsOf(weight, limit);
    bits = std::max(bits, k);
    return k >= 0;
  };
  for (std::int64_t x = 0; x < width; ++x) {
    const Taps& c = columns[static_cast<std::size_t>(x)];
    for (int ci = 0; ci < 2; ++ci) {
      if (c.offset[ci] >= 0 && !widen(columnBits, c.weight[ci], kColumnBitsLimit)) return false;
    }
  }
  std::vector<RowTaps> rowTaps(static_cast<std::size_t>(rows));
  for (std::int64_t y = 0; y < rows; ++y) {
    const RowTaps& t = rowTaps[static_cast<std::size_t>(y)] = RowTapsOf(y, at, source.rows);
    for (int ri = 0; ri < 2; ++ri) {
      if (t.row[ri] >= 0 && !widen(rowBits, t.weight[ri], kRowBitsLimit)) return false;
    }
  }
  ColumnTaps taps;
  for (int ci = 0; ci < 2; ++ci) {
    taps.offset[ci].resize(static_cast<std::size_t>(width));
    taps.weight[ci].resize(static_cast<std::size_t>(width));
    for (std::int64_t x = 0; x < width; ++x) {
      const Taps& c = columns[static_cast<std::size_t>(x)];
      const bool kept = c.offset[ci] >= 0;
      taps.offset[ci][static_cast<std::size_t>(x)] = kept ? static_cast<std::int32_t>(c.offset[ci]) : 0;
      taps.weight[ci][static_cast<std::size_t>(x)] =
          kept ? static_cast<std::uint8_t>(std::ldexp(c.weight[ci], columnBits)) : 0;
    }
  }
  const bool avx2 = ActiveVectorLevel() == VectorLevel::Avx2;
  taps.Arrange(avx2);
  const int shift = columnBits + rowBits;
  ForRows(rows, width, at.JobPixels(width * rows), [&](std::int64_t begin, std::int64_t end) {
    // Weighed source rows: the two last in use are kept, as output rows share them.
    KeptRows<std::uint16_t> kept(static_cast<std::size_t>(width) * 4);
    const auto fillSums = [&](std::int64_t row, std::uint16_t* sums) {
      const std::uint8_t* bytes = source.At(0, row);
#if defined(VELUMOR_HAS_AVX2_KERNELS)
      if (avx2) WeighColumnsAvx2(bytes, taps, sums);
#endif
      WeighColumns(bytes, taps, taps.groups * 8, width, sums);
    };
    const auto weighed = [&](std::int64_t row, std::int64_t otherRow) { return kept.Get(row, otherRow, fillSums); };
    for (std::int64_t y = end - 1; y >= begin; --y) {
      const RowTaps& t = rowTaps[static_cast<std::size_t>(y)];
      std::uint8_t* o = out.At(0, y);
      if (t.row[0] < 0 && t.row[1] < 0) {
        std::memset(o, 0, static_cast<std::size_t>(width) * 4);
        continue;
      }
      if (shift == 0) {  // weights 1 and 0 only: each pixel copies one source pixel, or is 0
        const std::uint8_t* bytes = source.At(0, t.row[0] >= 0 ? t.row[0] : t.row[1]);
        std::int64_t done = 0;
#if defined(VELUMOR_HAS_AVX2_KERNELS)
        if (avx2) done = CopyTapsAvx2(bytes, taps, width, o);
#endif
        CopyTaps(bytes, taps, done, width, o);
        continue;
      }
      const std::uint16_t* h0 = t.row[0] < 0 ? nullptr : weighed(t.row[0], t.row[1]);
      const std::uint16_t* h1 = t.row[1] < 0 ? nullptr : weighed(t.row[1], t.row[0]);
      const auto r0 = h0 == nullptr ? 0u : static_cast<unsigned>(std::ldexp(t.weight[0], rowBits));
      const auto r1 = h1 == nullptr ? 0u : static_cast<unsigned>(std::ldexp(t.weight[1], rowBits));
      if (h0 == nullptr) h0 = h1;
      if (h1 == nullptr) h1 = h0;
#if defined(VELUMOR_HAS_AVX2_KERNELS)
      if (avx2) WeighRowsAvx2(h0, h1, r0, r1, shift, taps.groups, o);
#endif
      WeighRows(h0, h1, r0, r1, shift, taps.groups * 8, width, o);
    }
  });
  return true;
}

void ResampleBilinear(const BlockView& source, const BlockView& out, const Sampling& at) {
  const auto [tw, th, skipX, SrcX, ys, lastColumn, xr, yr, sourcePixels] = at;
  std::vector<Taps> columns(static_cast<std::size_t>(tw));
  for (std::int64_t x = 0; x < tw; ++x) {
    const double px = SrcX + (x + skipX) * xr;
    const double ix = std::floor(px);
    const double fx = px - ix;
    const auto index = static_cast<std::int64_t>(ix);
    // The last column of the rectangle has no right-hand neighbour.
    const double near = index == lastColumn ? 1.0 : 1.0 - fx;
    const double far = index == lastColumn ? 0.0 : fx;
    const std::int64_t c0 = KeptTap(index, near, source.columns);
    const std::int64_t c1 = KeptTap(index + 1, far, source.columns);
    columns[static_cast<std::size_t>(x)] = {{c0 < 0 ? -1 : c0 * 4, c1 < 0 ? -1 : c1 * 4}, {near, far}};
  }
  const std::int64_t width = std::min(tw, out.columns);
  const std::int64_t rows = std::min(th, out.rows);
  if (ResampleBilinearFixed(source, out, at, columns, width, rows)) return;
  WithChannels([&]<class Sum>() {
    ForRows(rows, width, at.JobPixels(width * rows), [&](std::int64_t begin, std::int64_t end) {
      BilinearRows<Sum>(source, out, at, columns, width, begin, end);
    });
  });
}

}  // namespace

void c32bppDIB::MirrorRegion(std::int32_t& SrcX, std::int32_t& SrcY, std::int32_t srcWidth, std::int32_t srcHeight,
                             std::int32_t& destWidth, std::int32_t& destHeight, PixelBuffer& outBuffer,
                             c32bppDIB* targetImage) const {
  if (destWidth >= 1 && destHeight >= 1) return;
  BlockView out;
  std::int64_t outBytes = 0;
  if (targetImage == nullptr) {
    if (!Allocate(outBuffer, srcWidth, srcHeight)) return;
    out = ViewOf(outBuffer);
    outBytes = static_cast<std::int64_t>(outBuffer.bytes.size());
  } else {
    out = {targetImage->BitsPointer(), srcWidth, srcHeight, static_cast<std::int64_t>(srcWidth) * 4};
    outBytes = static_cast<std::int64_t>(targetImage->scanWidth()) * targetImage->Height();
  }
  const BlockView source = ViewOf(*this);
  const bool flipX = destWidth < 1;
  const bool flipY = destHeight < 0;
  for (std::int64_t k = 0; k < srcHeight; ++k) {
    // Image row (from the top) of the source, then its memory row.
    const std::int64_t imageRow = flipY ? height_ - 1 - SrcY - k : SrcY + k;
    const std::int64_t sourceRow = height_ - 1 - imageRow;
    const std::int64_t outRow = srcHeight - 1 - k;
    if (sourceRow < 0 || sourceRow >= height_) continue;
    for (std::int64_t j = 0; j < srcWidth; ++j) {
      const std::int64_t column = flipX ? width_ - 1 - SrcX - j : SrcX + j;
      const std::int64_t offset = outRow * out.rowBytes + j * 4;
      if (!source.Contains(column, sourceRow) || offset + 4 > outBytes) continue;
      std::memcpy(out.data + offset, source.At(column, sourceRow), 4);
    }
  }
  SrcX = 0;
  SrcY = 0;
  destWidth = std::abs(destWidth);
  destHeight = std::abs(destHeight);
}

bool c32bppDIB::ResampleRegion(PixelBuffer& outBuffer, PixelBuffer* inBuffer, c32bppDIB* targetImage,
                               std::int32_t SrcX, std::int32_t SrcY, std::int32_t srcWidth, std::int32_t srcHeight,
                               std::int32_t destX, std::int32_t destY, std::int32_t& destWidth,
                               std::int32_t& destHeight) const {
  if (srcWidth == 0) srcWidth = width_;
  if (srcHeight == 0) srcHeight = height_;
  std::int64_t tw, th, skipX;
  double xr, yr;
  if (targetImage == nullptr) {
    tw = std::abs(static_cast<std::int64_t>(destWidth));
    th = std::abs(static_cast<std::int64_t>(destHeight));
    if (tw == 0 || th == 0) return false;
    xr = static_cast<double>(srcWidth) / static_cast<double>(tw);
    yr = static_cast<double>(srcHeight) / static_cast<double>(th);
    skipX = 0;
    if (destX < 0) {
      tw += destX;
      skipX = -static_cast<std::int64_t>(destX);
    }
    if (destY < 0) th += destY;  // output rows count from the bottom: the top rows simply go
  } else {
    tw = targetImage->Width();
    th = targetImage->Height();
    if (tw <= 0 || th <= 0) return false;
    xr = static_cast<double>(srcWidth) / static_cast<double>(tw);
    yr = static_cast<double>(srcHeight) / static_cast<double>(th);
    skipX = destX;
  }
  if (tw <= 0 || th <= 0) return false;

  BlockView out;
  if (targetImage == nullptr) {
    if (!Allocate(outBuffer, tw, th)) return false;
    out = ViewOf(outBuffer);
  } else {
    out = ViewOf(*targetImage);
  }
  const BlockView source = inBuffer != nullptr ? ViewOf(*inBuffer) : ViewOf(*this);
  const std::int64_t ys = source.rows - srcHeight - SrcY;  // memory row of the rectangle's bottom row
  const std::int64_t lastColumn = static_cast<std::int64_t>(SrcX) + srcWidth - 1;

  const std::int64_t sourcePixels = std::min<std::int64_t>(srcWidth, source.columns) * std::min<std::int64_t>(srcHeight, source.rows);
  const Sampling at{tw, th, skipX, SrcX, ys, lastColumn, xr, yr, std::max<std::int64_t>(sourcePixels, 0)};
  if (highQualityInterpolation_) {
    ResampleBilinear(source, out, at);
  } else {
    ResampleNearest(source, out, at);
  }
  destWidth = static_cast<std::int32_t>(tw);
  destHeight = static_cast<std::int32_t>(th);
  if (inBuffer != nullptr) *inBuffer = {};
  return true;
}

bool c32bppDIB::BlendRegion(HDC destinationDC, const PixelBuffer* sourceBuffer, std::int32_t SrcX,
                            std::int32_t SrcY, std::int32_t destX, std::int32_t destY, std::int32_t destWidth,
                            std::int32_t destHeight, std::uint8_t opacity, c32bppDIB* destHostDIB,
                            std::int32_t grayScale) const {
  // Source: the buffer from its top-left, or the image at (SrcX, SrcY), cut to what exists.
  const std::uint8_t* sourceBits;
  std::int64_t sourceRows, sourceRowBytes, top, left;
  std::int64_t dx = destX, dy = destY, width = destWidth, height = destHeight;
  if (sourceBuffer != nullptr) {
    dx = std::max<std::int64_t>(dx, 0);
    dy = std::max<std::int64_t>(dy, 0);
    sourceBits = sourceBuffer->bytes.data();
    sourceRows = sourceBuffer->height;
    sourceRowBytes = static_cast<std::int64_t>(sourceBuffer->width) * 4;
    top = 0;
    left = 0;
    width = std::min<std::int64_t>(width, sourceBuffer->width);
    height = std::min<std::int64_t>(height, sourceBuffer->height);
  } else {
    left = SrcX;
    top = SrcY;
    if (dx < 0) { left -= dx; width += dx; dx = 0; }
    if (dy < 0) { top -= dy; height += dy; dy = 0; }
    if (left < 0) { dx -= left; width += left; left = 0; }
    if (top < 0) { dy -= top; height += top; top = 0; }
    width = std::min<std::int64_t>(width, width_ - left);
    height = std::min<std::int64_t>(height, height_ - top);
    sourceBits = bits_;
    sourceRows = height_;
    sourceRowBytes = scanWidth();
  }
  if (destHostDIB != nullptr) {
    width = std::min<std::int64_t>(width, destHostDIB->Width());
    height = std::min<std::int64_t>(height, destHostDIB->Height());
  }
  if (width <= 0 || height <= 0 || sourceBits == nullptr) return false;

  float wR = 1, wG = 1, wB = 1;
  const bool gray = grayScale != -1;
  if (gray) GrayScaleWeights(grayScale, wR, wG, wB);
  const bool full = opacity == 255;
  // Source row of loop row y (from the top), as a pointer to its first pixel.
  const auto sourceRow = [&](std::int64_t y) {
    return sourceBits + (sourceRows - 1 - top - y) * sourceRowBytes + left * 4;
  };

  // The destination: the host image's block, or the pixels behind the device context (its
  // colour bytes are read and written in place; a 32-bpp surface keeps its alpha bytes).
  std::uint8_t* destTop;  // row 0 from the top
  std::int64_t destStride, destColumns, destRows;
  int destStep;
  if (destHostDIB != nullptr) {
    if (destHostDIB->Handle() == 0) return false;
    destTop = destHostDIB->BitsPointer() + static_cast<std::int64_t>(destHostDIB->Height() - 1) * destHostDIB->scanWidth();
    destStride = -static_cast<std::int64_t>(destHostDIB->scanWidth());
    destColumns = destHostDIB->Width();
    destRows = destHostDIB->Height();
    destStep = 4;
  } else {
    const auto surface = SurfaceOf(destinationDC);
    if (!surface || (surface->bitsPerPixel != 32 && surface->bitsPerPixel != 24)) return false;
    destTop = surface->bottomUp ? surface->bits + static_cast<std::int64_t>(surface->height - 1) * surface->stride
                                : surface->bits;
    destStride = surface->bottomUp ? -static_cast<std::int64_t>(surface->stride) : surface->stride;
    destColumns = surface->width;
    destRows = surface->height;
    destStep = surface->bitsPerPixel / 8;
  }
  // Pixels beyond the destination's right or bottom edge are skipped.
  const std::int64_t columns = std::min<std::int64_t>(width, destColumns - dx);
  const std::int64_t rows = std::min<std::int64_t>(height, destRows - dy);
  const RowBlender blend = destHostDIB != nullptr ? PickBlender<4, 4>(full, gray)
                           : destStep == 4        ? PickBlender<4, 3>(full, gray)
                                                  : PickBlender<3, 3>(full, gray);
  const auto rowWidth = static_cast<std::int32_t>(std::max<std::int64_t>(columns, 0));
  // Blending is bound by memory, not arithmetic: it goes to the pool only from four times the
  // size that other jobs do.
  const std::int64_t blendWork = rowWidth * std::max<std::int64_t>(rows, 0) / 4;
  ForRows(rows, rowWidth, blendWork, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t y = begin; y < end; ++y) {
      std::uint8_t* d = destTop + (dy + y) * destStride + dx * destStep;
      blend(sourceRow(y), d, rowWidth, opacity, wR, wG, wB);
    }
  });
  return true;
}

}  // namespace velumor
