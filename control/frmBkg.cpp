/*
 * Runs the layered window that shows the composed skin and keeps the host form lined up with it.
 * Load creates the window and composes; PaintSkin composes again on the same window. Composition
 * uploads the image, makes the host's key colour see-through and lays the host over the skin at
 * the same position and size. Dragging the skin moves the host, and the skin then follows. Unload
 * puts back the saved extended styles and destroys the window, after which Load can create a new
 * one.
 */
#include <velumor/control/frmBkg.h>

#include <algorithm>
#include <cmath>

#include <velumor/control/Skin.h>
#include "control/internal/skin_images.h"
#include <velumor/platform/screen.h>

namespace velumor {

using namespace platform;

namespace {

constexpr std::uint32_t kFirstBlend = 0x01B40000;  // source-over, constant alpha 180, per-pixel alpha
// ANDing with this clears bit 0x00800000, WS_BORDER, and keeps the other style bits.
constexpr std::int32_t kNoBorderMask = static_cast<std::int32_t>(0xFF7FFFFFu);

HWND AsHwnd(std::int32_t value) { return static_cast<HWND>(static_cast<std::uint32_t>(value)); }

}  // namespace

std::int32_t SetOwnerWindow(std::int32_t window, std::int32_t newOwner) {
  return SetWindowLongA(AsHwnd(window), GWL_HWNDPARENT, newOwner);
}

frmBkg::~frmBkg() { Unload(); }

void frmBkg::SkinControl(Skin* SkinControl) {
  skinControl_ = SkinControl;
  containerHwnd_ = SkinControl ? SkinControl->ParentHwnd() : 0;
}

std::uint8_t frmBkg::OpacityInner() const {
  return static_cast<std::uint8_t>(std::clamp(RoundToLong(opacityInner_), 0, 255));
}

void frmBkg::Load() {
  if (hWnd_ != 0) return;
  hWnd_ = CreateWindowExA(WS_EX_TOOLWINDOW, "Skin", WS_POPUP, kDefaultPosition, kDefaultPosition, 1, 1, 0, this);
  Compose();
}

void frmBkg::PaintSkin() {
  if (hWnd_ != 0) Compose();
}

void frmBkg::Compose() {
  const HWND host = AsHwnd(containerHwnd_);
  // A new image and DC each time; the previous ones go with the old object.
  auto outer = std::make_unique<c32bppDIB>();
  ComposeSkinImage(*outer, imageOuterPath_, imageInnerPath_, innerXPos_, innerYPos_, opacityInner_);
  outerImage_ = std::move(outer);
  const std::int32_t w = outerImage_->Width();
  const std::int32_t h = outerImage_->Height();

  // The styles from before the first composition: a repaint must not make the layered bit the
  // style that unloading gives back, or the host would stay see-through after the skin is gone.
  if (!stylesSaved_) {
    savedHostExStyle_ = GetWindowLongA(host, GWL_EXSTYLE);
    savedSkinExStyle_ = GetWindowLongA(hWnd_, GWL_EXSTYLE);
    stylesSaved_ = true;
  }
  // UpdateLayeredWindow needs the layered bit to be set first.
  SetWindowLongA(hWnd_, GWL_EXSTYLE, GetWindowLongA(hWnd_, GWL_EXSTYLE) | WS_EX_LAYERED);
  const SIZE size{w, h};
  const POINT source{0, 0};
  const BLENDFUNCTION blend = BlendFunctionFromWord(kFirstBlend);
  UpdateLayeredWindow(hWnd_, 0, nullptr, &size, outerImage_->LoadDIBinDC(true), &source, 0, &blend, ULW_ALPHA);

  SetWindowLongA(host, GWL_EXSTYLE, GetWindowLongA(host, GWL_EXSTYLE) | WS_EX_LAYERED);
  const COLORREF key = skinControl_ ? skinControl_->TransparentColor() : 0;
  // Host pixels in the key colour turn transparent, which lets the skin show through; the alpha
  // argument of 0 has no effect with LWA_COLORKEY alone.
  SetLayeredWindowAttributes(host, key, 0, LWA_COLORKEY);
  SetWindowLongA(host, GWL_STYLE, GetWindowLongA(host, GWL_STYLE) & kNoBorderMask);

  RECT skin{};
  GetWindowRect(hWnd_, skin);
  // Pixels go to twips and back, giving the same pixel: at 15 twips, left 100 becomes 1500 and
  // then 100 again.
  const float leftTwips = static_cast<float>(skin.left) * static_cast<float>(TwipsPerPixelX());
  const float topTwips = static_cast<float>(skin.top) * static_cast<float>(TwipsPerPixelY());
  const std::int32_t x = RoundToLong(leftTwips / static_cast<float>(TwipsPerPixelX()));
  const std::int32_t y = RoundToLong(topTwips / static_cast<float>(TwipsPerPixelY()));
  SetWindowPos(host, 0, x, y, w, h, SWP_NOZORDER);

  ShowWindow(hWnd_, SW_SHOW);
  // An owned window stays above its owner, so this keeps the form's controls in front of the skin.
  SetOwnerWindow(containerHwnd_, static_cast<std::int32_t>(hWnd_));
  ShowWindowAsync(host, SW_SHOW);
}

void frmBkg::OnMouseDown(int button, int shift, int x, int y) {
  MouseDown(button, shift, static_cast<float>(x) * static_cast<float>(TwipsPerPixelX()),
            static_cast<float>(y) * static_cast<float>(TwipsPerPixelY()));
}

void frmBkg::OnMouseMove(int button, int shift, int x, int y) {
  MouseMove(button, shift, static_cast<float>(x) * static_cast<float>(TwipsPerPixelX()),
            static_cast<float>(y) * static_cast<float>(TwipsPerPixelY()));
}

void frmBkg::MouseDown(int button, int /*shift*/, float x, float y) {
  if (button != kLeftButton) return;
  dragArmed_ = 1;
  dragStartX_ = RoundToLong(x);
  dragStartY_ = RoundToLong(y);
}

void frmBkg::MouseMove(int /*button*/, int /*shift*/, float x, float y) {
  if (dragArmed_ != 1) return;
  // The pointer must have left the press point in both directions.
  if (x == static_cast<float>(dragStartX_) || y == static_cast<float>(dragStartY_)) return;
  const HWND host = AsHwnd(containerHwnd_);
  // The capture is released so the host can run the title-bar move, and the send below returns
  // only when that move has ended. Other handlers may run meanwhile, hence the weak pointer taken
  // beforehand.
  ReleaseCapture();
  const std::weak_ptr<bool> alive = alive_;
  SendMessageA(host, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  if (alive.expired() || hWnd_ == 0) return;  // destroyed or unloaded while the move ran
  RECT rect{};
  GetWindowRect(host, rect);
  SetWindowPos(hWnd_, 0, rect.left, rect.top, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
  dragArmed_ = 0;
}

// Must run while the skin window still exists, since it changes that window too. The host's
// extended style goes back to what it was before the first composition.
void frmBkg::QueryUnload() {
  const HWND host = AsHwnd(containerHwnd_);
  ShowWindow(hWnd_, SW_HIDE);
  ShowWindowAsync(host, SW_HIDE);
  SetWindowLongA(hWnd_, GWL_EXSTYLE, savedSkinExStyle_);
  SetWindowLongA(host, GWL_EXSTYLE, savedHostExStyle_);
}

void frmBkg::Unload() {
  if (hWnd_ == 0) return;
  QueryUnload();
  DestroyWindow(hWnd_);
  hWnd_ = 0;
  // Makes the composition of the next Load save the styles afresh.
  stylesSaved_ = false;
  outerImage_.reset();
}

void frmBkg::SetFocus() {
  if (hWnd_ != 0) platform::SetFocus(hWnd_);
}

}  // namespace velumor
