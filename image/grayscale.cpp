/*
 * Looks up the red, green and blue weights for a grayscale formula number; a number outside -1 to
 * 7 gets row 0.
 */
#include <velumor/image/grayscale.h>

namespace velumor {

void GrayScaleWeights(std::int32_t Formula, float& wR, float& wG, float& wB) {
  struct Row {
    float r, g, b;
  };
  static constexpr Row kRows[] = {
      {0.299f, 0.587f, 0.114f}, {0.213f, 0.715f, 0.072f}, {0.333f, 0.334f, 0.333f}, {0.8f, 0.1f, 0.1f},
      {0.1f, 0.8f, 0.1f},       {0.1f, 0.1f, 0.8f},       {0.45f, 0.45f, 0.1f},     {0.1f, 0.45f, 0.45f},
  };
  Row row = kRows[0];
  if (Formula == -1) {
    // These weights sum to 3, where each table row sums to 1.
    row = {1.0f, 1.0f, 1.0f};
  } else if (Formula >= 0 && Formula <= 7) {
    row = kRows[Formula];
  }
  wR = row.r;
  wG = row.g;
  wB = row.b;
}

}  // namespace velumor
