#pragma once
// The service that shows the common dialogs. Each call shows one dialog modally with the record
// it is given, writes the user's choices into it and returns the dialog function's result:
// 1 accepted, 0 cancelled or failed, anything else an error whose code CommDlgExtendedError
// gives.
#include <cstdint>
#include <functional>
#include <vector>

#include <velumor/dialogs/dialog_records.h>

namespace velumor {

class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  virtual std::int32_t GetOpenFileNameA(OPENFILENAME& record) = 0;
  virtual std::int32_t GetSaveFileNameA(OPENFILENAME& record) = 0;
  virtual std::int32_t ChooseColorA(CHOOSECOLOR& record) = 0;
  virtual std::int32_t ChooseFontA(CHOOSEFONT& record) = 0;
  virtual std::int32_t PrintDlgA(PRINTDLG& record) = 0;
  virtual std::int32_t PageSetupDlgA(PAGESETUPDLG& record) = 0;
  virtual std::uint32_t CommDlgExtendedError() = 0;
};

// The backend cCommonDialog uses: the one set, else the GTK 3 dialogs (which fail every dialog
// when GTK cannot be loaded or there is no display). Returns the previous one set (nullptr for
// the default); the backend must outlive its use.
DialogBackend* SetDialogBackend(DialogBackend* backend);
DialogBackend& CurrentDialogBackend();

class ScopedDialogBackend {
 public:
  explicit ScopedDialogBackend(DialogBackend& backend) : previous_(SetDialogBackend(&backend)) {}
  ~ScopedDialogBackend() { SetDialogBackend(previous_); }
  ScopedDialogBackend(const ScopedDialogBackend&) = delete;
  ScopedDialogBackend& operator=(const ScopedDialogBackend&) = delete;

 private:
  DialogBackend* previous_;
};

// One dialog of a scripted backend: the records it was shown with, and its answer.
template <class Record>
struct DialogScript {
  std::vector<Record> given;
  std::int32_t result = 0;                 // cancelled until scripted otherwise
  std::function<void(Record&)> choose;     // the user's changes, made before answering
  std::int32_t Show(Record& record) {
    given.push_back(record);
    if (choose) choose(record);
    return result;
  }
};

// For tests and headless use: records every description record and answers as scripted.
class ScriptedDialogBackend final : public DialogBackend {
 public:
  DialogScript<OPENFILENAME> open, save;
  DialogScript<CHOOSECOLOR> color;
  DialogScript<CHOOSEFONT> font;
  DialogScript<PRINTDLG> print;
  DialogScript<PAGESETUPDLG> pageSetup;
  std::uint32_t extendedError = 0;

  std::int32_t GetOpenFileNameA(OPENFILENAME& record) override { return open.Show(record); }
  std::int32_t GetSaveFileNameA(OPENFILENAME& record) override { return save.Show(record); }
  std::int32_t ChooseColorA(CHOOSECOLOR& record) override { return color.Show(record); }
  std::int32_t ChooseFontA(CHOOSEFONT& record) override { return font.Show(record); }
  std::int32_t PrintDlgA(PRINTDLG& record) override { return print.Show(record); }
  std::int32_t PageSetupDlgA(PAGESETUPDLG& record) override { return pageSetup.Show(record); }
  std::uint32_t CommDlgExtendedError() override { return extendedError; }
};

}  // namespace velumor
