// Regions on pixman's 32-bit region type, behind the handle table.
#include <velumor/platform/regions.h>

#include <pixman.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <velumor/platform/handles.h>
#include "platform/gdi/internal/region_object.h"

namespace velumor::platform {
namespace {

// The area is initialised from construction until destruction, so the destructor can release it
// whatever happened in between. Copying is barred because a pixman region can own a heap block of
// rectangles, and two copies would free it twice.
struct Region final : HandleObject {
  pixman_region32_t area;
  Region() { pixman_region32_init(&area); }
  ~Region() override { pixman_region32_fini(&area); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
};

// Callers must test the result for null before touching the area.
Region* FindRegion(HRGN region) { return HandleTable::Get().FindAs<Region>(region, HandleKind::Region); }

HRGN Insert(std::unique_ptr<Region> region) { return HandleTable::Get().Insert(HandleKind::Region, std::move(region)); }

// Turns pixman's rectangle count into the GDI result code. An L-shaped area takes two rectangles,
// so it counts as complex although it is one connected piece.
int Complexity(const pixman_region32_t& area) {
  switch (pixman_region32_n_rects(&area)) {
    case 0: return NULLREGION;
    case 1: return SIMPLEREGION;
    default: return COMPLEXREGION;
  }
}

// The caller adds in 64 bits and asks here whether the sum still fits: 2147483647 + 1 does not.
bool FitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

HRGN CreateRectRgn(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  auto region = std::make_unique<Region>();
  // A rectangle with no width or height, or with its edges reversed, still yields a valid handle,
  // to an empty region.
  if (right > left && bottom > top) {
    pixman_region32_fini(&region->area);
    // The subtraction needs 64 bits: from -2147483648 to 2147483647 the width is 4294967295, which
    // fits unsigned but would overflow a signed 32-bit difference.
    pixman_region32_init_rect(&region->area, left, top, static_cast<unsigned>(static_cast<std::int64_t>(right) - left),
                              static_cast<unsigned>(static_cast<std::int64_t>(bottom) - top));
  }
  return Insert(std::move(region));
}

HRGN ExtCreateRegion(const XFORM* xform, std::uint32_t count, const RGNDATA* data) {
  // Transforms are not supported, so anything but a null xform is refused. The size check comes
  // before the header is read.
  if (xform != nullptr || data == nullptr || count < sizeof(RGNDATAHEADER)) return 0;
  RGNDATAHEADER header;
  std::memcpy(&header, data, sizeof header);
  if (header.dwSize != sizeof(RGNDATAHEADER) || header.iType != RDH_RECTANGLES) return 0;
  // Dividing the bytes left avoids the overflow that multiplying nCount could cause. With 64
  // bytes, a 32-byte header and 16-byte rectangles, at most (64 - 32) / 16 = 2 rectangles are
  // accepted.
  if (header.nCount > (count - sizeof(RGNDATAHEADER)) / sizeof(RECT)) return 0;

  std::vector<pixman_box32_t> boxes;
  boxes.reserve(header.nCount);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data) + sizeof(RGNDATAHEADER);
  for (std::uint32_t i = 0; i < header.nCount; ++i) {
    RECT r;
    // Copied out because the caller's block need not be aligned for RECT.
    std::memcpy(&r, bytes + static_cast<std::size_t>(i) * sizeof(RECT), sizeof r);
    if (r.right > r.left && r.bottom > r.top) boxes.push_back({r.left, r.top, r.right, r.bottom});
  }
  auto region = std::make_unique<Region>();
  if (!boxes.empty()) {
    pixman_region32_fini(&region->area);
    // The boxes may overlap and come in any order; pixman sorts and merges them into its banded
    // form.
    if (!pixman_region32_init_rects(&region->area, boxes.data(), static_cast<int>(boxes.size()))) {
      pixman_region32_init(&region->area);  // leave something the destructor can release
      return 0;
    }
  }
  return Insert(std::move(region));
}

int CombineRgn(HRGN destination, HRGN source1, HRGN source2, int mode) {
  Region* dest = FindRegion(destination);
  Region* a = FindRegion(source1);
  // RGN_COPY ignores source2, so a stands in for b and the null check below does not reject a copy
  // made without a second source.
  Region* b = mode == RGN_COPY ? a : FindRegion(source2);
  if (!dest || !a || !b) return RGN_ERROR;
  pixman_bool_t ok = true;
  switch (mode) {
    // pixman lets the result be one of its operands, so dest may be the same region as a or b
    // here.
    case RGN_AND: ok = pixman_region32_intersect(&dest->area, &a->area, &b->area); break;
    case RGN_OR: ok = pixman_region32_union(&dest->area, &a->area, &b->area); break;
    case RGN_DIFF: ok = pixman_region32_subtract(&dest->area, &a->area, &b->area); break;
    case RGN_COPY: ok = pixman_region32_copy(&dest->area, &a->area); break;
    case RGN_XOR: {
      // (a - b) + (b - a), built aside so that dest may be a or b.
      Region left, right;
      // With a = [0, 10) and b = [5, 15) on one row, left is [0, 5) and right is [10, 15). Their
      // union leaves out the shared [5, 10).
      ok = pixman_region32_subtract(&left.area, &a->area, &b->area) &&
           pixman_region32_subtract(&right.area, &b->area, &a->area) &&
           pixman_region32_union(&dest->area, &left.area, &right.area);
      break;
    }
    default: return RGN_ERROR;
  }
  return ok ? Complexity(dest->area) : RGN_ERROR;
}

int OffsetRgn(HRGN region, std::int32_t x, std::int32_t y) {
  Region* r = FindRegion(region);
  if (!r) return RGN_ERROR;
  if (pixman_region32_not_empty(&r->area)) {
    const pixman_box32_t* box = pixman_region32_extents(&r->area);
    // All four edges are tested before anything moves, so a refused offset leaves the region as it
    // was. A right edge of 2147483000 moved by 1000 is refused.
    if (!FitsInt32(static_cast<std::int64_t>(box->x1) + x) || !FitsInt32(static_cast<std::int64_t>(box->x2) + x) ||
        !FitsInt32(static_cast<std::int64_t>(box->y1) + y) || !FitsInt32(static_cast<std::int64_t>(box->y2) + y)) {
      return RGN_ERROR;
    }
    pixman_region32_translate(&r->area, x, y);
  }
  return Complexity(r->area);
}

int GetRgnBox(HRGN region, RECT* rect) {
  const Region* r = FindRegion(region);
  if (!r || rect == nullptr) return RGN_ERROR;
  *rect = {};
  // An empty region reports an all-zero rectangle together with NULLREGION, not an error.
  if (pixman_region32_not_empty(&r->area)) {
    const pixman_box32_t* box = pixman_region32_extents(&r->area);
    *rect = {box->x1, box->y1, box->x2, box->y2};
  }
  return Complexity(r->area);
}

bool PtInRegion(HRGN region, std::int32_t x, std::int32_t y) {
  const Region* r = FindRegion(region);
  // Right and bottom edges are exclusive: a region from 0 to 10 contains 9 but not 10.
  return r && pixman_region32_contains_point(&r->area, x, y, nullptr);
}

bool EqualRgn(HRGN region1, HRGN region2) {
  const Region* a = FindRegion(region1);
  const Region* b = FindRegion(region2);
  // Compares the areas covered, not the handles. A handle that finds no region equals nothing, not
  // even itself.
  return a && b && pixman_region32_equal(&a->area, &b->area);
}

bool RegionRectangles(HRGN region, std::vector<RECT>& rects) {
  // Cleared before the lookup, so a bad handle gives false and no stale rectangles, while an empty
  // region gives true and none.
  rects.clear();
  const Region* r = FindRegion(region);
  if (!r) return false;
  int n = 0;
  // The array belongs to the region, so its boxes are copied out rather than kept by pointer.
  const pixman_box32_t* boxes = pixman_region32_rectangles(&r->area, &n);
  rects.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) rects.push_back({boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2});
  return true;
}

}  // namespace velumor::platform
