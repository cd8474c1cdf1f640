#pragma once
// Images and a recording container for the Skin control's tests.
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <velumor/control/container.h>
#include "control/internal/skin_images.h"
#include <velumor/image/c32bppDIB.h>

namespace velumor::testing {

using Bgra = std::array<std::uint8_t, 4>;
using PixelFn = std::function<Bgra(int x, int y)>;

// Premultiplied pixels: colour (r, g, b) at alpha a.
inline Bgra Premultiplied(int r, int g, int b, int a) {
  return {static_cast<std::uint8_t>(b * a / 255), static_cast<std::uint8_t>(g * a / 255),
          static_cast<std::uint8_t>(r * a / 255), static_cast<std::uint8_t>(a)};
}

inline bool FillImage(c32bppDIB& image, int width, int height, const PixelFn& pixel) {
  if (!image.InitializeDIB(width, height)) return false;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Bgra p = pixel(x, y);
      std::memcpy(image.BitsPointer() + (static_cast<std::ptrdiff_t>(height - 1 - y) * width + x) * 4, p.data(), 4);
    }
  }
  return true;
}

inline Bgra PixelOf(const c32bppDIB& image, int x, int y) {
  Bgra p{};
  std::memcpy(p.data(), image.BitsPointer() + (static_cast<std::ptrdiff_t>(image.Height() - 1 - y) * image.Width() + x) * 4, 4);
  return p;
}

// Serves images by name and counts the loads; other names are read as files by the engine.
class ImageFiles {
 public:
  struct Entry {
    int width, height;
    PixelFn pixel;
  };
  ImageFiles()
      : guard_([this](c32bppDIB& image, const std::string& path) {
          ++loads;
          const auto found = entries_.find(path);
          if (found == entries_.end()) return image.LoadPicture_File(path, 0, 0, false, 32);
          return FillImage(image, found->second.width, found->second.height, found->second.pixel);
        }) {}
  void Add(const std::string& name, int width, int height, PixelFn pixel) { entries_[name] = {width, height, std::move(pixel)}; }
  int loads = 0;

 private:
  std::map<std::string, Entry> entries_;
  ScopedSkinImageLoader guard_;
};

// The outer test skin: 120 x 80, a dark-red opaque body inside an 8-pixel rim of alpha 100, with
// fully transparent 6 x 6 corners.
inline Bgra OuterSkin(int x, int y) {
  const bool corner = (x < 6 || x >= 114) && (y < 6 || y >= 74);
  if (corner) return {0, 0, 0, 0};
  const bool rim = x < 8 || x >= 112 || y < 8 || y >= 72;
  return rim ? Premultiplied(250, 250, 250, 100) : Premultiplied(150, 20, 30, 255);
}
inline Bgra OtherSkin(int, int) { return Premultiplied(20, 160, 40, 255); }
inline Bgra Emblem(int, int) { return Premultiplied(240, 220, 0, 255); }

// Records what the control asks of its container.
class RecordingContainer final : public SkinContainer {
 public:
  bool userMode = false;
  platform::COLORREF backColor = 0x00FF00FF;
  platform::HWND parent = 0;
  std::string folder = ".";
  PropertyBag bag;
  FormPicture picture;
  int pictureAssignments = 0;
  std::vector<std::string> changed;
  std::vector<std::string> loaded;
  std::vector<std::vector<std::uint8_t>> loadedBytes;  // the file as it was when loaded
  std::vector<unsigned> loadedModes;                    // and its permission bits
  std::vector<std::string> deleted;

  PropertyBag& Properties() override { return bag; }
  bool AmbientUserMode() const override { return userMode; }
  platform::COLORREF AmbientBackColor() const override { return backColor; }
  platform::HWND ParentHwnd() const override { return parent; }
  void ParentPicture(FormPicture p) override {
    picture = std::move(p);
    ++pictureAssignments;
  }
  void PropertyChanged(std::string_view name) override { changed.emplace_back(name); }
  std::string LibraryFolder() const override { return folder; }
  // Decodes the file as the platform picture loader does.
  FormPicture LoadPictureFile(const std::string& path) override;
  bool DeleteFile(const std::string& path) override;
};

}  // namespace velumor::testing
