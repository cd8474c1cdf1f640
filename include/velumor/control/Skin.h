#pragma once
// The Skin control: composes an outer and an inner image into a shaped, translucent skin window
// under its host form at run time, and previews the composition on the form at design time.
#include <cstdint>
#include <memory>
#include <string>

#include <velumor/control/container.h>
#include <velumor/control/frmBkg.h>
#include <velumor/platform/types.h>

namespace velumor {

class Skin {
 public:
  // The persisted keys, in the order they are read and written, and their defaults.
  static constexpr const char* kKeyImageInnerPath = "ImageInnerPath";
  static constexpr const char* kKeyImageOuterPath = "ImageOuterPath";
  static constexpr const char* kKeyInnerXPos = "InnerXPos";
  static constexpr const char* kKeyInnerYPos = "InnerYPos";
  static constexpr const char* kKeyOpacityTotal = "OpacityTotal";
  static constexpr const char* kKeyOpacityInner = "OpacityInner";
  static constexpr float kDefaultOpacityTotal = 255;
  static constexpr float kDefaultOpacityInner = 100;
  // The control's fixed size: its glyph picture box, in twips.
  static constexpr std::int32_t kGlyphTwips = 510;

  explicit Skin(SkinContainer& container);
  // Termination unloads the skin.
  ~Skin();
  Skin(const Skin&) = delete;
  Skin& operator=(const Skin&) = delete;

  // Container notifications.
  void InitProperties();
  void ReadProperties(PropertyBag& PropBag);
  void WriteProperties(PropertyBag& PropBag) const;
  // The container sets a size; the control snaps back to its glyph's.
  void Resize(std::int32_t width, std::int32_t height);
  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }

  const std::string& ImageOuterPath() const { return imageOuterPath_; }
  void ImageOuterPath(const std::string& pImage);
  const std::string& ImageInnerPath() const { return imageInnerPath_; }
  void ImageInnerPath(const std::string& pImage);
  float InnerXPos() const { return innerXPos_; }
  void InnerXPos(float pPos);
  float InnerYPos() const { return innerYPos_; }
  void InnerYPos(float pPos);
  std::uint8_t OpacityTotal() const;
  void OpacityTotal(std::uint8_t pOpacity);
  std::uint8_t OpacityInner() const;
  void OpacityInner(std::uint8_t pOpacity);
  platform::COLORREF TransparentColor() const { return transparentColor_; }
  std::int32_t ParentHwnd() const { return parentHwnd_; }

  void ActivateSkin(std::int32_t FormHwnd);
  void UpdateSkinChanges();
  void SetFocus();
  void UnloadSkin();

  bool SkinActive() const { return skinActive_; }
  frmBkg* SkinWindow() const { return skinWindow_.get(); }

 private:
  void ApplyTotalOpacity();
  void PreviewSkin();
  void WriteAndPreview(const char* key);

  SkinContainer& container_;
  std::unique_ptr<frmBkg> skinWindow_;
  float opacityTotal_ = kDefaultOpacityTotal;
  std::int32_t parentHwnd_ = 0;
  platform::COLORREF transparentColor_ = 0;
  std::string imageOuterPath_;
  std::string imageInnerPath_;
  float innerXPos_ = 0;
  float innerYPos_ = 0;
  float opacityInner_ = kDefaultOpacityInner;
  bool skinActive_ = false;
  std::int32_t width_ = kGlyphTwips;
  std::int32_t height_ = kGlyphTwips;
};

}  // namespace velumor
