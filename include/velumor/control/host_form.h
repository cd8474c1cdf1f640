#pragma once
// A plain host form for the Skin control: a top-level window with a background colour, a
// background picture and a few child controls it paints itself; and the container that places a
// control on it.
#include <functional>
#include <string>
#include <vector>

#include <velumor/control/container.h>
#include <velumor/platform/drag_drop.h>
#include <velumor/platform/types.h>
#include <velumor/platform/windows.h>

namespace velumor {

struct FormControl {
  enum class Kind { Label, Button };
  Kind kind = Kind::Label;
  platform::RECT bounds{};  // client pixels
  std::string text;
  platform::COLORREF foreColor = 0;
  platform::COLORREF backColor = 0xC0C0C0;  // buttons only; labels are transparent
  std::function<void()> onClick;
};

class HostForm final : public platform::WindowListener, public platform::DropTarget {
 public:
  HostForm(const std::string& title, std::int32_t width, std::int32_t height, platform::COLORREF backColor);
  ~HostForm() override;
  HostForm(const HostForm&) = delete;
  HostForm& operator=(const HostForm&) = delete;

  platform::HWND hwnd() const { return hwnd_; }
  platform::COLORREF BackColor() const { return backColor_; }
  void BackColor(platform::COLORREF color);
  const FormPicture& Picture() const { return picture_; }
  void Picture(FormPicture picture);

  void AddLabel(platform::RECT bounds, std::string text, platform::COLORREF foreColor);
  void AddButton(platform::RECT bounds, std::string text, platform::COLORREF foreColor, platform::COLORREF backColor,
                 std::function<void()> onClick);
  void Show();
  void Hide();
  void Refresh();
  // Runs when the user or the window manager closes the form. By default it ends the message
  // loop (PostQuitMessage(0)), so a program whose form is closed ends; replace it to ask first.
  std::function<void()> onCloseRequest = [] { platform::PostQuitMessage(0); };
  // The drop event: files (or text) dropped on the form, with the drop point in client pixels.
  // GetDroppedFileNames gives the exact names of dropped files.
  std::function<void(platform::DataObject& Data, int x, int y)> onDrop;
  // Drops on another window raise this form's drop event too: the skin window under a skinned
  // form takes the pointer wherever the form is see-through. The form must outlive that window.
  void AcceptDropsOn(platform::HWND window);

  void OnPaint(platform::HDC dc) override;
  void OnMouseDown(int button, int shift, int x, int y) override;
  void OnClose() override;
  void OnDrop(platform::DataObject& Data, int x, int y) override;

 private:
  platform::HWND hwnd_ = 0;
  platform::COLORREF backColor_;
  FormPicture picture_;
  std::vector<FormControl> controls_;
};

// The container of a Skin placed on a HostForm.
class FormContainer final : public SkinContainer {
 public:
  FormContainer(HostForm& form, bool userMode) : form_(form), userMode_(userMode) {}

  PropertyBag& Properties() override { return bag_; }
  bool AmbientUserMode() const override { return userMode_; }
  platform::COLORREF AmbientBackColor() const override { return form_.BackColor(); }
  platform::HWND ParentHwnd() const override { return form_.hwnd(); }
  void ParentPicture(FormPicture picture) override { form_.Picture(std::move(picture)); }
  void PropertyChanged(std::string_view name) override;
  std::string LibraryFolder() const override;
  FormPicture LoadPictureFile(const std::string& path) override;
  bool DeleteFile(const std::string& path) override;

  // Names reported through PropertyChanged since the last call.
  std::vector<std::string> TakeChangedProperties();

 private:
  HostForm& form_;
  bool userMode_;
  PropertyBag bag_;
  std::vector<std::string> changed_;
};

// The folder of the loaded library (the program's own folder when it is linked statically).
std::string LibraryFolderPath();

}  // namespace velumor
