// See-through windows blended with the desktop's background picture when no compositor runs.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x11/internal/x11_backdrop.h"

namespace velumor::platform {
namespace {

// Returns None unless the root property holds exactly one 32-bit item of type PIXMAP.
Pixmap DesktopPicture(const X11Features& f) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  Pixmap picture = None;
  if (XGetWindowProperty(f.display, f.root, f.atoms.rootPixmap, 0, 1, False, XA_PIXMAP, &type, &format, &count,
                         &remaining, &data) == Success &&
      data != nullptr && type == XA_PIXMAP && format == 32 && count == 1) {
    // Xlib delivers format 32 items as longs, even where a long has 64 bits, so the data is read
    // as one.
    picture = static_cast<Pixmap>(*reinterpret_cast<const unsigned long*>(data));
  }
  // Also needed when the checks above fail, since Xlib may have allocated data of another type.
  if (data) XFree(data);
  return picture;
}

}  // namespace

// Tells only that a picture is named; blending can still fail if it is gone or has another layout.
bool HasDesktopPicture(const X11Features& features) { return DesktopPicture(features) != None; }

bool BlendOntoDesktopPicture(const X11Window& w, std::vector<std::uint8_t>& pixels) {
  const Pixmap picture = DesktopPicture(*w.features);
  int left = 0, top = 0;
  ::Window child = 0;
  // Finds the root position of the window's corner, which is negative when it hangs off the left
  // or top edge.
  if (picture == None || !XTranslateCoordinates(w.display, w.xid, w.features->root, 0, 0, &left, &top, &child)) {
    return false;
  }
  XErrorTrap trap(w.display);  // the picture belongs to another client and may be gone
  ::Window root = 0;
  int px = 0, py = 0;
  unsigned pictureWidth = 0, pictureHeight = 0, border = 0, depth = 0;
  // The picture is drawn for the screen's own visual; its pixels are read in that visual's layout.
  const Visual* visual = DefaultVisual(w.display, w.features->screen);
  // Only pictures in the screen's depth with 8-bit channels at 0xRRGGBB pass, because the shifts
  // below take the pixels apart that way.
  if (!XGetGeometry(w.display, picture, &root, &px, &py, &pictureWidth, &pictureHeight, &border, &depth) ||
      pictureWidth == 0 || pictureHeight == 0 || static_cast<int>(depth) != DefaultDepth(w.display, w.features->screen) ||
      visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF) {
    return false;
  }
  XImage* image = XGetImage(w.display, picture, 0, 0, pictureWidth, pictureHeight, AllPlanes, ZPixmap);
  if (!image) return false;
  // The picture tiles the root from its corner.
  const auto wrap = [](int v, unsigned size) { return static_cast<int>(((v % static_cast<int>(size)) + size) % size); };
  for (std::int32_t y = 0; y < w.height; ++y) {
    // Wrapping keeps the result in range for negative positions too: -10 on a height of 1080 gives
    // row 1070.
    const int sy = wrap(top + y, pictureHeight);
    for (std::int32_t x = 0; x < w.width; ++x) {
      // Rows are packed without padding, so pixels must hold width x height x 4 bytes.
      std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * w.width + x) * 4;
      const unsigned long below = XGetPixel(image, wrap(left + x, pictureWidth), sy);
      // The colour is already multiplied by alpha, so only the backdrop is scaled. With alpha 128,
      // rest is 127: a colour byte of 64 over 200 gives 64 + (25400 + 127) / 255 = 164.
      const unsigned rest = 255u - p[3];
      const auto over = [rest](unsigned premultiplied, unsigned backdrop) {
        return static_cast<std::uint8_t>(premultiplied + (backdrop * rest + 127) / 255);
      };
      p[0] = over(p[0], below & 0xFF);
      p[1] = over(p[1], (below >> 8) & 0xFF);
      p[2] = over(p[2], (below >> 16) & 0xFF);
      p[3] = 0xFF;
    }
  }
  XDestroyImage(image);
  return !trap.Failed();
}

}  // namespace velumor::platform
