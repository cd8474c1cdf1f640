#pragma once
// The one table of grayscale weights, shared by every operation that turns colour into gray.
#include <cstdint>

namespace velumor {

// Weights of red, green and blue for a formula code: 0 to 7 select a row, -1 gives 1, 1, 1 (no
// conversion wanted), any other code takes the row of 0.
void GrayScaleWeights(std::int32_t Formula, float& wR, float& wG, float& wB);

}  // namespace velumor
