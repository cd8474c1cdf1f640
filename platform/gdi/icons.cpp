/*
 * Builds icon objects from bitmaps and gives their pictures back as new bitmaps. Pixels are copied
 * in both directions, so an icon shares no storage with the bitmaps it was made from or with those
 * GetIconInfo hands out. An icon without a colour bitmap keeps a mask of double height, which
 * IconObject::Height() halves.
 */
#include <velumor/platform/icons.h>

#include <cstring>

#include "platform/gdi/internal/bitmap_rows.h"
#include "platform/gdi/internal/icon_object.h"

namespace velumor::platform {
namespace {

// Any-depth bitmap as 32 bpp. Masks are kept at 32 bpp too, so GetDIBits reads them back.
std::unique_ptr<Bitmap> CopyAs32(const Bitmap& source, bool asMask) {
  auto copy = NewBitmap(source.width, source.height, 32, true);
  if (!copy) return nullptr;
  for (std::int32_t y = 0; y < source.height; ++y) {
    std::uint8_t* row = copy->RowFromTop(y);
    BitmapRowToBGRA(source, y, row);
    if (!asMask) continue;
    for (std::int32_t x = 0; x < source.width; ++x) {
      std::uint8_t* p = row + x * 4;
      // Any non-zero colour byte makes the pixel white; the fourth byte plays no part and ends as
      // 0.
      const bool set = (p[0] | p[1] | p[2]) != 0;
      p[0] = p[1] = p[2] = set ? 255 : 0;
      p[3] = 0;
    }
  }
  return copy;
}

HBITMAP InsertCopy(const Bitmap& source) {
  auto copy = CopyAs32(source, false);
  return copy ? HandleTable::Get().Insert(HandleKind::Bitmap, std::move(copy)) : 0;
}

}  // namespace

IconObject* FindIcon(HICON icon) { return HandleTable::Get().FindAs<IconObject>(icon, HandleKind::Icon); }

HICON CreateIconIndirect(const ICONINFO* info) {
  if (info == nullptr) return 0;
  const Bitmap* mask = FindBitmap(info->hbmMask);
  const Bitmap* colour = info->hbmColor != 0 ? FindBitmap(info->hbmColor) : nullptr;
  if (!mask || (info->hbmColor != 0 && !colour)) return 0;
  // The mask must cover the colour picture. Without one, its height is halved, so a height of 1
  // would leave an icon of 0 rows.
  if (colour ? (colour->width != mask->width || colour->height > mask->height) : mask->height < 2) return 0;
  auto icon = std::make_unique<IconObject>();
  icon->isIcon = info->fIcon;
  icon->xHotspot = info->xHotspot;
  icon->yHotspot = info->yHotspot;
  icon->mask = CopyAs32(*mask, true);
  if (colour) icon->colour = CopyAs32(*colour, false);
  if (!icon->mask || (colour && !icon->colour)) return 0;
  return HandleTable::Get().Insert(HandleKind::Icon, std::move(icon));
}

bool GetIconInfo(HICON icon, ICONINFO* info) {
  const IconObject* object = FindIcon(icon);
  if (!object || info == nullptr) return false;
  ICONINFO result{object->isIcon, object->xHotspot, object->yHotspot, 0, 0};
  // The new handles belong to the caller, and info is written only once every copy has succeeded.
  result.hbmMask = InsertCopy(*object->mask);
  if (object->colour) result.hbmColor = InsertCopy(*object->colour);
  if (result.hbmMask == 0 || (object->colour && result.hbmColor == 0)) {
    DeleteObject(result.hbmMask);
    DeleteObject(result.hbmColor);
    return false;
  }
  *info = result;
  return true;
}

bool DestroyIcon(HICON icon) {
  // Erase is given no handle kind, so the icon lookup has to come first.
  return FindIcon(icon) != nullptr && HandleTable::Get().Erase(icon);
}

}  // namespace velumor::platform
