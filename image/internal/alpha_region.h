#pragma once
// Building a region from a list of row rectangles; shared with the tests, which compare the
// one-call build with the chunked one.
#include <cstdint>
#include <vector>

#include <velumor/platform/regions.h>

namespace velumor {

// Records 0 and 1 of a rectangle list are room for the 32-byte region data header that
// precedes the rectangles; rectangles start at record 2.
inline constexpr std::int32_t kFirstRegionRect = 2;
// The most rectangles one region build is handed before the list is built in chunks.
inline constexpr std::int32_t kRegionChunkRects = 2000;

// The region of records first..last (first >= 2), their header written into the two records
// before first; 0 on failure.
platform::HRGN RegionFromRects(std::vector<platform::RECT>& list, std::int32_t first, std::int32_t last,
                               std::int32_t left, std::int32_t width);
// The same region built as a union of pieces of at most 2001 records; 0 if any piece fails.
platform::HRGN RegionFromRectsChunked(std::vector<platform::RECT>& list, std::int32_t last, std::int32_t left,
                                      std::int32_t width);

}  // namespace velumor
