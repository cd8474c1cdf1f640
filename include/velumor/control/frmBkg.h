#pragma once
// The skin window: a borderless layered window showing the composed skin under the host form,
// which it owns, keeps in place and lets the user drag.
#include <cstdint>
#include <memory>
#include <string>

#include <velumor/image/c32bppDIB.h>
#include <velumor/platform/types.h>
#include <velumor/platform/windows.h>

namespace velumor {

class Skin;

// Sets the owner slot of window to newOwner; returns the previous owner.
std::int32_t SetOwnerWindow(std::int32_t window, std::int32_t newOwner);

class frmBkg final : public platform::WindowListener {
 public:
  frmBkg() = default;
  ~frmBkg() override;
  frmBkg(const frmBkg&) = delete;
  frmBkg& operator=(const frmBkg&) = delete;

  Skin* SkinControl() const { return skinControl_; }
  // Also takes the control's ParentHwnd as ContainerHwnd.
  void SkinControl(Skin* SkinControl);
  std::int32_t ContainerHwnd() const { return containerHwnd_; }

  const std::string& ImageOuterPath() const { return imageOuterPath_; }
  void ImageOuterPath(std::string pImage) { imageOuterPath_ = std::move(pImage); }
  const std::string& ImageInnerPath() const { return imageInnerPath_; }
  void ImageInnerPath(std::string pImage) { imageInnerPath_ = std::move(pImage); }
  float InnerXPos() const { return innerXPos_; }
  void InnerXPos(float pPos) { innerXPos_ = pPos; }
  float InnerYPos() const { return innerYPos_; }
  void InnerYPos(float pPos) { innerYPos_ = pPos; }
  std::uint8_t OpacityInner() const;
  void OpacityInner(std::uint8_t pOpacity) { opacityInner_ = pOpacity; }

  // Creates the window and composes and shows the skin.
  void Load();
  // Composes and shows again with the current properties.
  void PaintSkin();
  // Hides both windows, restores their extended styles and destroys this window.
  void Unload();
  bool Loaded() const { return hWnd_ != 0; }
  platform::HWND hWnd() const { return hWnd_; }
  void SetFocus();
  const c32bppDIB* OuterImage() const { return outerImage_.get(); }
  std::int16_t DragArmed() const { return dragArmed_; }

  // Window events; the platform gives pixels, the form works in twips.
  void OnMouseDown(int button, int shift, int x, int y) override;
  void OnMouseMove(int button, int shift, int x, int y) override;
  void MouseDown(int button, int shift, float x, float y);
  void MouseMove(int button, int shift, float x, float y);

 private:
  void Compose();
  void QueryUnload();

  std::string imageOuterPath_;
  std::string imageInnerPath_;
  float innerXPos_ = 0;
  float innerYPos_ = 0;
  float opacityInner_ = 0;
  std::int16_t dragArmed_ = 0;
  std::int32_t dragStartX_ = 0;
  std::int32_t dragStartY_ = 0;
  std::unique_ptr<c32bppDIB> outerImage_;
  std::int32_t savedHostExStyle_ = 0;
  std::int32_t savedSkinExStyle_ = 0;
  bool stylesSaved_ = false;
  std::int32_t containerHwnd_ = 0;
  Skin* skinControl_ = nullptr;
  platform::HWND hWnd_ = 0;
  // Lets a call that runs the move loop notice that the form went away meanwhile.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velumor
