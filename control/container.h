#pragma once
// What the Skin control needs of the container it lives in: the host form and its designer or
// running application.
#include <memory>
#include <string>
#include <string_view>

#include "control/property_bag.h"
#include "platform/types.h"

namespace velumor {

class c32bppDIB;

// A form's background picture.
using Picture = std::shared_ptr<const c32bppDIB>;

class SkinContainer {
 public:
  virtual ~SkinContainer() = default;

  virtual PropertyBag& Properties() = 0;
  // Ambient properties: run mode (true) or design mode, and the host form's background colour.
  virtual bool AmbientUserMode() const = 0;
  virtual platform::COLORREF AmbientBackColor() const = 0;
  // The parent form: its window, and its background picture (nullptr for none).
  virtual platform::HWND ParentHwnd() const = 0;
  virtual void ParentPicture(Picture picture) = 0;
  // The control tells its container that a persisted property changed.
  virtual void PropertyChanged(std::string_view name) = 0;
  // The folder the library lives in.
  virtual std::string LibraryFolder() const = 0;
  virtual Picture LoadPictureFile(const std::string& path) = 0;
  virtual bool DeleteFile(const std::string& path) = 0;
};

}  // namespace velumor
