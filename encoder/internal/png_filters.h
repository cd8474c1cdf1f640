#pragma once
// PNG row filters over the sample rows of a colour form: the filtered stream that is compressed
// into IDAT, top row first, each row led by its filter-type byte.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <span>
#include <vector>

#include "encoder/internal/colour_analysis.h"

namespace velumor::png_encode {

inline constexpr int kAdaptiveFilters = 6;

// 1-5: every row uses filter type choice - 1; 6: chosen per row. Choices outside 0 to 6 count as
// 0, the default: Paeth for truecolour, no filter for indexed and grey images.
int FilterModeOf(std::int32_t filterChoice, int colorType);

// The Paeth predictor with its distances worked out from the neighbours directly, inline for the
// per-byte loops: pa = |up - upperLeft|, pb = |left - upperLeft|, pc = |left + up - 2 upperLeft|.
inline int FastPaeth(int left, int up, int upperLeft) {
  const int pa = std::abs(up - upperLeft);
  const int pb = std::abs(left - upperLeft);
  const int pc = std::abs(left + up - 2 * upperLeft);
  const int chosen = pb <= pc ? up : upperLeft;
  return pa <= pb && pa <= pc ? left : chosen;
}

// The cheapest filter type for one row by the sum of |x - predictor|; ties go to the later type
// of None, Sub, Up, Average, Paeth, and the top row weighs None and Sub only.
std::uint8_t ChooseFilter(const std::uint8_t* row, const std::uint8_t* previous, bool topRow, std::size_t rowBytes,
                          std::size_t bpp);

// True unless every row is written unfiltered (type None).
inline bool PredictsRows(int mode) { return mode != 1; }

// Filters the rows that form.FillRow makes (the block's rows, bottom-up) into the stream (top-down), handing it to
// `take` in pieces of whole rows of about 128 KB; false as soon as `take` answers false.
bool FilterRows(const ColourForm& form, std::int32_t rows, int mode,
                const std::function<bool(std::span<const std::uint8_t>)>& take);
// The whole stream at once.
std::vector<std::uint8_t> FilterImage(const ColourForm& form, std::int32_t rows, int mode);

}  // namespace velumor::png_encode
