#pragma once
// The common dialogs: open and save file names, a colour, a font, printing and page setup. Each
// method fills a description record from its arguments, shows the dialog through the current
// dialog backend and copies the choices back into its by-reference arguments.
//
// Filters are description and pattern pairs with every separator written as "|" or ":"
// ("Pictures|*.png;*.bmp|All files|*.*"). File names are UTF-8. An Owner of kNoOwner shows a
// dialog without an owner window.
#include <array>
#include <cstdint>
#include <string>

#include <velumor/dialogs/dialog_objects.h>
#include <velumor/dialogs/dialog_records.h>
#include <velumor/platform/types.h>

namespace velumor {

using DialogOwner = std::intptr_t;  // a window handle, or kNoOwner
inline constexpr DialogOwner kNoOwner = -1;

class cCommonDialog {
 public:
  // The last dialog function's result, and its extended error code when that result was
  // neither 0 nor 1. Both are reset by every dialog method.
  std::int32_t APIReturn() const { return apiReturn_; }
  std::int32_t ExtendedError() const { return extendedError_; }

  // True when a file was chosen: Filename, FileTitle, flags and FilterIndex come back, and Filter
  // becomes the chosen description and pattern, separated by a NUL. Otherwise Filename, FileTitle
  // and Filter are "", flags 0 and FilterIndex -1 (open) or 0 (save). With MultiSelect, a
  // selection of several files comes back in Filename as the folder and the names, separated by
  // NULs.
  bool VBGetOpenFileName(std::string& Filename, std::string& FileTitle, bool FileMustExist, bool MultiSelect,
                         bool& ReadOnly, bool HideReadOnly, std::string& Filter, std::int32_t& FilterIndex,
                         const std::string& InitDir, const std::string& DlgTitle, const std::string& DefaultExt,
                         DialogOwner Owner, std::int32_t& flags);
  bool VBGetSaveFileName(std::string& Filename, std::string& FileTitle, bool OverWritePrompt, std::string& Filter,
                         std::int32_t& FilterIndex, const std::string& InitDir, const std::string& DlgTitle,
                         const std::string& DefaultExt, DialogOwner Owner, std::int32_t& flags);
  // The file's name without its folder; "" when it has none.
  std::string VBGetFileTitle(const std::string& sFile) const;

  // Color comes back as the chosen colour, or -1 when none was chosen.
  bool VBChooseColor(std::int32_t& Color, bool AnyColor, bool FullOpen, bool DisableFullOpen, DialogOwner Owner,
                     std::int32_t flags);
  // The 16 custom colours of the colour dialog, first the system colours 0 to 15. Reading
  // outside 0 to 15 gives -1; writing there changes nothing.
  std::int32_t CustomColor(std::int32_t index);
  void CustomColor(std::int32_t index, std::int32_t value);

  // PrinterDC -1: screen fonts (there is no printer device context here).
  bool VBChooseFont(StdFont& CurFont, std::intptr_t PrinterDC, DialogOwner Owner, std::int32_t& Color,
                    std::int32_t MinSize, std::int32_t MaxSize, std::int32_t& flags);

  // PrintRange: 0 all pages, 1 the pages FromPage to ToPage, 2 the selection. The chosen
  // printer's settings are kept (PrinterDeviceName) and given to Printer when there is one.
  bool VBPrintDlg(platform::HDC& hdc, std::int32_t& PrintRange, bool DisablePageNumbers, std::int32_t& FromPage,
                  std::int32_t& ToPage, bool DisableSelection, std::int32_t& Copies, bool ShowPrintToFile,
                  bool DisablePrintToFile, bool& PrintToFile, bool& Collate, bool PreventWarning, DialogOwner Owner,
                  Printer* Printer, std::int32_t flags);
  std::string PrinterDeviceName() const;

  // Units 0: margins in inches; otherwise millimetres.
  bool VBPageSetupDlg(DialogOwner Owner, bool DisableMargins, bool DisableOrientation, bool DisablePaper,
                      bool DisablePrinter, std::int32_t& LeftMargin, std::int32_t& MinLeftMargin,
                      std::int32_t& RightMargin, std::int32_t& MinRightMargin, std::int32_t& TopMargin,
                      std::int32_t& MinTopMargin, std::int32_t& BottomMargin, std::int32_t& MinBottomMargin,
                      std::int32_t& PaperSize, std::int32_t& Orientation, std::int32_t& PrintQuality,
                      std::int32_t Units, Printer* Printer, std::int32_t flags);

 private:
  void StartDialog();
  void RecordResult(std::int32_t result, bool extendedErrors);
  std::array<platform::COLORREF, 16>& CustomColors();

  std::int32_t apiReturn_ = 0;
  std::int32_t extendedError_ = 0;
  bool customColorsSet_ = false;
  std::array<platform::COLORREF, 16> customColors_{};
  DeviceModeRecord printerSettings_{};
};

}  // namespace velumor
