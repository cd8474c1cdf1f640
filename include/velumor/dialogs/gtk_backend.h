#pragma once
// The common dialogs as GTK 3 dialogs, with GTK loaded at run time: on a machine without GTK, or
// without a display, every dialog fails (0) and nothing is shown.
#include <memory>
#include <string>

#include <velumor/dialogs/dialog_backend.h>

namespace velumor {

class GtkDialogBackend final : public DialogBackend {
 public:
  // libraryName is for tests that play a machine without GTK.
  explicit GtkDialogBackend(std::string libraryName = "libgtk-3.so.0");
  ~GtkDialogBackend() override;
  GtkDialogBackend(const GtkDialogBackend&) = delete;
  GtkDialogBackend& operator=(const GtkDialogBackend&) = delete;

  // Whether GTK loaded and started on a display (tried on the first dialog).
  bool Available();

  std::int32_t GetOpenFileNameA(OPENFILENAME& record) override;
  std::int32_t GetSaveFileNameA(OPENFILENAME& record) override;
  std::int32_t ChooseColorA(CHOOSECOLOR& record) override;
  std::int32_t ChooseFontA(CHOOSEFONT& record) override;
  std::int32_t PrintDlgA(PRINTDLG& record) override;
  std::int32_t PageSetupDlgA(PAGESETUPDLG& record) override;
  std::uint32_t CommDlgExtendedError() override { return extendedError_; }

  struct Gtk;  // the GTK functions, once loaded

 private:
  Gtk* Load();

  std::string libraryName_;
  std::unique_ptr<Gtk> gtk_;
  bool tried_ = false;
  std::uint32_t extendedError_ = 0;
};

}  // namespace velumor
