/*
 * Turns rows of samples into the filtered stream, one type byte and then the differences from a
 * predictor for each row. FilterRows drives the work: it has the form make a row, settles the
 * filter type from the mode or through ChooseFilter, writes the row into a buffer and hands full
 * buffers to the caller. Measuring and writing share the same prediction loop, so the cost
 * compared is that of the predictors really used. The row above is kept unfiltered between steps,
 * since the predictors work on samples and not on differences.
 */
#include "encoder/internal/png_filters.h"

#include <algorithm>
#include <cstdlib>

namespace velumor::png_encode {
namespace {

// The values are the type bytes that go into the stream; a fixed mode is the type plus 1.
enum FilterType : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// The type is a template argument, so it is settled at compile time and the per-byte loops carry
// no switch.
template <FilterType type>
inline int Predict(int left, int up, int upperLeft) {
  if constexpr (type == kNone) return 0;
  if constexpr (type == kSub) return left;
  if constexpr (type == kUp) return up;
  // The sum is taken in int, so 255 + 255 gives 255 and does not wrap at 8 bits.
  if constexpr (type == kAverage) return (left + up) / 2;
  if constexpr (type == kPaeth) return FastPaeth(left, up, upperLeft);
}

// Calls f(i, predictor) for every byte of the row. The first bpp bytes have no left neighbours
// (left and upper-left count as 0); `previous` is a row of zeros above the top row.
template <FilterType type, class F>
inline void ForEachPrediction(const std::uint8_t* row, const std::uint8_t* previous, std::size_t begin,
                              std::size_t end, std::size_t bpp, F&& f) {
  // Indexes count from the start of the row even when `begin` does not, so Cost can go through a
  // row in blocks and still reach left neighbours in the block before.
  std::size_t i = begin;
  for (; i < end && i < bpp; ++i) f(i, Predict<type>(0, previous[i], 0));
  for (; i < end; ++i) f(i, Predict<type>(row[i - bpp], previous[i], previous[i - bpp]));
}

// Sum of |x - predictor|, given up on (returning more than best) once it passes best.
template <FilterType type>
std::int64_t Cost(const std::uint8_t* row, const std::uint8_t* previous, std::size_t rowBytes, std::size_t bpp,
                  std::int64_t best) {
  std::int64_t sum = 0;
  constexpr std::size_t kCheckEvery = 256;  // abandoning a little later never changes the choice
  for (std::size_t start = 0; start < rowBytes; start += kCheckEvery) {
    // A block adds at most 256 * 255 = 65280, which fits an int; the row's total is kept in 64
    // bits.
    int part = 0;
    ForEachPrediction<type>(row, previous, start, std::min(rowBytes, start + kCheckEvery), bpp,
                            [&](std::size_t i, int predictor) { part += std::abs(row[i] - predictor); });
    sum += part;
    if (sum > best) return sum;
  }
  return sum;
}

template <FilterType type>
void Write(const std::uint8_t* row, const std::uint8_t* previous, std::size_t rowBytes, std::size_t bpp,
           std::uint8_t* out) {
  *out++ = type;
  // The difference wraps modulo 256 and the decoder's addition wraps back: 5 - 250 is stored as
  // 11, and 11 + 250 gives 5 again.
  ForEachPrediction<type>(row, previous, 0, rowBytes, bpp,
                          [&](std::size_t i, int predictor) { out[i] = static_cast<std::uint8_t>(row[i] - predictor); });
}

void WriteRow(std::uint8_t type, const std::uint8_t* row, const std::uint8_t* previous, std::size_t rowBytes,
              std::size_t bpp, std::uint8_t* out) {
  switch (type) {
    case kNone: return Write<kNone>(row, previous, rowBytes, bpp, out);
    case kSub: return Write<kSub>(row, previous, rowBytes, bpp, out);
    case kUp: return Write<kUp>(row, previous, rowBytes, bpp, out);
    case kAverage: return Write<kAverage>(row, previous, rowBytes, bpp, out);
    default: return Write<kPaeth>(row, previous, rowBytes, bpp, out);
  }
}

}  // namespace

// The result is always 1 to 6; the default 0 is resolved here to 5 (Paeth) or 1 (None).
int FilterModeOf(std::int32_t filterChoice, int colorType) {
  if (filterChoice < 0 || filterChoice > kAdaptiveFilters) filterChoice = 0;
  if (filterChoice != 0) return filterChoice;
  return colorType == 2 || colorType == 6 ? 1 + kPaeth : 1 + kNone;
}

std::uint8_t ChooseFilter(const std::uint8_t* row, const std::uint8_t* previous, bool topRow, std::size_t rowBytes,
                          std::size_t bpp) {
  std::uint8_t choice = kNone;
  // The first bound is 254 a byte. A row of 255s exceeds it under None, but `choice` already holds
  // None, so the result stands.
  std::int64_t best = static_cast<std::int64_t>(rowBytes) * 254;
  // An equal cost passes, so the order of the calls decides ties. With sums 900, 400, 400, 700 and
  // 500 the choice is Up.
  auto consider = [&](std::uint8_t type, std::int64_t cost) {
    if (cost > best) return;
    best = cost == 0 ? 1 : cost;  // keeps 0 as "not measured yet" in the rule's own terms
    choice = type;
  };
  consider(kNone, Cost<kNone>(row, previous, rowBytes, bpp, best));
  consider(kSub, Cost<kSub>(row, previous, rowBytes, bpp, best));
  // Above the top row all is zero, so Up would equal None and Paeth would equal Sub; weighing them
  // would let ties go to those later types.
  if (topRow) return choice;
  consider(kUp, Cost<kUp>(row, previous, rowBytes, bpp, best));
  consider(kAverage, Cost<kAverage>(row, previous, rowBytes, bpp, best));
  consider(kPaeth, Cost<kPaeth>(row, previous, rowBytes, bpp, best));
  return choice;
}

bool FilterRows(const ColourForm& form, std::int32_t rows, int mode,
                const std::function<bool(std::span<const std::uint8_t>)>& take) {
  constexpr std::size_t kPieceBytes = 128 * 1024;
  const std::size_t rowBytes = form.rowBytes;
  const std::size_t filteredRow = rowBytes + 1;
  const auto bpp = static_cast<std::size_t>(form.bytesPerPixel);
  // A row longer than the piece size still gets a piece of its own. With 4000 sample bytes a piece
  // holds 131072 / 4001 = 32 rows.
  const std::size_t rowsAPiece = std::max<std::size_t>(1, kPieceBytes / filteredRow);
  std::vector<std::uint8_t> piece(std::min(rowsAPiece, static_cast<std::size_t>(std::max(rows, 0))) * filteredRow);
  // The samples of this row and the one above it (zero above the top row), made as needed.
  std::vector<std::uint8_t> row(rowBytes), previous(rowBytes);
  std::size_t filled = 0;
  for (std::int32_t i = 0; i < rows; ++i) {
    form.FillRow(rows - 1 - i, row.data());
    const std::uint8_t type = mode == kAdaptiveFilters ? ChooseFilter(row.data(), previous.data(), i == 0, rowBytes, bpp)
                                                       : static_cast<std::uint8_t>(mode - 1);
    WriteRow(type, row.data(), previous.data(), rowBytes, bpp, piece.data() + filled);
    filled += filteredRow;
    // This row's samples become the row above for the next pass; the old buffer is free for
    // FillRow to overwrite.
    row.swap(previous);
    // The last piece may be part full, hence the test for the last row. `take` must use or copy
    // the bytes before it returns, as the buffer is filled again. With no rows it is not called.
    if (filled == piece.size() || i == rows - 1) {
      if (!take(std::span(piece.data(), filled))) return false;
      filled = 0;
    }
  }
  return true;
}

std::vector<std::uint8_t> FilterImage(const ColourForm& form, std::int32_t rows, int mode) {
  std::vector<std::uint8_t> stream;
  stream.reserve(static_cast<std::size_t>(std::max(rows, 0)) * (form.rowBytes + 1));
  FilterRows(form, rows, mode, [&](std::span<const std::uint8_t> piece) {
    stream.insert(stream.end(), piece.begin(), piece.end());
    return true;
  });
  return stream;
}

}  // namespace velumor::png_encode
