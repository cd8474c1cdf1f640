#pragma once
// Which of the engine's loops run: plain C++, SSE2 (every x86-64), or AVX2 where the processor
// has it. All give the same bytes; tests may step down a level to prove it.
namespace velumor {

enum class VectorLevel { Plain, Sse2, Avx2 };

// The best level this processor runs, lowered by SetVectorLevelForTesting.
VectorLevel ActiveVectorLevel();
inline bool VectorPaths() { return ActiveVectorLevel() != VectorLevel::Plain; }

// Test seam: at most this level from now on (a level the processor lacks stays off).
void SetVectorLevelForTesting(VectorLevel highest);

}  // namespace velumor
