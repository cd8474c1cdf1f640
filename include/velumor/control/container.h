#pragma once
// What the Skin control needs of the container it lives in: the host form and its designer or
// running application.
#include <memory>
#include <string>
#include <string_view>

#include <velumor/control/property_bag.h>
#include <velumor/platform/picture.h>
#include <velumor/platform/types.h>

namespace velumor {

// A form's background picture: a platform picture object, shared by the form and whoever made it.
using FormPicture = std::shared_ptr<const platform::Picture>;

class SkinContainer {
 public:
  virtual ~SkinContainer() = default;

  virtual PropertyBag& Properties() = 0;
  // Ambient properties: run mode (true) or design mode, and the host form's background colour.
  virtual bool AmbientUserMode() const = 0;
  virtual platform::COLORREF AmbientBackColor() const = 0;
  // The parent form: its window, and its background picture (nullptr for none).
  virtual platform::HWND ParentHwnd() const = 0;
  virtual void ParentPicture(FormPicture picture) = 0;
  // The control tells its container that a persisted property changed.
  virtual void PropertyChanged(std::string_view name) = 0;
  // The folder the library lives in.
  virtual std::string LibraryFolder() const = 0;
  // The file as a platform picture; nullptr when it cannot be read.
  virtual FormPicture LoadPictureFile(const std::string& path) = 0;
  virtual bool DeleteFile(const std::string& path) = 0;
};

}  // namespace velumor
