// Windows on Wayland: surfaces and their roles, shared-memory content, input regions, ownership
// as subsurfaces, placement, and the caption-drag move.
#include "platform/wayland/internal/wayland_window.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include <velumor/platform/regions.h>
#include "platform/gdi/internal/gdi_objects.h"
#include "platform/gdi/internal/region_object.h"
#include "platform/gdi/internal/window_dc.h"
#include "platform/wayland/internal/sway_input.h"
#include "platform/wayland/internal/wayland_connection.h"

namespace velumor::platform {
namespace {

HandleTable& table() { return HandleTable::Get(); }

// Our windows in the order they were made. Kept until exit: windows may end in static destruction.
std::vector<HWND>& Windows() {
  static auto* windows = new std::vector<HWND>;
  return *windows;
}

// False both when there is no connection and when the one there has failed, so callers need no
// separate null test.
bool Alive() {
  const WaylandConnection* c = SharedWayland();
  return c && c->Alive();
}

// Protocol destructors on a live connection; on a dead one only the local proxy goes.
template <class T>
void Release(T*& proxy, void (*destroy)(T*)) {
  // A null proxy is a no-op and the pointer is nulled at the end, so teardown may run again over
  // members already released or never built.
  if (!proxy) return;
  if (Alive()) {
    destroy(proxy);
  } else {
    // This frees the client's object without sending a request, which a dead connection could not
    // carry.
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(proxy));
  }
  proxy = nullptr;
}

// --- shared-memory buffers ---

void BufferRelease(void* data, wl_buffer*) { static_cast<ShmBuffer*>(data)->busy = false; }
const wl_buffer_listener kBufferListener = {BufferRelease};

// Ends the protocol buffer and the mapping but not the struct: the caller still has to drop the
// ShmBuffer from the window's list.
void FreeBuffer(ShmBuffer& b) {
  Release(b.buffer, wl_buffer_destroy);
  if (b.pixels) ::munmap(b.pixels, b.size);
  b.pixels = nullptr;
}

// The file descriptor is closed at once: the compositor keeps its own, we keep the mapping.
std::unique_ptr<ShmBuffer> NewBuffer(WaylandConnection& c, std::int32_t width, std::int32_t height) {
  auto b = std::make_unique<ShmBuffer>();
  b->width = width;
  b->height = height;
  // Four bytes per pixel with no row padding: 300 x 200 gives a stride of 1200 and 240000 bytes.
  // The cast comes first so that the product is computed in size_t.
  b->size = static_cast<std::size_t>(width) * height * 4;
  const int fd = ::memfd_create("velumor-window", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  // Starting from MAP_FAILED sends a failed ftruncate through the same exit as a failed mmap.
  void* mapped = MAP_FAILED;
  if (::ftruncate(fd, static_cast<off_t>(b->size)) == 0) {
    // The mapping must be shared, or our writes would stay in private pages and the compositor
    // would not see them.
    mapped = ::mmap(nullptr, b->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (mapped == MAP_FAILED) {
    ::close(fd);
    return nullptr;
  }
  b->pixels = static_cast<std::uint8_t*>(mapped);
  wl_shm_pool* pool = wl_shm_create_pool(c.shm, fd, static_cast<std::int32_t>(b->size));
  b->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_ARGB8888);
  // The wl_buffer keeps the pool's memory alive, so the pool object is not needed past this point.
  wl_shm_pool_destroy(pool);
  ::close(fd);
  // The listener holds the raw ShmBuffer address. It stays valid when the vector of buffers grows
  // because the struct is held by unique_ptr and does not move.
  wl_buffer_add_listener(b->buffer, &kBufferListener, b.get());
  return b;
}

// A buffer of the size that the compositor does not hold; others of another size are dropped.
ShmBuffer* FreeBufferOfSize(WaylandWindow& w, WaylandConnection& c, std::int32_t width, std::int32_t height) {
  auto& buffers = w.buffers;
  for (auto it = buffers.begin(); it != buffers.end();) {
    // A busy buffer of an old size is left alone, since the compositor may still be reading it; a
    // later call drops it once its release has arrived.
    if (!(*it)->busy && ((*it)->width != width || (*it)->height != height)) {
      FreeBuffer(**it);
      it = buffers.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& b : buffers) {
    // The size needs no test here: the loop above has removed every idle buffer of another size.
    if (!b->busy) return b.get();
  }
  // The list grows only while all its buffers are held by the compositor.
  auto fresh = NewBuffer(c, width, height);
  if (!fresh) return nullptr;
  buffers.push_back(std::move(fresh));
  return buffers.back().get();
}

// --- content ---

std::uint8_t ScaleByAlpha(std::uint8_t byte, unsigned alpha) {
  // Adding 127 rounds to the nearest value instead of down: byte 3 at alpha 128 is (384 + 127) /
  // 255 = 2, where plain division would give 1. Alpha 255 returns the byte unchanged.
  return static_cast<std::uint8_t>((byte * alpha + 127) / 255);
}

// The pixels the window shows and which of them take input (1) or let it through (0).
void ComposeContent(const WaylandWindow& w, std::int32_t width, std::int32_t height, std::uint8_t* out,
                    std::vector<std::uint8_t>& input) {
  const std::size_t count = static_cast<std::size_t>(width) * height;
  // Everything starts transparent and click-through, so each early return and each skipped pixel
  // below leaves exactly that.
  std::memset(out, 0, count * 4);
  input.assign(count, 0);
  if (w.width <= 0 || w.height <= 0) return;
  const bool layered = (w.exStyle & WS_EX_LAYERED) != 0;
  const unsigned alpha = layered ? w.constantAlpha : 255;
  // The size test protects the indexing below: layered pixels of another size than this frame are
  // not read.
  if (layered && w.hasLayeredContent && w.layeredPixels.size() == count * 4) {
    // Premultiplied already, as ARGB8888 wants it; the constant alpha scales every byte.
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* p = &w.layeredPixels[i * 4];
      for (int k = 0; k < 4; ++k) out[i * 4 + k] = alpha == 255 ? p[k] : ScaleByAlpha(p[k], alpha);
      // Input follows the picture's own alpha, before the constant alpha is applied, so a window
      // faded to constant alpha 0 still takes input where its picture has any alpha.
      input[i] = p[3] != 0;
    }
  } else if (layered && !w.colorKeyed) {
    return;  // layered with nothing given yet: nothing shows
  } else if (const Bitmap* b = FindBitmap(w.backing)) {
    // A COLORREF holds red in the lowest byte while the bitmap stores blue first: key 0x0000FF
    // means red 255, which is compared with p[2].
    const std::uint8_t blue = (w.colorKey >> 16) & 0xFF, green = (w.colorKey >> 8) & 0xFF, red = w.colorKey & 0xFF;
    const bool keyed = layered && w.colorKeyed;
    // The backing can differ in size from the frame, as when a resize could not get a new bitmap.
    // Only the overlap is copied; the rest stays transparent.
    for (std::int32_t y = 0; y < std::min(height, b->height); ++y) {
      const std::uint8_t* row = b->RowFromTop(y);
      for (std::int32_t x = 0; x < std::min(width, b->width); ++x) {
        const std::uint8_t* p = row + x * 4;
        const std::size_t i = static_cast<std::size_t>(y) * width + x;
        if (keyed && p[0] == blue && p[1] == green && p[2] == red) continue;  // transparent, click-through
        std::uint8_t* o = out + i * 4;
        // ARGB8888 wants premultiplied colors: 255 at alpha 128 becomes 128, equal to the alpha
        // byte. The bitmap's own fourth byte is ignored, so drawing that leaves it 0 still shows.
        o[0] = ScaleByAlpha(p[0], alpha);
        o[1] = ScaleByAlpha(p[1], alpha);
        o[2] = ScaleByAlpha(p[2], alpha);
        o[3] = static_cast<std::uint8_t>(alpha);
        input[i] = 1;
      }
    }
  }
  if (w.hasWindowRegion) {
    // The rectangles are first united in a mask, so overlaps do no harm. A region that is set but
    // has no rectangles clears the whole window, unlike having no region at all.
    std::vector<std::uint8_t> inside(count, 0);
    for (const RECT& r : w.windowRegion) {
      for (std::int32_t y = std::max(r.top, 0); y < std::min(r.bottom, height); ++y) {
        for (std::int32_t x = std::max(r.left, 0); x < std::min(r.right, width); ++x) {
          inside[static_cast<std::size_t>(y) * width + x] = 1;
        }
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (inside[i]) continue;
      std::memset(out + i * 4, 0, 4);
      input[i] = 0;
    }
  }
}

// The input mask as a region: runs of each row, equal rows joined into one band.
wl_region* InputRegion(WaylandConnection& c, const std::vector<std::uint8_t>& input, std::int32_t width,
                       std::int32_t height) {
  // The caller owns the returned region. Example, width 3: rows 110, 110, 011 give the rectangles
  // (x 0, y 0, 2 x 2) and (x 1, y 2, 2 x 1).
  wl_region* region = wl_compositor_create_region(c.compositor);
  using Runs = std::vector<std::pair<std::int32_t, std::int32_t>>;
  // Each run is a start and a length; a row without input gives an empty list, which adds no
  // rectangle when its band is flushed.
  auto runsOf = [&](std::int32_t y) {
    Runs runs;
    const std::uint8_t* row = input.data() + static_cast<std::size_t>(y) * width;
    for (std::int32_t x = 0; x < width;) {
      while (x < width && !row[x]) ++x;
      const std::int32_t start = x;
      while (x < width && row[x]) ++x;
      // A gap that reaches the right edge leaves start equal to x, and must not become a run of
      // length zero.
      if (x > start) runs.emplace_back(start, x - start);
    }
    return runs;
  };
  Runs band;
  std::int32_t bandTop = 0;
  auto flush = [&](std::int32_t bottom) {
    for (const auto& [x, length] : band) wl_region_add(region, x, bandTop, length, bottom - bandTop);
  };
  for (std::int32_t y = 0; y < height; ++y) {
    Runs runs = runsOf(y);
    if (runs != band) {
      // The band ends just above row y, so its height is y minus bandTop. At the first row with
      // input the old band is still empty and nothing is added.
      flush(y);
      band = std::move(runs);
      bandTop = y;
    }
  }
  // No differing row follows the last band, so it has to be closed here.
  flush(height);
  return region;
}

// The rectangles of the window's shown subsurfaces, in its own pixels.
std::vector<RECT> SubsurfaceRects(const WaylandWindow& w) {
  std::vector<RECT> rects;
  for (const HWND other : Windows()) {
    const WaylandWindow* child = FindWaylandWindow(other);
    if (!child || child->parent != w.self || child->role != WaylandWindow::Role::Subsurface) continue;
    // Both positions are in the same coordinates, so the difference is the offset inside the
    // parent: a child at (120, 40) in a window at (100, 50) lies at (20, -10).
    const std::int32_t left = child->x - w.x, top = child->y - w.y;
    // The minimum of one pixel matches the smallest surface Present makes.
    rects.push_back({left, top, left + std::max(child->width, 1), top + std::max(child->height, 1)});
  }
  return rects;
}

// Sets the surface's input region from its last content (taking effect with its next commit).
void ApplyInputRegion(WaylandWindow& w, WaylandConnection& c) {
  // The mask width is 0 before the first Present and after Teardown; the test also guards the
  // division below.
  if (!w.surface || w.inputMaskWidth <= 0) return;
  // The height comes from the mask and not from the window, which may have been resized since the
  // mask was made.
  const auto height = static_cast<std::int32_t>(w.inputMask.size() / w.inputMaskWidth);
  // Only a copy is widened. The stored mask stays true to the picture, and TakesInputAt relies on
  // that to tell real hits from input let in by the widening.
  std::vector<std::uint8_t> mask = w.inputMask;
  if (c.sway) WidenInputMaskForSway(mask, w.inputMaskWidth, height, SubsurfaceRects(w));
  wl_region* region = InputRegion(c, mask, w.inputMaskWidth, height);
  wl_surface_set_input_region(w.surface, region);
  // The surface has copied the region by now, so our object can go before the commit.
  wl_region_destroy(region);
}

// On sway a toplevel's input region has holes where its subsurfaces lie: they follow each change
// of a subsurface's place, size or presence.
void RefreshSubsurfaceHoles(WaylandWindow* toplevel) {
  WaylandConnection* c = SharedWayland();
  // The toplevel may be null, as when a parent is already gone. Before the first configure there
  // is nothing to refresh, and Present will set the region itself.
  if (!c || !c->Alive() || !c->sway || !toplevel || !toplevel->surface || !toplevel->configured) return;
  ApplyInputRegion(*toplevel, *c);
  // No buffer is attached, so this commit keeps the picture and applies only the pending state.
  wl_surface_commit(toplevel->surface);
}

void Present(WaylandWindow& w) {
  WaylandConnection* c = SharedWayland();
  // A toplevel must not get a buffer before its first configure: xdg-shell treats that as a
  // protocol error, which ends the connection.
  if (!c || !c->Alive() || !w.surface || (w.role == WaylandWindow::Role::Toplevel && !w.configured)) return;
  // Wayland buffers cannot be empty, so a window of size zero is shown as one transparent pixel.
  const std::int32_t width = std::max(w.width, 1), height = std::max(w.height, 1);
  ShmBuffer* b = FreeBufferOfSize(w, *c, width, height);
  if (!b) return;
  std::vector<std::uint8_t> input;
  ComposeContent(w, width, height, b->pixels, input);
  // Stored before ApplyInputRegion, which builds the region from it.
  w.inputMask = std::move(input);
  w.inputMaskWidth = width;
  ApplyInputRegion(w, *c);
  wl_surface_attach(w.surface, b->buffer, 0, 0);
  // The buffer form of damage exists from version 4 of wl_surface. The buffer is neither scaled
  // nor offset here, so both forms take the same numbers.
  if (c->compositorVersion >= 4) {
    wl_surface_damage_buffer(w.surface, 0, 0, width, height);
  } else {
    wl_surface_damage(w.surface, 0, 0, width, height);
  }
  // From the commit until the release event the compositor may read these pixels, and
  // FreeBufferOfSize must not hand them out for drawing.
  b->busy = true;
  wl_surface_commit(w.surface);
  // The mask of the parent depends on this window's size, which may have just changed.
  if (w.role == WaylandWindow::Role::Subsurface) RefreshSubsurfaceHoles(FindWaylandWindow(w.parent));
  c->Flush();
}

void PaintWindow(HWND hwnd) {
  WaylandWindow* w = FindWaylandWindow(hwnd);
  if (!w) return;
  // A window with its own layered pixels does not show its backing bitmap, so asking the listener
  // to draw there would change nothing.
  if (w->listener && !(w->exStyle & WS_EX_LAYERED && w->hasLayeredContent)) {
    const HDC dc = GetDC(hwnd);
    // The listener runs arbitrary code here; after it only the handle is used, not w.
    w->listener->OnPaint(dc);
    ReleaseDC(hwnd, dc);  // presents
  } else {
    Present(*w);
  }
}

// Returns 0 on failure; otherwise the caller owns the handle and must erase it from the table. The
// new bitmap does not take over the old picture, so a paint has to follow.
HBITMAP NewBacking(std::int32_t width, std::int32_t height) {
  auto bitmap = NewBitmap(std::max(width, 1), std::max(height, 1), 32, /*bottomUp=*/false);
  return bitmap ? table().Insert(HandleKind::Bitmap, std::move(bitmap)) : 0;
}

// --- roles ---

void XdgSurfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
  // The acknowledgement has to precede the commit that answers the configure.
  xdg_surface_ack_configure(surface, serial);
  // The listener data is the window's handle and not its address, so an event arriving after the
  // window has ended finds nothing instead of a dangling pointer.
  WaylandWindow* w = FindWaylandWindow(reinterpret_cast<HWND>(data));
  if (!w) return;
  const bool first = !w->configured;
  w->configured = true;
  // After the first configure the commit is left to the paint that RealizeWindows does next, which
  // brings a buffer; later ones only need the acknowledged state applied.
  if (!first && w->surface) wl_surface_commit(w->surface);
}
const xdg_surface_listener kXdgSurfaceListener = {XdgSurfaceConfigure};

// The size is ours (fixed); only the close request matters.
void ToplevelConfigure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
void ToplevelClose(void* data, xdg_toplevel*) {
  // The window itself is not touched: whether it closes is up to the listener.
  if (WindowListener* listener = ListenerOf(reinterpret_cast<HWND>(data))) listener->OnClose();
}
const xdg_toplevel_listener kToplevelListener = {ToplevelConfigure, ToplevelClose, nullptr, nullptr};

void ApplyDecorationMode(WaylandWindow& w) {
  if (!w.decoration) return;
  zxdg_toplevel_decoration_v1_set_mode(w.decoration, (w.style & WS_BORDER)
                                                         ? ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE
                                                         : ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE);
}

// A fixed size (minimum = maximum) keeps tiling compositors from resizing the window: they float it.
void ApplyToplevelSize(WaylandWindow& w) {
  if (!w.toplevel) return;
  // Zero must not get through: as a maximum size it means no limit, and the window geometry has to
  // be positive.
  const std::int32_t width = std::max(w.width, 1), height = std::max(w.height, 1);
  xdg_toplevel_set_min_size(w.toplevel, width, height);
  xdg_toplevel_set_max_size(w.toplevel, width, height);
  xdg_surface_set_window_geometry(w.xdgSurface, 0, 0, width, height);
}

// Seats remember surfaces as bare pointers. They are cleared before the surface is destroyed, so
// that no later comparison or lookup uses a dead one.
void ForgetSurface(wl_surface* surface) {
  WaylandConnection* c = SharedWayland();
  if (!c) return;
  for (auto& seat : c->seats) {
    if (seat->pointerSurface == surface) seat->pointerSurface = nullptr;
    if (seat->keyboardSurface == surface) seat->keyboardSurface = nullptr;
    if (seat->dragSurface == surface) seat->dragSurface = nullptr;
  }
}

// Takes a window back to having no role and no surface. Position, size, owner, visibility and
// backing stay, so RealizeWindows can build it again later. A second call returns at once.
void Teardown(WaylandWindow& w) {
  if (w.role == WaylandWindow::Role::None && !w.surface) return;
  // Subsurfaces of this surface go first: their parent is about to end.
  for (const HWND other : Windows()) {
    WaylandWindow* child = FindWaylandWindow(other);
    if (child && child != &w && child->parent == w.self && child->role == WaylandWindow::Role::Subsurface) {
      // The recursion changes window state but not the list, so the loop may go on.
      Teardown(*child);
    }
  }
  const bool wasSubsurface = w.role == WaylandWindow::Role::Subsurface;
  // The order is fixed by the protocols: the decoration before its toplevel, the toplevel before
  // its xdg_surface, and each role object before the wl_surface.
  Release(w.decoration, zxdg_toplevel_decoration_v1_destroy);
  Release(w.toplevel, xdg_toplevel_destroy);
  Release(w.xdgSurface, xdg_surface_destroy);
  Release(w.subsurface, wl_subsurface_destroy);
  ForgetSurface(w.surface);
  Release(w.surface, wl_surface_destroy);
  for (auto& b : w.buffers) FreeBuffer(*b);
  w.buffers.clear();
  w.role = WaylandWindow::Role::None;
  w.configured = false;
  w.inputMask.clear();
  w.inputMaskWidth = 0;
  // Looked up before the link is cleared. The refresh below comes after role and parent are reset,
  // so that SubsurfaceRects no longer counts this window.
  WaylandWindow* parent = FindWaylandWindow(w.parent);
  w.parent = 0;
  w.parentSurface = nullptr;
  if (wasSubsurface) RefreshSubsurfaceHoles(parent);  // the place it leaves takes input again
  if (WaylandConnection* c = SharedWayland()) c->Flush();
}

void BuildToplevel(WaylandWindow& w, WaylandConnection& c) {
  const HWND hwnd = w.self;
  void* data = reinterpret_cast<void*>(hwnd);
  w.surface = wl_compositor_create_surface(c.compositor);
  w.xdgSurface = xdg_wm_base_get_xdg_surface(c.wmBase, w.surface);
  xdg_surface_add_listener(w.xdgSurface, &kXdgSurfaceListener, data);
  w.toplevel = xdg_surface_get_toplevel(w.xdgSurface);
  xdg_toplevel_add_listener(w.toplevel, &kToplevelListener, data);
  xdg_toplevel_set_title(w.toplevel, w.title.c_str());
  xdg_toplevel_set_app_id(w.toplevel, "velumor");
  ApplyToplevelSize(w);
  if (c.decorations) {
    w.decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(c.decorations, w.toplevel);
    ApplyDecorationMode(w);
  }
  w.role = WaylandWindow::Role::Toplevel;
  wl_surface_commit(w.surface);  // no buffer before the first configure
  // Waits for the first configure, for at most 20 round trips. These dispatch events whose
  // handlers may destroy the window, so it is looked up again by handle each time and w is not
  // used any more.
  for (int i = 0; i < 20 && c.Alive(); ++i) {
    WaylandWindow* current = FindWaylandWindow(hwnd);
    if (!current || current->configured) break;
    c.Roundtrip();
  }
}

void PlaceSubsurface(WaylandWindow& w) {
  const WaylandWindow* parent = FindWaylandWindow(w.parent);
  if (!w.subsurface || !parent) return;
  // Pending until the parent's next commit, which callers must make. Toplevels have no subsurface
  // object and return above.
  wl_subsurface_set_position(w.subsurface, w.x - parent->x, w.y - parent->y);
}

void BuildSubsurface(WaylandWindow& w, WaylandWindow& parent, WaylandConnection& c) {
  w.surface = wl_compositor_create_surface(c.compositor);
  w.subsurface = wl_subcompositor_get_subsurface(c.subcompositor, w.surface, parent.surface);
  w.parent = parent.self;
  // Remembered so that RealizeWindows notices when the parent has been rebuilt: the handle would
  // be the same but the surface another.
  w.parentSurface = parent.surface;
  w.role = WaylandWindow::Role::Subsurface;
  // Desynchronized, its own commits show at once instead of waiting for the parent's.
  wl_subsurface_set_desync(w.subsurface);
  // The roles run against ownership: the owned window is the toplevel, and its owner lies beneath
  // it as the subsurface.
  wl_subsurface_place_below(w.subsurface, parent.surface);
  PlaceSubsurface(w);
}

// The shown window that w owns by being its owner: the host form of a skin window.
WaylandWindow* HostOwnedBy(const WaylandWindow& w) {
  // With several candidates the one created first wins.
  for (const HWND other : Windows()) {
    WaylandWindow* host = FindWaylandWindow(other);
    if (host && host != &w && host->owner == w.self && host->visible && host->owner != 0) return host;
  }
  return nullptr;
}

// Building windows dispatches events and calls listeners, which can lead back into RealizeWindows;
// the flag turns such a nested call into a no-op.
bool realizing = false;

}  // namespace

WaylandWindow* FindWaylandWindow(HWND window) {
  // The cast yields null for a window object of another kind, so callers can treat a null result
  // as "not ours".
  return dynamic_cast<WaylandWindow*>(table().Find(window, HandleKind::Window));
}

HWND WindowForSurface(wl_surface* surface) {
  // Windows that are not shown have a null surface, so a null argument would otherwise match one
  // of them.
  if (!surface) return 0;
  for (const HWND hwnd : Windows()) {
    if (const WaylandWindow* w = FindWaylandWindow(hwnd); w && w->surface == surface) return hwnd;
  }
  return 0;
}

bool TakesInputAt(HWND window, int x, int y) {
  const WaylandWindow* w = FindWaylandWindow(window);
  // Without a mask to consult the answer is yes: for an unknown window, one not yet presented, or
  // a point outside the mask. Only a recorded 0 says no.
  if (!w || w->inputMaskWidth <= 0 || x < 0 || y < 0 || x >= w->inputMaskWidth) return true;
  const std::size_t i = static_cast<std::size_t>(y) * w->inputMaskWidth + x;
  return i >= w->inputMask.size() || w->inputMask[i] != 0;
}

WindowListener* ListenerOf(HWND window) {
  const WaylandWindow* w = FindWaylandWindow(window);
  return w ? w->listener : nullptr;
}

HWND DropTargetWindow(HWND window, int& dx, int& dy) {
  dx = dy = 0;
  const WaylandWindow* w = FindWaylandWindow(window);
  if (!w) return 0;
  if (w->dropTarget) return window;
  const WaylandWindow* host = HostOwnedBy(*w);
  if (!host || !host->dropTarget) return 0;
  // Add dx and dy to a point in the window to get the point in its host: with the window at x 100
  // and the host at x 90, dx is 10 and x 5 becomes 15.
  dx = w->x - host->x;
  dy = w->y - host->y;
  return host->self;
}

// Brings the surfaces in line with visibility and ownership: decide every role, tear down what no
// longer fits, then build toplevels and last subsurfaces. Windows that already fit are left alone,
// so repeated calls cost little.
void RealizeWindows() {
  WaylandConnection* c = SharedWayland();
  if (!c || !c->Alive() || realizing) return;
  realizing = true;
  // A copy, because event handlers and listeners may create or destroy windows during the passes.
  // For the same reason each pass looks its windows up again by handle.
  const std::vector<HWND> windows = Windows();
  // What each window should be now, and away with what it should no longer be.
  struct Want {
    HWND hwnd;
    WaylandWindow::Role role;
    HWND parent;
  };
  std::vector<Want> wants;
  for (const HWND hwnd : windows) {
    WaylandWindow* w = FindWaylandWindow(hwnd);
    if (!w) continue;
    Want want{hwnd, WaylandWindow::Role::None, 0};
    if (w->visible) {
      const WaylandWindow* host = HostOwnedBy(*w);
      want.role = host ? WaylandWindow::Role::Subsurface : WaylandWindow::Role::Toplevel;
      want.parent = host ? host->self : 0;
    }
    wants.push_back(want);
  }
  // All teardowns come before any building, so a window whose role flips is free of its old
  // surface when its new partner is built.
  for (const Want& want : wants) {
    WaylandWindow* w = FindWaylandWindow(want.hwnd);
    if (!w) continue;
    const WaylandWindow* parent = FindWaylandWindow(w->parent);
    // Besides a changed role or parent, a subsurface is stale when its parent is gone or has a new
    // surface since it was attached.
    const bool stale = w->role != want.role || w->parent != want.parent ||
                       (w->role == WaylandWindow::Role::Subsurface && (!parent || parent->surface != w->parentSurface));
    if (stale) Teardown(*w);
  }
  // Toplevels come first, since a subsurface can only be created on a parent that has a surface.
  for (const Want& want : wants) {
    WaylandWindow* w = FindWaylandWindow(want.hwnd);
    if (w && want.role == WaylandWindow::Role::Toplevel && w->role == WaylandWindow::Role::None) {
      BuildToplevel(*w, *c);
      PaintWindow(want.hwnd);
    }
  }
  for (const Want& want : wants) {
    WaylandWindow* w = FindWaylandWindow(want.hwnd);
    WaylandWindow* parent = FindWaylandWindow(want.parent);
    // If the parent has no surface at this point, the window stays without a role and the next
    // call tries again.
    if (w && parent && parent->surface && want.role == WaylandWindow::Role::Subsurface &&
        w->role == WaylandWindow::Role::None) {
      BuildSubsurface(*w, *parent, *c);
      PaintWindow(want.hwnd);
      wl_surface_commit(parent->surface);  // the subsurface's place takes effect with its parent
    }
  }
  c->Flush();
  realizing = false;
}

WaylandWindow::~WaylandWindow() {
  // Has to run while self is still set: subsurfaces of this window are found through their parent
  // handle and go down with it.
  Teardown(*this);
  auto& windows = Windows();
  windows.erase(std::remove(windows.begin(), windows.end(), self), windows.end());
  table().Erase(backing);
}

// --- the interface ---

HBITMAP WaylandWindowBackingBitmap(HWND window) {
  const WaylandWindow* w = FindWaylandWindow(window);
  return w ? w->backing : 0;
}

void WaylandPresentWindow(HWND window) {
  if (WaylandWindow* w = FindWaylandWindow(window)) Present(*w);
}

HWND WaylandCreateWindowExA(std::int32_t exStyle, std::string_view title, std::int32_t style, std::int32_t x,
                            std::int32_t y, std::int32_t width, std::int32_t height, HWND owner,
                            WindowListener* listener) {
  // Only the record and its backing are made here. The surface comes from RealizeWindows once the
  // window is visible.
  if (!SharedWayland() || !Alive()) return 0;
  auto w = std::make_unique<WaylandWindow>();
  w->style = style;
  w->exStyle = exStyle;
  w->listener = listener;
  w->title = std::string(title);
  w->width = std::max(width, 0);
  w->height = std::max(height, 0);
  // Toplevels are placed by the compositor; the numbers only give subsurfaces their offsets.
  w->x = x == kDefaultPosition ? 0 : x;
  w->y = y == kDefaultPosition ? 0 : y;
  w->backing = NewBacking(w->width, w->height);
  // The table takes ownership, and the handle exists only after the insertion, so self and owner
  // are filled in through this pointer.
  WaylandWindow* raw = w.get();
  const HWND hwnd = table().Insert(HandleKind::Window, std::move(w));
  raw->self = hwnd;
  // An unknown owner is stored as none instead of as a dangling handle.
  raw->owner = FindWaylandWindow(owner) ? owner : 0;
  Windows().push_back(hwnd);
  return hwnd;
}

bool WaylandDestroyWindow(HWND window) {
  if (!FindWaylandWindow(window)) return false;
  // Owned windows outlive their owner; they only lose the link.
  for (const HWND other : Windows()) {
    // Done before the erase, so no window is left with a handle that no longer names its owner.
    if (WaylandWindow* w = FindWaylandWindow(other); w && w->owner == window) w->owner = 0;
  }
  return table().Erase(window);
}

bool WaylandIsWindow(HWND window) { return FindWaylandWindow(window) != nullptr; }

bool WaylandIsWindowVisible(HWND window) {
  const WaylandWindow* w = FindWaylandWindow(window);
  return w && w->visible;
}

std::int32_t WaylandGetWindowLongA(HWND window, int index) {
  const WaylandWindow* w = FindWaylandWindow(window);
  return w ? ReadWindowWord(*w, index) : 0;
}

std::int32_t WaylandSetWindowLongA(HWND window, int index, std::int32_t value) {
  WaylandWindow* w = FindWaylandWindow(window);
  if (!w) return 0;
  // The write itself happens here; the switch only carries out what the changed word means for the
  // surface.
  const WordWrite write = WriteWindowWord(*w, index, value);
  switch (write.change) {
    case WordChange::Border:
      ApplyDecorationMode(*w);
      if (WaylandConnection* c = SharedWayland()) c->Flush();
      break;
    // Without the layered style the backing shows again, so the listener has to draw it. Switching
    // the style on only needs the picture composed anew.
    case WordChange::LayeredOff: PaintWindow(window); break;
    case WordChange::LayeredOn: Present(*w); break;
    case WordChange::Owner: {
      // Going through the unsigned type prevents sign extension: 0x80000000 stays that handle
      // value when HWND is wider than 32 bits.
      const HWND owner = static_cast<HWND>(static_cast<std::uint32_t>(value));
      // A window cannot own itself, and an unknown handle clears the owner.
      w->owner = FindWaylandWindow(owner) && owner != window ? owner : 0;
      break;  // the roles follow when messages are next pumped
    }
    case WordChange::Unchanged: break;
  }
  return write.previous;
}

namespace {

// Changes the size and its dependent storage but presents nothing: the callers have to paint or
// present afterwards.
void ResizeTo(WaylandWindow& w, std::int32_t width, std::int32_t height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == w.width && height == w.height) return;
  w.width = width;
  w.height = height;
  // The old backing goes only once a new one exists. If none can be had, the window keeps the old
  // bitmap and ComposeContent copies the part that overlaps.
  if (const HBITMAP fresh = NewBacking(width, height)) {
    table().Erase(w.backing);
    w.backing = fresh;
  }
  // Keeps the pixel array as large as the window, which ComposeContent requires; the contents
  // become transparent until new pixels arrive.
  if (w.hasLayeredContent && w.layeredPixels.size() != static_cast<std::size_t>(width) * height * 4) {
    w.layeredPixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
  }
  ApplyToplevelSize(w);
}

// A move of a parent changes the offsets of its subsurfaces, a move of a subsurface its own.
void MoveTo(WaylandWindow& w, std::int32_t x, std::int32_t y) {
  if (x == w.x && y == w.y) return;
  w.x = x;
  w.y = y;
  // Does nothing for a toplevel; its x and y are just the origin from which the loop below works
  // out the offsets of its subsurfaces.
  PlaceSubsurface(w);
  for (const HWND other : Windows()) {
    WaylandWindow* child = FindWaylandWindow(other);
    if (child && child->parent == w.self) PlaceSubsurface(*child);
  }
  // Subsurface positions take effect with the parent's next commit.
  WaylandWindow* parent = FindWaylandWindow(w.parent);
  if (parent && parent->surface) wl_surface_commit(parent->surface);
  // A toplevel is the parent of the subsurfaces just placed, so its own commit is what applies
  // their positions.
  if (w.surface && w.role == WaylandWindow::Role::Toplevel && w.configured) wl_surface_commit(w.surface);
  RefreshSubsurfaceHoles(w.role == WaylandWindow::Role::Toplevel ? &w : parent);
}

}  // namespace

bool WaylandUpdateLayeredWindow(HWND window, HDC /*destinationDC*/, const POINT* position, const SIZE* size,
                                HDC sourceDC, const POINT* sourcePoint, COLORREF /*colorKey*/,
                                const BLENDFUNCTION* blend, std::uint32_t flags) {
  WaylandWindow* w = FindWaylandWindow(window);
  if (!w || !(w->exStyle & WS_EX_LAYERED)) return false;
  // With neither a source nor a size the picture is kept, and the call can change the position or
  // the constant alpha alone.
  if (sourceDC != 0 || size != nullptr) {
    auto content = ReadLayeredContent(sourceDC, size, sourcePoint, w->width, w->height);
    // Returns before anything has been changed, so the old picture stays.
    if (!content) return false;
    ResizeTo(*w, content->width, content->height);
    w->layeredPixels = std::move(content->pixels);
    w->hasLayeredContent = true;
    w->colorKeyed = false;
  }
  if (position) MoveTo(*w, position->x, position->y);
  // Without the flag the earlier constant alpha remains in force.
  if ((flags & ULW_ALPHA) && blend) w->constantAlpha = blend->SourceConstantAlpha;
  Present(*w);
  return true;
}

bool WaylandSetLayeredWindowAttributes(HWND window, COLORREF colorKey, std::uint8_t alpha, std::uint32_t flags) {
  WaylandWindow* w = FindWaylandWindow(window);
  if (!w || !(w->exStyle & WS_EX_LAYERED)) return false;
  // Given pixels and window attributes exclude each other. Clearing this also makes PaintWindow
  // ask the listener to draw the backing, which is then shown with key and alpha.
  w->hasLayeredContent = false;
  w->layeredPixels.clear();
  w->colorKeyed = (flags & LWA_COLORKEY) != 0;
  w->colorKey = colorKey & 0xFFFFFF;
  w->constantAlpha = (flags & LWA_ALPHA) ? alpha : 255;
  PaintWindow(window);
  return true;
}

bool WaylandSetWindowPos(HWND window, HWND /*insertAfter*/, std::int32_t x, std::int32_t y, std::int32_t cx,
                         std::int32_t cy, std::uint32_t flags) {
  WaylandWindow* w = FindWaylandWindow(window);
  if (!w) return false;
  // Compared before ResizeTo overwrites the old size. Only a real change costs a repaint; the new
  // backing is blank.
  const bool resized = !(flags & SWP_NOSIZE) && (cx != w->width || cy != w->height);
  if (!(flags & SWP_NOSIZE)) ResizeTo(*w, cx, cy);
  if (!(flags & SWP_NOMOVE)) MoveTo(*w, x, y);
  if (resized) PaintWindow(window);
  if (WaylandConnection* c = SharedWayland()) c->Flush();
  return true;
}

bool WaylandShowWindow(HWND window, int command) {
  WaylandWindow* w = FindWaylandWindow(window);
  if (!w) return false;
  const bool wasVisible = w->visible;
  w->visible = command != SW_HIDE;
  if (!w->visible) Teardown(*w);  // showing waits for the pump, when the owners are known
  return wasVisible;
}

bool WaylandGetWindowRect(HWND window, RECT& rect) {
  const WaylandWindow* w = FindWaylandWindow(window);
  if (!w) return false;
  // These are the numbers last set by the program, not the place the compositor chose. Right and
  // bottom are exclusive: x 10 and width 300 give right 310.
  rect = {w->x, w->y, w->x + w->width, w->y + w->height};
  return true;
}

// Wayland lets the compositor alone move the focus; a shown window is as focused as we can ask.
bool WaylandSetFocus(HWND window) {
  const WaylandWindow* w = FindWaylandWindow(window);
  return w && w->visible;
}

bool WaylandUpdateWindow(HWND window) {
  if (!FindWaylandWindow(window)) return false;
  PaintWindow(window);
  return true;
}

int WaylandSetWindowRgn(HWND window, HRGN region, bool /*redraw*/) {
  WaylandWindow* w = FindWaylandWindow(window);
  std::vector<RECT> rects;
  // On failure the old region stays in force and the caller still owns the handle; on success the
  // handle is consumed below. Region 0 removes the clipping.
  if (!w || (region != 0 && !RegionRectangles(region, rects))) return 0;
  w->windowRegion = std::move(rects);
  w->hasWindowRegion = region != 0;
  Present(*w);
  if (region != 0) DeleteObject(region);  // the window keeps its own copy
  return 1;
}

bool WaylandReleaseCapture() { return Alive(); }

// The caption drag: the compositor moves the toplevel from the press that armed it. It takes the
// pointer for the move (our surface sees it leave) and gives it back when the button is released
// (it enters again); a compositor that refuses the move takes nothing and the button comes up.
std::intptr_t WaylandSendMessageA(HWND window, std::uint32_t message, std::uintptr_t wParam,
                                  std::intptr_t /*lParam*/) {
  if (message != WM_NCLBUTTONDOWN || wParam != HTCAPTION) return 0;
  // A window shown just before the drag has no toplevel until this has run.
  RealizeWindows();
  WaylandConnection* c = SharedWayland();
  WaylandWindow* w = FindWaylandWindow(window);
  if (!c || !c->Alive() || !w) return 0;
  // A subsurface cannot be moved by the compositor on its own, so the drag moves its host.
  if (w->role == WaylandWindow::Role::Subsurface) w = FindWaylandWindow(w->parent);
  WaylandSeat* seat = c->lastPressSeat;
  // The move request must name the serial of a press whose button is still down; without one there
  // is nothing to ask for.
  if (!w || !w->toplevel || !seat || !seat->pressValid || !(seat->buttons & kLeftButton)) return 0;
  xdg_toplevel_move(w->toplevel, seat->seat, seat->pressSerial);
  c->Flush();
  using Clock = std::chrono::steady_clock;
  const auto refusedAfter = Clock::now() + std::chrono::milliseconds(500);
  // Counters are compared instead of the current surface, so a leave followed by an enter within
  // one Pump is not lost from the count.
  const std::uint32_t leavesBefore = seat->leaveCount;
  std::uint32_t entersAfterLeave = 0;
  bool taken = false;
  c->moving = true;
  // The call blocks like a modal loop while events keep being dispatched. It ends when the
  // connection or the window goes, or when another seat becomes the one pressed last.
  while (c->Alive() && FindWaylandWindow(window) && c->lastPressSeat == seat) {
    c->Pump(20);
    // Two stages: first wait for the leave that shows the move was taken, then for the enter that
    // ends it. With both counts at 4, the leave makes leaveCount 5 and enterCount 4 is noted; the
    // enter making it 5 ends the loop.
    if (!taken) {
      if (seat->leaveCount != leavesBefore) {
        taken = true;
        entersAfterLeave = seat->enterCount;
      } else if (!(seat->buttons & kLeftButton) || Clock::now() > refusedAfter) {
        // Not taken: the button came up or half a second passed without a leave.
        break;
      }
    } else if (seat->enterCount != entersAfterLeave) {
      break;
    }
  }
  c->moving = false;
  // The press is spent, so another drag needs a new one. The seat is written to only while it is
  // still the connection's last pressed seat.
  if (c->lastPressSeat == seat) seat->pressValid = false;
  return 0;
}

}  // namespace velumor::platform
