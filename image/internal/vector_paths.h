#pragma once
// Whether the engine's SIMD loops run (the default) or their plain equivalents. Both give the
// same bytes; the switch lets tests prove it.
namespace velumor {

bool VectorPaths();
void SetVectorPathsForTesting(bool enabled);

}  // namespace velumor
