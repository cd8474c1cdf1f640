/*
 * Keeps the settings of a skin control and turns them into a live layered window or a design-time
 * preview. In run mode ReadProperties ends by activating the skin, which creates a frmBkg, hands
 * it the settings and loads it. In design mode the setters that affect the composition render it,
 * pass it through a temporary JPEG and give the result to the parent form as its picture. New
 * values reach an existing window through UpdateSkinChanges, except total opacity, which is
 * applied at once.
 */
#include <velumor/control/Skin.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "control/internal/skin_images.h"
#include <velumor/image/c32bppDIB.h>

namespace velumor {

using namespace platform;

namespace {


// Opacities are bytes; a bag from elsewhere may hold anything.
void ReadOpacity(const PropertyBag& bag, const char* key, float defaultValue, float& member) {
  // A value of another type or NaN leaves the member as it was; infinities pass and are clamped,
  // so 300 and +infinity both become 255.
  const auto value = bag.ReadProperty(key, defaultValue);
  if (const float* number = std::get_if<float>(&value); number && !std::isnan(*number)) {
    member = std::clamp(*number, 0.0f, 255.0f);
  }
}

void ReadFloat(const PropertyBag& bag, const char* key, float& member) {
  const auto value = bag.ReadProperty(key, 0.0f);
  if (const float* number = std::get_if<float>(&value); number && std::isfinite(*number)) member = *number;
}

void ReadString(const PropertyBag& bag, const char* key, std::string& member) {
  const auto value = bag.ReadProperty(key, std::string());
  if (const std::string* text = std::get_if<std::string>(&value)) member = *text;
}

std::uint8_t AsByte(float value) { return static_cast<std::uint8_t>(std::clamp(RoundToLong(value), 0, 255)); }

// Where previews go: the user's own runtime folder, else the temporary folder. Not the library's
// folder, which other users share and which is often read-only.
std::vector<std::string> PreviewFolders() {
  std::vector<std::string> folders;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') folders.emplace_back(runtime);
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (!error) folders.push_back(temp.string());
  return folders;
}

// The preview file is ours alone: a new file under a unique name, readable by its owner only
// (never an existing file, nor through a link), and removed whatever happens after.
class PreviewFile {
 public:
  explicit PreviewFile(const std::vector<std::uint8_t>& bytes) {
    for (const std::string& folder : PreviewFolders()) {
      std::string pattern = folder + "/velumor-preview-XXXXXX.jpg";
      const int fd = ::mkostemps(pattern.data(), 4, O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
      if (fd < 0) continue;
      path_ = std::move(pattern);
      created_ = true;
      std::size_t done = 0;
      // write may store fewer bytes than asked, so the loop carries on from done; an error or zero
      // ends it and the file counts as unwritten.
      while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      written_ = done == bytes.size();
      // Some write errors surface only at close, so a failed close also marks the file as
      // unwritten.
      if (::close(fd) != 0) written_ = false;
      return;
    }
  }
  ~PreviewFile() { Remove(nullptr); }
  PreviewFile(const PreviewFile&) = delete;
  PreviewFile& operator=(const PreviewFile&) = delete;

  bool written() const { return written_; }
  const std::string& path() const { return path_; }
  // The container deletes first, and the unlink picks up whatever is still there. lstat looks at
  // the entry itself without following a link. Clearing created_ makes the destructor's later call
  // do nothing.
  void Remove(SkinContainer* container) {
    if (!created_) return;
    if (container) container->DeleteFile(path_);
    struct stat info{};
    if (::lstat(path_.c_str(), &info) == 0) ::unlink(path_.c_str());
    created_ = false;
  }

 private:
  std::string path_;
  bool created_ = false;
  bool written_ = false;
};

}  // namespace

Skin::Skin(SkinContainer& container) : container_(container) {}

Skin::~Skin() { UnloadSkin(); }

void Skin::InitProperties() {
  imageOuterPath_.clear();
  imageInnerPath_.clear();
  innerXPos_ = innerYPos_ = 0;
  opacityTotal_ = kDefaultOpacityTotal;
  opacityInner_ = kDefaultOpacityInner;
  transparentColor_ = 0;
}

void Skin::ReadProperties(PropertyBag& PropBag) {
  container_.ParentPicture(nullptr);
  ReadString(PropBag, kKeyImageInnerPath, imageInnerPath_);
  ReadString(PropBag, kKeyImageOuterPath, imageOuterPath_);
  ReadFloat(PropBag, kKeyInnerXPos, innerXPos_);
  ReadFloat(PropBag, kKeyInnerYPos, innerYPos_);
  ReadOpacity(PropBag, kKeyOpacityTotal, kDefaultOpacityTotal, opacityTotal_);
  ReadOpacity(PropBag, kKeyOpacityInner, kDefaultOpacityInner, opacityInner_);
  // Design mode stops here, with no window created. In run mode the back colour must be stored
  // before activation, because frmBkg asks this control for its transparent colour while
  // composing.
  if (!container_.AmbientUserMode()) return;
  transparentColor_ = container_.AmbientBackColor();
  skinActive_ = false;
  ActivateSkin(static_cast<std::int32_t>(container_.ParentHwnd()));
}

void Skin::WriteProperties(PropertyBag& PropBag) const {
  PropBag.WriteProperty(kKeyImageInnerPath, imageInnerPath_, std::string());
  PropBag.WriteProperty(kKeyImageOuterPath, imageOuterPath_, std::string());
  PropBag.WriteProperty(kKeyInnerXPos, innerXPos_, 0.0f);
  PropBag.WriteProperty(kKeyInnerYPos, innerYPos_, 0.0f);
  PropBag.WriteProperty(kKeyOpacityTotal, opacityTotal_, kDefaultOpacityTotal);
  PropBag.WriteProperty(kKeyOpacityInner, opacityInner_, kDefaultOpacityInner);
}

void Skin::Resize(std::int32_t /*width*/, std::int32_t /*height*/) {
  width_ = kGlyphTwips;
  height_ = kGlyphTwips;
}

std::uint8_t Skin::OpacityTotal() const { return AsByte(opacityTotal_); }
std::uint8_t Skin::OpacityInner() const { return AsByte(opacityInner_); }

void Skin::OpacityTotal(std::uint8_t pOpacity) {
  // Total opacity is not part of the composed image, so this setter skips the preview and just
  // re-blends the window if there is one.
  opacityTotal_ = pOpacity;
  ApplyTotalOpacity();
  container_.PropertyChanged(kKeyOpacityTotal);
}

void Skin::ImageOuterPath(const std::string& pImage) {
  imageOuterPath_ = pImage;
  WriteAndPreview(kKeyImageOuterPath);
}

void Skin::ImageInnerPath(const std::string& pImage) {
  imageInnerPath_ = pImage;
  WriteAndPreview(kKeyImageInnerPath);
}

void Skin::InnerXPos(float pPos) {
  innerXPos_ = pPos;
  WriteAndPreview(kKeyInnerXPos);
}

void Skin::InnerYPos(float pPos) {
  innerYPos_ = pPos;
  WriteAndPreview(kKeyInnerYPos);
}

void Skin::OpacityInner(std::uint8_t pOpacity) {
  opacityInner_ = pOpacity;
  WriteAndPreview(kKeyOpacityInner);
}

void Skin::WriteAndPreview(const char* key) {
  // PreviewSkin returns at once in run mode, leaving just the notification; a running window keeps
  // its old values until UpdateSkinChanges.
  PreviewSkin();
  container_.PropertyChanged(key);
}

void Skin::ActivateSkin(std::int32_t FormHwnd) {
  // The first non-zero handle sticks. It has to be set before the SkinControl call below, which
  // copies ParentHwnd() into the window object.
  if (parentHwnd_ == 0 && FormHwnd != 0) parentHwnd_ = FormHwnd;
  // A second activation replaces the running skin rather than leaving it orphaned on screen.
  UnloadSkin();
  skinWindow_ = std::make_unique<frmBkg>();
  skinWindow_->SkinControl(this);
  // skinActive_ is still false here, so this only hands over the settings; Load then composes with
  // them. Loading first would compose without the image paths.
  UpdateSkinChanges();
  skinWindow_->Load();
  // Load shows the window at a fixed alpha of 180. This call replaces that with the configured
  // value, rounded to a byte, and also notifies the container.
  OpacityTotal(OpacityTotal());
  skinActive_ = true;
}

void Skin::UpdateSkinChanges() {
  if (!skinWindow_) return;
  skinWindow_->OpacityInner(OpacityInner());
  skinWindow_->ImageInnerPath(imageInnerPath_);
  skinWindow_->ImageOuterPath(imageOuterPath_);
  skinWindow_->InnerXPos(innerXPos_);
  skinWindow_->InnerYPos(innerYPos_);
  // PaintSkin puts the alpha back to 180, so the total opacity has to be applied after it.
  if (skinActive_) {
    skinWindow_->PaintSkin();
    ApplyTotalOpacity();
  }
}

void Skin::ApplyTotalOpacity() {
  // Source-over, flags 0, constant alpha OpacityTotal, per-pixel alpha.
  const auto word = static_cast<std::uint32_t>(RoundToLong(opacityTotal_ * 65536.0)) | 0x01000000u;
  const BLENDFUNCTION blend = BlendFunctionFromWord(word);
  if (skinWindow_) UpdateLayeredWindow(skinWindow_->hWnd(), 0, nullptr, nullptr, 0, nullptr, 0, &blend, ULW_ALPHA);
}

void Skin::SetFocus() {
  if (skinWindow_) skinWindow_->SetFocus();
}

void Skin::UnloadSkin() {
  if (skinWindow_) {
    skinWindow_->Unload();
    skinWindow_.reset();
  }
  skinActive_ = false;
}

void Skin::PreviewSkin() {
  // Only the designer shows the composition.
  if (container_.AmbientUserMode()) return;
  try {
    c32bppDIB outer;
    ComposeSkinImage(outer, imageOuterPath_, imageInnerPath_, innerXPos_, innerYPos_, opacityInner_);
    std::vector<std::uint8_t> jpeg;
    if (!EncodePreviewJpeg(outer, jpeg)) return;
    // The file has to exist until the container has read it, and is removed before the picture is
    // handed on. If loading throws, the destructor removes it; if encoding or loading fails, the
    // form's picture is not replaced.
    PreviewFile file(jpeg);
    FormPicture picture = file.written() ? container_.LoadPictureFile(file.path()) : nullptr;
    file.Remove(&container_);
    if (picture) container_.ParentPicture(std::move(picture));
  } catch (...) {
    // The preview is a convenience; the designer keeps working without it.
  }
}

}  // namespace velumor
