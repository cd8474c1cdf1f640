/*
 * Keeps bitmaps and device contexts as entries of one handle table and gives them GDI's rules of
 * selection and deletion. A memory DC starts with a shared stock bitmap and draws into whatever
 * SelectObject puts there, whereas a window DC is tied to the window's backing bitmap until
 * ReleaseDC presents it. DeviceContext::bitmap and Bitmap::selectedInto record the two sides of a
 * selection and must change together. SurfaceOf leads from a DC to its pixels, which
 * ReadLayeredContent copies out.
 */
#include <velumor/platform/gdi.h>

#include <cstring>
#include <limits>

#include "platform/gdi/internal/gdi_objects.h"
#include "platform/gdi/internal/window_dc.h"
#include "platform/system/internal/huge_pages.h"

namespace velumor::platform {
namespace {

HandleTable& table() { return HandleTable::Get(); }

bool SupportedDepth(int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1: case 4: case 8: case 16: case 24: case 32: return true;
    default: return false;
  }
}

HDC NewDC(DeviceContext::Kind kind, HWND window) {
  auto dc = std::make_unique<DeviceContext>();
  dc->kind = kind;
  dc->window = window;
  // Window and screen DCs do not get the stock bitmap; GetDC sets the backing bitmap of a window
  // DC itself.
  if (kind == DeviceContext::Kind::Memory) dc->bitmap = StockBitmap();
  return table().Insert(HandleKind::DeviceContext, std::move(dc));
}

}  // namespace

Bitmap* FindBitmap(HBITMAP bitmap) { return table().FindAs<Bitmap>(bitmap, HandleKind::Bitmap); }
DeviceContext* FindDC(HDC dc) { return table().FindAs<DeviceContext>(dc, HandleKind::DeviceContext); }

HBITMAP StockBitmap() {
  // Made once, on first use, and kept as a stock entry. SurfaceOf compares against this handle to
  // tell that nothing real is selected.
  static const HBITMAP stock =
      table().Insert(HandleKind::Bitmap, NewBitmap(1, 1, 1, true), /*stock=*/true);
  return stock;
}

std::unique_ptr<Bitmap> NewBitmap(std::int32_t width, std::int32_t height, int bitsPerPixel, bool bottomUp) {
  if (width <= 0 || height <= 0 || !SupportedDepth(bitsPerPixel)) return nullptr;
  // Rounds each row up to 4 bytes: 33 pixels of 1 bit need 5 bytes but take 8.
  const std::int64_t stride = ((static_cast<std::int64_t>(width) * bitsPerPixel + 31) & ~31) / 8;
  const std::int64_t size = stride * height;
  if (size > std::numeric_limits<std::int32_t>::max()) return nullptr;
  auto bitmap = std::make_unique<Bitmap>();
  // calloc: large blocks come zeroed from the kernel without touching every page.
  bitmap->storage.reset(static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(size), 1)));
  if (!bitmap->storage) return nullptr;
  AdviseHugePages(bitmap->storage.get(), static_cast<std::size_t>(size));
  bitmap->width = width;
  bitmap->height = height;
  bitmap->stride = static_cast<std::int32_t>(stride);
  bitmap->bitsPerPixel = bitsPerPixel;
  bitmap->bottomUp = bottomUp;
  return bitmap;
}

// Gives nothing for a DC that has no bitmap or only the stock one. The Surface points straight at
// the bitmap's pixels, so it must not be used after that bitmap is deleted.
std::optional<Surface> SurfaceOf(HDC dc) {
  const DeviceContext* context = FindDC(dc);
  if (!context || context->bitmap == 0 || context->bitmap == StockBitmap()) return std::nullopt;
  const Bitmap* bitmap = FindBitmap(context->bitmap);
  if (!bitmap) return std::nullopt;
  return Surface{bitmap->bits(), bitmap->width, bitmap->height, bitmap->stride, bitmap->bitsPerPixel,
                 bitmap->bottomUp};
}

std::optional<LayeredContent> ReadLayeredContent(HDC sourceDC, const SIZE* size, const POINT* sourcePoint,
                                                 std::int32_t windowWidth, std::int32_t windowHeight) {
  const auto surface = SurfaceOf(sourceDC);
  // Without a size the whole window's size is copied, and without a source point the copy starts
  // at the top left.
  const std::int32_t width = size ? size->cx : windowWidth;
  const std::int32_t height = size ? size->cy : windowHeight;
  const std::int32_t sx = sourcePoint ? sourcePoint->x : 0;
  const std::int32_t sy = sourcePoint ? sourcePoint->y : 0;
  if (!surface || surface->bitsPerPixel != 32 || width <= 0 || height <= 0 || sx < 0 || sy < 0 ||
      sx + width > surface->width || sy + height > surface->height) {
    return std::nullopt;
  }
  LayeredContent content{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (std::int32_t y = 0; y < height; ++y) {
    // The result is always top-down. In a bottom-up source of height 10 with sy 2, the first line
    // copied is stored row 7.
    const std::int32_t row = surface->bottomUp ? surface->height - 1 - (sy + y) : sy + y;
    std::memcpy(content.pixels.data() + static_cast<std::size_t>(y) * width * 4,
                surface->bits + static_cast<std::ptrdiff_t>(row) * surface->stride + sx * 4,
                static_cast<std::size_t>(width) * 4);
  }
  return content;
}

// The reference is only checked for being a live DC; nothing is taken over from it.
HDC CreateCompatibleDC(HDC reference) {
  if (reference != 0 && !FindDC(reference)) return 0;
  return NewDC(DeviceContext::Kind::Memory, 0);
}

bool DeleteDC(HDC dc) {
  DeviceContext* context = FindDC(dc);
  if (!context) return false;
  // The stock bitmap is shared by every memory DC on every thread and never records a selection.
  if (context->kind == DeviceContext::Kind::Memory && !table().IsStock(context->bitmap)) {
    // Removes the mark so that the bitmap, which outlives the DC, can be deleted or selected
    // elsewhere.
    if (Bitmap* selected = FindBitmap(context->bitmap)) selected->selectedInto = 0;
  }
  return table().Erase(dc);
}

// Returns the bitmap that was selected before, so the caller can put it back; 0 means that nothing
// changed.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  DeviceContext* context = FindDC(dc);
  if (!context || context->kind != DeviceContext::Kind::Memory) return 0;
  if (table().KindOf(object) != HandleKind::Bitmap) return 0;
  Bitmap* incoming = FindBitmap(object);
  const bool stock = table().IsStock(object);
  // A bitmap can be in one DC at a time, but selecting it again into the same DC is allowed.
  if (!stock && incoming->selectedInto != 0 && incoming->selectedInto != dc) return 0;
  const HBITMAP previous = context->bitmap;
  // The old mark is cleared before the new one is set. In the other order, selecting the current
  // bitmap again would leave it unmarked.
  if (Bitmap* outgoing = FindBitmap(previous); outgoing && !table().IsStock(previous)) {
    outgoing->selectedInto = 0;
  }
  if (!stock) incoming->selectedInto = dc;
  context->bitmap = object;
  return previous;
}

bool DeleteObject(HGDIOBJ object) {
  const auto kind = table().KindOf(object);
  // DCs are refused because DeleteDC must also release the bitmap selected into them.
  if (!kind || *kind == HandleKind::DeviceContext) return false;
  // Reports success but leaves the shared object in place.
  if (table().IsStock(object)) return true;
  // A selected bitmap cannot be deleted, as its DC would be left with a dead handle; select
  // another one first.
  if (*kind == HandleKind::Bitmap && FindBitmap(object)->selectedInto != 0) return false;
  return table().Erase(object);
}

std::uint32_t GetObjectType(HGDIOBJ object) {
  const auto kind = table().KindOf(object);
  if (!kind) return 0;
  switch (*kind) {
    case HandleKind::Bitmap: return OBJ_BITMAP;
    case HandleKind::Region: return OBJ_REGION;
    case HandleKind::Brush: return OBJ_BRUSH;
    case HandleKind::DeviceContext:
      // Window and screen DCs both report OBJ_DC.
      return FindDC(object)->kind == DeviceContext::Kind::Memory ? OBJ_MEMDC : OBJ_DC;
    default: return 0;
  }
}

int GetObjectA(HGDIOBJ object, int size, void* out) {
  const Bitmap* bitmap = FindBitmap(object);
  if (!bitmap || out == nullptr || size < static_cast<int>(sizeof(BITMAP))) return 0;
  BITMAP info{};
  info.bmWidth = bitmap->width;
  info.bmHeight = bitmap->height;
  info.bmWidthBytes = bitmap->stride;
  info.bmPlanes = 1;
  info.bmBitsPixel = static_cast<std::uint16_t>(bitmap->bitsPerPixel);
  // The stock bitmap is shared, so its pixel address is not given out.
  info.bmBits = table().IsStock(object) ? nullptr : bitmap->bits();
  std::memcpy(out, &info, sizeof info);
  return sizeof info;
}

HGDIOBJ GetCurrentObject(HDC dc, std::uint32_t objectType) {
  const DeviceContext* context = FindDC(dc);
  if (!context || objectType != OBJ_BITMAP) return 0;
  return context->bitmap;
}

HDC GetDC(HWND window) {
  if (window == 0) return NewDC(DeviceContext::Kind::Screen, 0);
  // A window DC draws into the window's backing bitmap; releasing it shows the result.
  const HBITMAP backing = WindowBackingBitmap(window);
  if (backing == 0) return 0;
  const HDC dc = NewDC(DeviceContext::Kind::Window, window);
  // Set directly, because SelectObject takes only memory DCs. selectedInto is not marked, so
  // several DCs can share one backing bitmap.
  FindDC(dc)->bitmap = backing;
  return dc;
}

int ReleaseDC(HWND /*window*/, HDC dc) {
  const DeviceContext* context = FindDC(dc);
  if (!context || context->kind == DeviceContext::Kind::Memory) return 0;
  // Read before the erase, which destroys the context.
  const HWND shown = context->kind == DeviceContext::Kind::Window ? context->window : 0;
  if (!table().Erase(dc)) return 0;
  if (shown != 0) PresentWindow(shown);
  return 1;
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, std::uint32_t usage, void** bits,
                         HANDLE /*section*/, std::uint32_t /*offset*/) {
  // Cleared first, so that every failure below leaves the caller with a null pointer.
  if (bits) *bits = nullptr;
  if (info == nullptr || usage != DIB_RGB_COLORS || (dc != 0 && !FindDC(dc))) return 0;
  const BITMAPINFOHEADER& header = info->bmiHeader;
  if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biPlanes != 1) return 0;
  const bool fieldsAllowed = header.biBitCount == 16 || header.biBitCount == 32;
  if (header.biCompression != BI_RGB && !(header.biCompression == BI_BITFIELDS && fieldsAllowed)) return 0;
  // This value has no positive counterpart in 32 bits, so the negation in the next step would
  // overflow.
  if (header.biHeight == std::numeric_limits<std::int32_t>::min()) return 0;
  const std::int32_t rows = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  // A positive height means the rows are stored bottom-up, a negative one top-down.
  auto bitmap = NewBitmap(header.biWidth, rows, header.biBitCount, header.biHeight > 0);
  if (!bitmap) return 0;
  if (header.biBitCount <= 8) {
    // With biClrUsed 0 a 4-bit bitmap takes 16 colours. The caller's info must really hold as many
    // as are copied.
    const std::uint32_t entries = header.biClrUsed != 0 ? header.biClrUsed : 1u << header.biBitCount;
    bitmap->palette.assign(info->bmiColors, info->bmiColors + std::min<std::uint32_t>(entries, 256));
  }
  // Taken before the move gives the bitmap to the table. The address stays good, since only the
  // owning pointer moves and not the pixels.
  void* pixels = bitmap->bits();
  const HBITMAP handle = table().Insert(HandleKind::Bitmap, std::move(bitmap));
  if (bits) *bits = pixels;
  return handle;
}

}  // namespace velumor::platform
