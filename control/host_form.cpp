/*
 * Draws a simple host form on a pixel surface, routes its mouse, close and drop events to
 * callbacks, and provides container services for the skin control. Changes to colour, picture or
 * controls refresh the window, and painting redraws the whole surface from the stored state. The
 * container part records changed property names until they are taken, loads pictures from files
 * and finds the library's folder.
 */
#include <velumor/control/host_form.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include <velumor/platform/files.h>
#include "platform/gdi/internal/gdi_objects.h"
#include <velumor/platform/screen.h>

namespace velumor {

using namespace platform;

namespace {

constexpr int kFixedFontWidth = 6;  // the display's "fixed" font
constexpr int kFixedFontHeight = 13;

// Right and bottom are exclusive. Clipping to the surface first keeps the row writes in bounds,
// and an empty or inverted rectangle draws nothing.
void FillRect(const Surface& s, RECT r, COLORREF color) {
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, s.width);
  r.bottom = std::min(r.bottom, s.height);
  for (std::int32_t y = r.top; y < r.bottom; ++y) {
    // In a bottom-up surface the top line is stored last: with height 100, y 0 is row 99.
    std::uint8_t* row = s.bits + static_cast<std::ptrdiff_t>(s.bottomUp ? s.height - 1 - y : y) * s.stride;
    for (std::int32_t x = r.left; x < r.right; ++x) {
      // COLORREF holds red in its low byte while the pixel is stored blue first, so 0x0000FF
      // becomes the bytes 0, 0, 255, 255.
      row[x * 4 + 0] = (color >> 16) & 0xFF;
      row[x * 4 + 1] = (color >> 8) & 0xFF;
      row[x * 4 + 2] = color & 0xFF;
      row[x * 4 + 3] = 0xFF;
    }
  }
}

// At 15 twips per pixel, 2540 units give 1440 twips and so 96 pixels.
std::int32_t HimetricToPixels(std::int32_t himetric, std::int32_t twipsPerPixel) {
  // 2540 HIMETRIC units and 1440 twips make an inch.
  return static_cast<std::int32_t>(std::nearbyint(himetric * 1440.0 / 2540.0 / twipsPerPixel));
}

bool Inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

}  // namespace

HostForm::HostForm(const std::string& title, std::int32_t width, std::int32_t height, COLORREF backColor)
    : backColor_(backColor) {
  hwnd_ = CreateWindowExA(0, title, WS_BORDER, kDefaultPosition, kDefaultPosition, width, height, 0, this);
  RegisterDragDrop(hwnd_, this);
}

HostForm::~HostForm() {
  if (hwnd_) DestroyWindow(hwnd_);
}

void HostForm::BackColor(COLORREF color) {
  backColor_ = color;
  Refresh();
}

void HostForm::Picture(FormPicture picture) {
  picture_ = std::move(picture);
  Refresh();
}

void HostForm::AddLabel(RECT bounds, std::string text, COLORREF foreColor) {
  controls_.push_back({FormControl::Kind::Label, bounds, std::move(text), foreColor, 0, nullptr});
  Refresh();
}

void HostForm::AddButton(RECT bounds, std::string text, COLORREF foreColor, COLORREF backColor,
                         std::function<void()> onClick) {
  controls_.push_back({FormControl::Kind::Button, bounds, std::move(text), foreColor, backColor, std::move(onClick)});
  Refresh();
}

void HostForm::Show() { ShowWindow(hwnd_, SW_SHOW); }
void HostForm::Hide() { ShowWindow(hwnd_, SW_HIDE); }
void HostForm::Refresh() { UpdateWindow(hwnd_); }

void HostForm::OnPaint(HDC dc) {
  const auto surface = SurfaceOf(dc);
  if (!surface) return;
  FillRect(*surface, {0, 0, surface->width, surface->height}, backColor_);
  if (picture_) {
    // At its own size from the top-left, upright: the source runs up from the bottom edge.
    const std::int32_t cx = HimetricToPixels(picture_->Width(), TwipsPerPixelX());
    const std::int32_t cy = HimetricToPixels(picture_->Height(), TwipsPerPixelY());
    picture_->Render(dc, 0, 0, cx, cy, 0, picture_->Height(), picture_->Width(), -picture_->Height());
  }
  for (const FormControl& control : controls_) {
    const RECT& r = control.bounds;
    const int textWidth = static_cast<int>(control.text.size()) * kFixedFontWidth;
    if (control.kind == FormControl::Kind::Button) {
      // The one-pixel border is what the smaller second fill leaves of the first.
      FillRect(*surface, r, control.foreColor);
      FillRect(*surface, {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, control.backColor);
      // Centred by the font's fixed cell: two characters are 12 wide, so in a button 80 wide they
      // start 34 in.
      DrawTextLine(dc, r.left + (r.right - r.left - textWidth) / 2, r.top + (r.bottom - r.top - kFixedFontHeight) / 2,
                   control.text, control.foreColor);
    } else {
      DrawTextLine(dc, r.left, r.top, control.text, control.foreColor);
    }
  }
}

void HostForm::OnMouseDown(int button, int, int x, int y) {
  if (button != kLeftButton) return;
  for (const FormControl& control : controls_) {
    if (control.kind == FormControl::Kind::Button && control.onClick && Inside(control.bounds, x, y)) {
      // The copy keeps the callable alive while it runs, and the return straight after it avoids
      // touching controls_ again.
      const auto onClick = control.onClick;  // the handler may destroy this form
      onClick();
      return;
    }
  }
}

void HostForm::OnClose() {
  // Without a handler a close request does nothing; the form does not destroy itself here.
  if (onCloseRequest) {
    const auto handler = onCloseRequest;
    handler();
  }
}

void HostForm::AcceptDropsOn(HWND window) { RegisterDragDrop(window, this); }

void HostForm::OnDrop(DataObject& Data, int x, int y) {
  if (onDrop) {
    const auto handler = onDrop;  // the handler may destroy this form
    handler(Data, x, y);
  }
}

void FormContainer::PropertyChanged(std::string_view name) { changed_.emplace_back(name); }

// Hands over the names in the order reported, repeats included, and leaves the list empty for the
// next round.
std::vector<std::string> FormContainer::TakeChangedProperties() { return std::exchange(changed_, {}); }

std::string FormContainer::LibraryFolder() const { return LibraryFolderPath(); }

FormPicture FormContainer::LoadPictureFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  // Reads the whole file before decoding, so the caller can delete it once this returns, as the
  // skin preview does.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return OleLoadPicture(bytes);
}

bool FormContainer::DeleteFile(const std::string& path) { return DeleteFileA(path); }

std::string LibraryFolderPath() {
  Dl_info info{};
  // Looks up the module that holds this very function; canonical then resolves links, so the
  // folder is that of the real file. If either step fails the result is ".".
  if (dladdr(reinterpret_cast<void*>(&LibraryFolderPath), &info) == 0 || info.dli_fname == nullptr) return ".";
  std::error_code error;
  const auto file = std::filesystem::canonical(info.dli_fname, error);
  return error ? std::string(".") : file.parent_path().string();
}

}  // namespace velumor
