#pragma once
// How the skin reads, composes and previews its images: the one home of the control's calls into
// the image engine.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>


namespace velumor {

class c32bppDIB;

// Loads an image file into image as the skin does (icon size 0 x 0, no source copy, 32-bit
// icons); false when nothing could be loaded.
bool LoadSkinImage(c32bppDIB& image, const std::string& path);

// The composition of the skin window and the preview: the outer image (with its own DC) with the
// inner one drawn onto it at (innerX, innerY), opacityInner read as the renderer's percentage.
void ComposeSkinImage(c32bppDIB& outer, const std::string& outerPath, const std::string& innerPath, float innerX,
                      float innerY, float opacityInner);

// The preview picture as JPEG bytes at quality 90; false when it cannot be made.
bool EncodePreviewJpeg(c32bppDIB& image, std::vector<std::uint8_t>& bytes);

// A float rounded half to even and held inside the 32-bit range (NaN gives 0).
std::int32_t RoundToLong(double value);

namespace testing {

// Replaces how skin images are loaded while the guard lives (tests and the demo serve their own).
using SkinImageLoader = std::function<bool(c32bppDIB& image, const std::string& path)>;
class ScopedSkinImageLoader {
 public:
  explicit ScopedSkinImageLoader(SkinImageLoader loader);
  ~ScopedSkinImageLoader();
  ScopedSkinImageLoader(const ScopedSkinImageLoader&) = delete;
  ScopedSkinImageLoader& operator=(const ScopedSkinImageLoader&) = delete;

 private:
  SkinImageLoader previous_;
};

}  // namespace testing
}  // namespace velumor
