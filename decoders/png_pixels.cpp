// PNG samples to premultiplied B, G, R, A pixels.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "decoders/internal/png_pixels.h"
#include "platform/gdi/internal/premultiply.h"

namespace velumor::png {
namespace {

using platform::PremultiplyRow;

inline void PutPixel(std::uint8_t* to, std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  platform::PutPremultiplied(to, r, g, b, a);
}

// One pass's rows: where each source row starts and where its pixels go. The buffer holds rows
// firstRow ... firstRow + rows - 1.
struct PassView {
  const ImageFormat& format;
  const PassGeometry& geometry;
  const std::uint8_t* buffer;
  std::size_t rowLength;
  std::uint8_t* pixels;
  std::int32_t firstRow;
  std::int32_t rows;

  std::int32_t End() const { return firstRow + rows; }
  const std::uint8_t* Source(std::int32_t r) const {
    return buffer + static_cast<std::size_t>(r - firstRow) * rowLength + 1;
  }
  std::uint8_t* Destination(std::int32_t r) const {
    const std::int64_t y = geometry.startRow + static_cast<std::int64_t>(r) * geometry.rowStep;
    return pixels + static_cast<std::size_t>(format.height - 1 - y) * static_cast<std::size_t>(format.width) * 4 +
           static_cast<std::size_t>(geometry.startColumn) * 4;
  }
  std::int32_t Columns() const { return (format.width - geometry.startColumn + geometry.columnStep - 1) / geometry.columnStep; }
  std::size_t Step() const { return static_cast<std::size_t>(geometry.columnStep) * 4; }
};

// PremultiplyRow for an interlace pass: four pixels at a time, each stored `step` bytes apart.
void PremultiplySpread(const std::uint8_t* s, std::uint8_t* d, std::int32_t columns, std::size_t step) {
  std::int32_t x = 0;
  for (; x + 4 <= columns; x += 4, s += 16) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i low = platform::PremultiplyTwo(_mm_unpacklo_epi8(px, _mm_setzero_si128()));
    const __m128i high = platform::PremultiplyTwo(_mm_unpackhi_epi8(px, _mm_setzero_si128()));
    __m128i four = _mm_packus_epi16(low, high);
    for (int k = 0; k < 4; ++k, d += step, four = _mm_srli_si128(four, 4)) {
      const auto v = static_cast<std::uint32_t>(_mm_cvtsi128_si32(four));
      std::memcpy(d, &v, 4);
    }
  }
  for (; x < columns; ++x, s += 4, d += step) PutPixel(d, s[0], s[1], s[2], s[3]);
}

// R, G, B to B, G, R, 255 four pixels a step with SSSE3's byte shuffle, while a sixteen-byte
// load stays inside the row; returns how many pixels were done.
__attribute__((target("ssse3"))) std::int32_t RgbToBgraShuffled(const std::uint8_t* s, std::uint8_t* d,
                                                                 std::int32_t columns) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  std::int32_t x = 0;
  for (; x + 6 <= columns; x += 4, s += 12, d += 16) {
    const __m128i rgb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_shuffle_epi8(rgb, order), opaque));
  }
  return x;
}

PixelFailure ConvertTrueColor8(const PassView& pass) {
  const ImageFormat& f = pass.format;
  if (f.bitDepth != 8) return PixelFailure::UnsupportedLayout;  // true colour below 8 bits
  const std::int32_t columns = pass.Columns();
  const std::size_t step = pass.Step();
  const std::int32_t key = f.transparentKey;
  for (std::int32_t r = pass.firstRow; r < pass.End(); ++r) {
    const std::uint8_t* s = pass.Source(r);
    std::uint8_t* d = pass.Destination(r);
    switch (f.colourType) {
      case 6:
        if (ScalarPathsOnly()) {
          for (std::int32_t x = 0; x < columns; ++x, s += 4, d += step) PutPixel(d, s[0], s[1], s[2], s[3]);
        } else if (step == 4) {
          PremultiplyRow(s, d, columns);
        } else {
          PremultiplySpread(s, d, columns, step);
        }
        break;
      case 4:
        for (std::int32_t x = 0; x < columns; ++x, s += 2, d += step) PutPixel(d, s[0], s[0], s[0], s[1]);
        break;
      default: {
        // A pixel is one 4-byte load, byte-swapped: R G B then the next byte become the high
        // three bytes, so a shift gives B, G, R. The last pixel loads its 3 bytes alone.
        static const bool shuffles = __builtin_cpu_supports("ssse3");
        const std::int32_t wordColumns = columns > 0 ? columns - 1 : 0;
        std::int32_t x = 0;
        if (key == -1 && !ScalarPathsOnly()) {
          if (shuffles && step == 4) {
            x = RgbToBgraShuffled(s, d, columns);
            s += 3 * static_cast<std::ptrdiff_t>(x);
            d += 4 * static_cast<std::ptrdiff_t>(x);
          }
          for (; x < wordColumns; ++x, s += 3, d += step) {
            std::uint32_t v;
            std::memcpy(&v, s, 4);
            const std::uint32_t bgra = (__builtin_bswap32(v) >> 8) | 0xFF000000u;
            std::memcpy(d, &bgra, 4);
          }
        }
        for (; x < columns; ++x, s += 3, d += step) {
          const std::int32_t rgb = (s[0] << 16) | (s[1] << 8) | s[2];
          if (key != -1 && rgb == key) continue;  // left transparent black
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
          d[3] = 255;
        }
        break;
      }
    }
  }
  return PixelFailure::None;
}

// Every sample value of a grey or palette image mapped to its finished pixel, or to a failure.
struct SampleTable {
  std::array<std::uint32_t, 256> pixel{};
  std::array<PixelFailure, 256> failure{};
  int firstFailure = 256;  // every sample from here up fails (failures are always such a tail)
};

// The largest byte of a row, sixteen at a time.
std::uint8_t LargestByte(const std::uint8_t* s, std::size_t n) {
  __m128i most = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) most = _mm_max_epu8(most, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
  std::uint8_t lanes[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), most);
  std::uint8_t largest = *std::max_element(lanes, lanes + 16);
  for (; i < n; ++i) largest = std::max(largest, s[i]);
  return largest;
}

SampleTable BuildSampleTable(const ImageFormat& f) {
  SampleTable t;
  const int values = 1 << f.bitDepth;
  for (int v = 0; v < values; ++v) {
    std::uint8_t px[4] = {0, 0, 0, 0};
    const std::size_t at = 3 * static_cast<std::size_t>(v);
    if (f.colourType == 3) {
      if (at + 2 >= f.palette.size()) {
        t.failure[static_cast<std::size_t>(v)] = PixelFailure::BadPaletteIndex;
        continue;
      }
      std::uint32_t alpha = 255;
      if (f.transparentKey != -1) {
        if (static_cast<std::size_t>(v) >= f.transparency.size()) {
          t.failure[static_cast<std::size_t>(v)] = PixelFailure::BadTransparency;
          continue;
        }
        alpha = f.transparency[static_cast<std::size_t>(v)];
      }
      PutPixel(px, f.palette[at], f.palette[at + 1], f.palette[at + 2], alpha);
    } else if (v != f.transparentKey) {
      if (at >= f.palette.size()) {
        t.failure[static_cast<std::size_t>(v)] = PixelFailure::BadPaletteIndex;
        continue;
      }
      const std::uint8_t grey = f.palette[at];
      PutPixel(px, grey, grey, grey, 255);
    }
    std::memcpy(&t.pixel[static_cast<std::size_t>(v)], px, 4);
  }
  while (t.firstFailure > 0 && t.failure[static_cast<std::size_t>(t.firstFailure - 1)] != PixelFailure::None) --t.firstFailure;
  for (int v = 0; v < t.firstFailure; ++v) {
    if (t.failure[static_cast<std::size_t>(v)] != PixelFailure::None) t.firstFailure = 0;  // not a tail after all
  }
  return t;
}

// A byte a sample: each row is looked up whole, then searched for a sample without a pixel when
// its largest sample has none (a failed decode keeps no pixels, so the row may be written first).
PixelFailure ConvertIndexed8(const PassView& pass, const SampleTable& table) {
  const std::int32_t columns = pass.Columns();
  const std::size_t step = pass.Step();
  for (std::int32_t r = pass.firstRow; r < pass.End(); ++r) {
    const std::uint8_t* s = pass.Source(r);
    std::uint8_t* d = pass.Destination(r);
    for (std::int32_t x = 0; x < columns; ++x, d += step) std::memcpy(d, &table.pixel[s[x]], 4);
    if (table.firstFailure < 256 && LargestByte(s, static_cast<std::size_t>(columns)) >= table.firstFailure) {
      for (std::int32_t x = 0; x < columns; ++x) {
        if (table.failure[s[x]] != PixelFailure::None) return table.failure[s[x]];
      }
    }
  }
  return PixelFailure::None;
}

PixelFailure ConvertIndexedGray(const PassView& pass, const SampleTable& table) {
  const int depth = pass.format.bitDepth;
  if (depth == 8 && !ScalarPathsOnly()) return ConvertIndexed8(pass, table);
  const std::int32_t columns = pass.Columns();
  const std::size_t step = pass.Step();
  const unsigned sampleMask = (1u << depth) - 1;
  for (std::int32_t r = pass.firstRow; r < pass.End(); ++r) {
    const std::uint8_t* s = pass.Source(r);
    std::uint8_t* d = pass.Destination(r);
    int shift = 8 - depth;  // samples are packed from the most significant bit
    for (std::int32_t x = 0; x < columns; ++x, d += step) {
      const unsigned sample = (static_cast<unsigned>(*s) >> shift) & sampleMask;
      if (shift > 0) {
        shift -= depth;
      } else {
        ++s;
        shift = 8 - depth;
      }
      if (table.failure[sample] != PixelFailure::None) return table.failure[sample];
      std::memcpy(d, &table.pixel[sample], 4);
    }
  }
  return PixelFailure::None;
}

// Sixteen-bit samples count by their high byte alone.
PixelFailure Convert16Bit(const PassView& pass) {
  const ImageFormat& f = pass.format;
  if (f.colourType == 3) return PixelFailure::None;  // no such palette depth: stays transparent
  const bool keyed = f.transparentKey != -1 && (f.colourType == 0 || f.colourType == 2);
  if (keyed && f.transparency.size() < (f.colourType == 2 ? 5u : 1u)) return PixelFailure::BadTransparency;
  const std::int32_t columns = pass.Columns();
  const std::size_t step = pass.Step();
  for (std::int32_t r = pass.firstRow; r < pass.End(); ++r) {
    const std::uint8_t* s = pass.Source(r);
    std::uint8_t* d = pass.Destination(r);
    for (std::int32_t x = 0; x < columns; ++x, d += step) {
      switch (f.colourType) {
        case 6:
          PutPixel(d, s[0], s[2], s[4], s[6]);
          s += 8;
          break;
        case 4:
          PutPixel(d, s[0], s[0], s[0], s[2]);
          s += 4;
          break;
        case 2: {
          const bool clear = keyed && s[0] == f.transparency[0] && s[2] == f.transparency[2] && s[4] == f.transparency[4];
          if (!clear) PutPixel(d, s[0], s[2], s[4], 255);
          s += 6;
          break;
        }
        default: {
          const bool clear = keyed && s[0] == f.transparency[0];
          if (!clear) PutPixel(d, s[0], s[0], s[0], 255);
          s += 2;
          break;
        }
      }
    }
  }
  return PixelFailure::None;
}

// Every converter for one image, with the sample table grey and palette images need.
struct Converter {
  const ImageFormat& format;
  std::uint8_t* pixels;
  SampleTable samples;

  Converter(const ImageFormat& f, std::uint8_t* p) : format(f), pixels(p) {
    if (f.bitDepth <= 8 && (f.colourType == 0 || f.colourType == 3)) samples = BuildSampleTable(f);
  }
  // Rows firstRow ... firstRow + rows - 1 of a pass, held in buffer.
  PixelFailure Convert(const std::uint8_t* buffer, int pass, std::int32_t firstRow, std::int32_t rows,
                       std::size_t rowLength) const {
    const PassView p{format, Pass(pass), buffer, rowLength, pixels, firstRow, rows};
    if (format.bitDepth == 16) return Convert16Bit(p);
    if (format.colourType == 0 || format.colourType == 3) return ConvertIndexedGray(p, samples);
    return ConvertTrueColor8(p);
  }
};

std::size_t FilterUnit(const ImageFormat& format) {
  return static_cast<std::size_t>(std::max(1, GetPixelLayout(format.colourType, format.bitDepth).filterUnit));
}

// Rows are inflated a batch at a time, so that runs of rows can be unfiltered together; a batch
// this size is still in cache when its rows are converted.
constexpr std::int64_t kBatchBytes = 128 * 1024;

std::int64_t LongestRow(const ImageFormat& format) {
  return RowBytes(format.width, GetPixelLayout(format.colourType, format.bitDepth).bitsPerPixel) + 1;
}

}  // namespace

void BuildDefaultPalette(const ImageFormat& format, std::vector<std::uint8_t>& palette) {
  if ((format.colourType != 0 && format.colourType != 3) || !palette.empty()) return;
  palette.assign(256 * 3, 0);
  if (format.colourType == 3) {
    if (format.bitDepth == 1) std::fill(palette.begin() + 3, palette.begin() + 6, 255);
    return;
  }
  if (format.bitDepth > 8) return;  // sixteen-bit grey reads its samples directly
  const int top = (1 << format.bitDepth) - 1;
  for (int i = 1; i <= top; ++i) {
    const auto grey = static_cast<std::uint8_t>((255 / top) * i);
    std::fill(palette.begin() + 3 * i, palette.begin() + 3 * i + 3, grey);
  }
}

std::int64_t DecodeWorkBytes(const ImageFormat& format) {
  const std::int64_t longest = LongestRow(format);
  const std::int64_t everyRow =
      ComputeExpectedSize(format.width, format.height, format.colourType, format.bitDepth, format.interlace) + longest;
  return std::max(2 * longest, std::min(kBatchBytes, everyRow));
}

DecodeOutcome DecodeImage(const ImageFormat& format, ScanlineSource& scanlines, std::uint8_t* pixels) {
  DecodeOutcome outcome;
  const PixelLayout layout = GetPixelLayout(format.colourType, format.bitDepth);
  const std::size_t unit = FilterUnit(format);
  const bool fourRowAverage = (unit == 3 || unit == 4) && layout.filterUnit == static_cast<int>(unit) && !ScalarPathsOnly();
  const Converter converter(format, pixels);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(DecodeWorkBytes(format)));
  const int firstPass = format.interlace ? 1 : 8;
  const int lastPass = format.interlace ? 7 : 8;
  for (int pass = firstPass; pass <= lastPass; ++pass) {
    const std::int32_t columns = PassColumns(format.width, pass);
    const std::int32_t rows = PassRows(format.height, pass);
    if (columns < 1 || rows < 1) continue;  // such a pass has no bytes in the data
    const auto rowLength = static_cast<std::size_t>(RowBytes(columns, layout.bitsPerPixel)) + 1;
    const PassGeometry& geometry = Pass(pass);
    // Each batch follows the last row of the one before, moved to the front of the buffer.
    const std::size_t batchRows = buffer.size() / rowLength - 1;
    for (std::int32_t r = 0; r < rows;) {
      std::uint8_t* const first = buffer.data() + (r > 0 ? rowLength : 0);
      auto count = static_cast<std::int32_t>(
          std::min<std::size_t>(batchRows + (r > 0 ? 0 : 1), static_cast<std::size_t>(rows - r)));
      // Whole groups of four rows after the first row, unless the pass ends in this batch.
      const std::int32_t lead = r > 0 ? 0 : 1;
      if (fourRowAverage && count - lead >= 4 && r + count < rows) count = lead + (count - lead) / 4 * 4;
      const std::size_t wanted = static_cast<std::size_t>(count) * rowLength;
      const std::size_t got = scanlines.Read(first, wanted);
      if (got < wanted) {
        if (scanlines.Failed()) {
          outcome.streamFailed = true;
          return outcome;
        }
        std::memset(first + got, 0, wanted - got);  // rows the stream never reached
      }
      const auto rowAt = [&](std::int32_t k) { return first + static_cast<std::size_t>(k) * rowLength; };
      for (std::int32_t k = 0; k < count;) {
        // Four Average rows in a row of three- or four-byte pixels (photographs are mostly that)
        // are undone together.
        std::int32_t together = 1;
        if (fourRowAverage && r > 0 && k + 4 <= count && columns >= 4 && rowAt(k)[0] == 3 && rowAt(k + 1)[0] == 3 &&
            rowAt(k + 2)[0] == 3 && rowAt(k + 3)[0] == 3) {
          AverageFourRows(rowAt(k) + 1, rowLength, rowAt(k) + 1 - rowLength, rowLength - 1, unit);
          together = 4;
        }
        for (const std::int32_t end = k + together; k < end; ++k, ++r) {
          std::uint8_t* const row = rowAt(k);
          // An unknown filter type leaves its row as it is, except in an interlaced image.
          if (row[0] > 4 && format.interlace) {
            outcome.pixels = PixelFailure::BadFilter;
            return outcome;
          }
          if (together == 1 && row[0] <= 4) {
            UnfilterRow(row[0], row + 1, r > 0 ? row + 1 - rowLength : nullptr, rowLength - 1, unit);
          }
          const std::int32_t y = geometry.startRow + r * geometry.rowStep;
          outcome.rowsTouched = std::max(outcome.rowsTouched, y + 1);
          outcome.pixels = converter.Convert(row, pass, r, 1, rowLength);
          if (outcome.pixels != PixelFailure::None) return outcome;
        }
      }
      if (r < rows) std::memcpy(buffer.data(), rowAt(count - 1), rowLength);
    }
  }
  return outcome;
}

}  // namespace velumor::png
