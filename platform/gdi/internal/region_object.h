#pragma once
// The rectangles of a region, for the window layer's shapes.
#include <vector>

#include <velumor/platform/regions.h>

namespace velumor::platform {

// The region's rectangles in y-x banded order; false for a handle that is not a region.
bool RegionRectangles(HRGN region, std::vector<RECT>& rects);

}  // namespace velumor::platform
