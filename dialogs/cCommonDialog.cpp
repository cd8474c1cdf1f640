/*
 * Packs the caller's arguments for the file, colour, font, print and page setup dialogs into a
 * record, passes it to the current backend and copies the answer back through the reference
 * arguments. StartDialog clears the last result before a dialog and RecordResult keeps the
 * backend's answer; 1 means accepted and anything else makes the method return false. After a
 * refusal the file names and the colour are reset, while the font, print and page setup arguments
 * stay as given. Between calls the object keeps the custom colours and the last device mode an
 * accepted print dialog gave.
 */
#include <velumor/dialogs/cCommonDialog.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <velumor/dialogs/dialog_backend.h>
#include <velumor/platform/global_memory.h>
#include <velumor/platform/screen.h>
#include <velumor/platform/system_colors.h>

namespace velumor {

using platform::COLORREF;
using platform::HGLOBAL;

namespace {

constexpr std::size_t kBufferLength = kFileBufferLength;

platform::HWND OwnerWindow(DialogOwner owner) { return owner == kNoOwner ? 0 : static_cast<platform::HWND>(owner); }

bool IsSeparator(char c) { return c == '|' || c == ':'; }

// Every separator becomes a NUL, and two more NULs end the list.
std::string DialogFilter(const std::string& filter) {
  // "Text|*.txt" becomes Text, NUL, *.txt, NUL, NUL. An empty filter gives just the two closing
  // NULs.
  std::string converted = filter;
  std::replace_if(converted.begin(), converted.end(), IsSeparator, '\0');
  converted.append(2, '\0');
  return converted;
}

// Pair index (from 1) of the filter: its description, a NUL and its pattern; "" when there is none.
std::string FilterPair(const std::string& filter, std::int32_t index) {
  // Descriptions end up at even positions and patterns at odd ones. With "Text|*.txt|All|*.*"
  // index 2 gives at = 2 and the result All, NUL, *.*; index 3 would need 6 parts where there are
  // 4 and gives "".
  std::vector<std::string> parts(1);
  for (const char c : filter) {
    if (IsSeparator(c)) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  if (index < 1 || static_cast<std::size_t>(index) * 2 > parts.size()) return "";
  const auto at = static_cast<std::size_t>(index - 1) * 2;
  return parts[at] + std::string(1, '\0') + parts[at + 1];
}

// The text padded with NULs to the buffer's length, and always ended by at least one.
std::string FileBuffer(const std::string& text) {
  return text + std::string(text.size() < kBufferLength ? kBufferLength - text.size() : 1, '\0');
}

std::string CutAtNul(const std::string& buffer) { return buffer.substr(0, buffer.find('\0')); }

// A multiple selection: the folder and the names up to the list's double NUL.
std::string SelectionList(const std::string& buffer) {
  const auto end = buffer.find(std::string(2, '\0'));
  const std::string list = buffer.substr(0, end);
  return list.find('\0') == std::string::npos ? CutAtNul(buffer) : list;
}

// name[length] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx) the
// cut moves back, so a character that straddles the limit is dropped whole instead of being split.
std::string FaceName(const std::string& name) {
  // Room for the closing NUL, cut at a character boundary.
  std::size_t length = std::min(name.size(), kFaceNameBytes - 1);
  while (length > 0 && length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  return name.substr(0, length);
}

std::int32_t Round(double value) { return static_cast<std::int32_t>(std::nearbyint(value)); }

// The dialog's device-mode block, copied and freed.
std::optional<DeviceModeRecord> TakeDeviceMode(HGLOBAL block) {
  // Takes over the block: past this test it is freed whether or not it could be locked, so the
  // handle must not be used again. A block shorter than the record leaves the remaining bytes
  // zero.
  if (block == 0) return std::nullopt;
  DeviceModeRecord record{};
  const auto* bytes = static_cast<const std::uint8_t*>(platform::GlobalLock(block));
  if (bytes) std::memcpy(record.data(), bytes, std::min(platform::GlobalSize(block), record.size()));
  platform::GlobalUnlock(block);
  platform::GlobalFree(block);
  if (!bytes) return std::nullopt;
  return record;
}

// Setting printer properties never fails a dialog.
void GiveToPrinter(Printer* printer, const DEVMODE& mode) {
  if (!printer) return;
  printer->Copies = mode.dmCopies;
  printer->Orientation = mode.dmOrientation;
  printer->PaperSize = mode.dmPaperSize;
  printer->PrintQuality = mode.dmPrintQuality;
}

// 0 with the name after the last '/'; a negative value for a name without one, or the buffer
// size needed when it does not fit.
// The description record the open and save dialogs share; the caller's own hook and template
// flags are dropped, as no hook or template exists here.
OPENFILENAME FileRecord(std::uint32_t extraFlags, const std::string& Filename, const std::string& FileTitle,
                        const std::string& Filter, std::int32_t FilterIndex, const std::string& InitDir,
                        const std::string& DlgTitle, const std::string& DefaultExt, DialogOwner Owner,
                        std::int32_t flags) {
  OPENFILENAME record;
  record.Flags = extraFlags | (static_cast<std::uint32_t>(flags) & ~(OFN_ENABLEHOOK | OFN_ENABLETEMPLATE));
  record.hwndOwner = OwnerWindow(Owner);
  record.lpstrFilter = DialogFilter(Filter);
  record.nFilterIndex = FilterIndex;
  record.lpstrFile = FileBuffer(Filename);
  record.lpstrFileTitle = FileBuffer(FileTitle);
  record.lpstrInitialDir = InitDir;
  record.lpstrTitle = DlgTitle;
  record.lpstrDefExt = DefaultExt;
  return record;
}

std::int32_t GetFileTitleA(const std::string& file, std::string& buffer) {
  // "/home/a.txt" gives a.txt, and a string without a slash is taken whole. One that ends in a
  // slash leaves nothing and returns -1.
  const std::string title = file.substr(file.find_last_of('/') == std::string::npos ? 0 : file.find_last_of('/') + 1);
  if (title.empty() || title.find('\0') != std::string::npos) return -1;
  if (title.size() + 1 > buffer.size()) return static_cast<std::int32_t>(title.size() + 1);
  std::fill(buffer.begin(), buffer.end(), '\0');
  std::copy(title.begin(), title.end(), buffer.begin());
  return 0;
}

}  // namespace

// Clears both results first, so that a method that returns before it reaches the backend does not
// leave the previous dialog's values to be read.
void cCommonDialog::StartDialog() {
  apiReturn_ = 0;
  extendedError_ = 0;
}

// Has to follow the backend call directly, as the extended error belongs to that dialog. The GTK
// backend answers 0 or 1, so it is not asked for a code.
void cCommonDialog::RecordResult(std::int32_t result, bool extendedErrors) {
  apiReturn_ = result;
  // A cancel (0) is no error; only other failures have a code.
  if (extendedErrors && result != 0 && result != 1) {
    extendedError_ = static_cast<std::int32_t>(CurrentDialogBackend().CommDlgExtendedError());
  }
}

bool cCommonDialog::VBGetOpenFileName(std::string& Filename, std::string& FileTitle, bool FileMustExist,
                                      bool MultiSelect, bool& ReadOnly, bool HideReadOnly, std::string& Filter,
                                      std::int32_t& FilterIndex, const std::string& InitDir,
                                      const std::string& DlgTitle, const std::string& DefaultExt, DialogOwner Owner,
                                      std::int32_t& flags) {
  StartDialog();
  const std::uint32_t extraFlags = (FileMustExist ? OFN_FILEMUSTEXIST : 0) |
                                   (MultiSelect ? OFN_ALLOWMULTISELECT : 0) | (ReadOnly ? OFN_READONLY : 0) |
                                   (HideReadOnly ? OFN_HIDEREADONLY : 0);
  OPENFILENAME record =
      FileRecord(extraFlags, Filename, FileTitle, Filter, FilterIndex, InitDir, DlgTitle, DefaultExt, Owner, flags);
  RecordResult(CurrentDialogBackend().GetOpenFileNameA(record), true);
  // Cancel and failure look the same to the caller: empty strings, no flags and index -1. ReadOnly
  // keeps the value it came in with.
  if (apiReturn_ != 1) {
    Filename = FileTitle = Filter = "";
    flags = 0;
    FilterIndex = -1;
    return false;
  }
  Filename = MultiSelect ? SelectionList(record.lpstrFile) : CutAtNul(record.lpstrFile);
  FileTitle = CutAtNul(record.lpstrFileTitle);
  flags = static_cast<std::int32_t>(record.Flags);
  FilterIndex = record.nFilterIndex;
  // Filter is input and output at once. The pair has to be picked after FilterIndex has taken the
  // dialog's index and while Filter still holds the full list. Afterwards it holds one pair joined
  // by a NUL, so a caller who reuses the variable must set the list again.
  Filter = FilterPair(Filter, FilterIndex);
  // The box may have been cleared as well as ticked.
  ReadOnly = (record.Flags & OFN_READONLY) != 0;
  return true;
}

bool cCommonDialog::VBGetSaveFileName(std::string& Filename, std::string& FileTitle, bool OverWritePrompt,
                                      std::string& Filter, std::int32_t& FilterIndex, const std::string& InitDir,
                                      const std::string& DlgTitle, const std::string& DefaultExt, DialogOwner Owner,
                                      std::int32_t& flags) {
  StartDialog();
  const std::uint32_t extraFlags = (OverWritePrompt ? OFN_OVERWRITEPROMPT : 0) | OFN_HIDEREADONLY;
  OPENFILENAME record =
      FileRecord(extraFlags, Filename, FileTitle, Filter, FilterIndex, InitDir, DlgTitle, DefaultExt, Owner, flags);
  RecordResult(CurrentDialogBackend().GetSaveFileNameA(record), true);
  if (apiReturn_ != 1) {
    Filename = FileTitle = Filter = "";
    flags = 0;
    FilterIndex = 0;
    return false;
  }
  Filename = CutAtNul(record.lpstrFile);
  FileTitle = CutAtNul(record.lpstrFileTitle);
  flags = static_cast<std::int32_t>(record.Flags);
  FilterIndex = record.nFilterIndex;
  Filter = FilterPair(Filter, FilterIndex);
  return true;
}

// Shows no dialog and leaves the stored results alone. A path without a usable name, or a name too
// long for the buffer, gives an empty string.
std::string cCommonDialog::VBGetFileTitle(const std::string& sFile) const {
  std::string buffer(kBufferLength, '\0');
  return GetFileTitleA(sFile, buffer) != 0 ? std::string() : CutAtNul(buffer);
}

// Filled from system colours 0 to 15 on first use; the flag keeps values set later from being
// overwritten. The result refers to the stored array, so a write through it lasts.
std::array<COLORREF, 16>& cCommonDialog::CustomColors() {
  if (!customColorsSet_) {
    for (int i = 0; i < 16; ++i) customColors_[static_cast<std::size_t>(i)] = platform::GetSysColor(i);
    customColorsSet_ = true;
  }
  return customColors_;
}

// The range check comes before CustomColors(), so a bad index neither reads outside the array nor
// fills it.
std::int32_t cCommonDialog::CustomColor(std::int32_t index) {
  if (index < 0 || index > 15) return -1;
  return static_cast<std::int32_t>(CustomColors()[static_cast<std::size_t>(index)]);
}

// A bad index is ignored. A valid one fills the array first, so the other 15 entries hold system
// colours.
void cCommonDialog::CustomColor(std::int32_t index, std::int32_t value) {
  if (index < 0 || index > 15) return;
  CustomColors()[static_cast<std::size_t>(index)] = static_cast<COLORREF>(value);
}

bool cCommonDialog::VBChooseColor(std::int32_t& Color, bool AnyColor, bool FullOpen, bool DisableFullOpen,
                                  DialogOwner Owner, std::int32_t /*flags*/) {
  StartDialog();
  CHOOSECOLOR record;
  record.hwndOwner = OwnerWindow(Owner);
  record.rgbResult = static_cast<COLORREF>(Color);
  record.lpCustColors = CustomColors();
  record.Flags = ((AnyColor ? CC_ANYCOLOR : CC_SOLIDCOLOR) | CC_RGBINIT | (FullOpen ? CC_FULLOPEN : 0) |
                  (DisableFullOpen ? CC_PREVENTFULLOPEN : 0)) &
                 ~(CC_ENABLEHOOK | CC_ENABLETEMPLATE);
  RecordResult(CurrentDialogBackend().ChooseColorA(record), true);
  // A refusal gives -1 as the colour. Custom colours changed in the dialog are dropped too, as
  // they are copied back further down on success alone.
  if (apiReturn_ != 1) {
    Color = -1;
    return false;
  }
  Color = static_cast<std::int32_t>(record.rgbResult);
  // The direct write is enough because CustomColors() above has already marked the array as
  // filled.
  customColors_ = record.lpCustColors;
  return true;
}

bool cCommonDialog::VBChooseFont(StdFont& CurFont, std::intptr_t PrinterDC, DialogOwner Owner, std::int32_t& Color,
                                 std::int32_t MinSize, std::int32_t MaxSize, std::int32_t& flags) {
  StartDialog();
  auto f = static_cast<std::uint32_t>(flags);
  platform::HDC dc = 0;  // PrinterDC -1: no device context, printer fonts or not
  if (PrinterDC != -1) {
    dc = static_cast<platform::HDC>(PrinterDC);
    f |= CF_PRINTERFONTS;
  }
  if (!(f & CF_PRINTERFONTS)) f |= CF_SCREENFONTS;
  // Colour 0, which is also black, does not turn the effects on by itself; the caller can still
  // set CF_EFFECTS in flags.
  if (Color != 0) f |= CF_EFFECTS;
  if (MinSize != 0 || MaxSize != 0) f |= CF_LIMITSIZE;
  // The hook, template and apply flags are removed after the caller's flags are merged, so they
  // cannot get through. CF_INITTOLOGFONTSTRUCT makes the dialog start from the font in lf.
  f = (f & ~(CF_ENABLEHOOK | CF_ENABLETEMPLATE | CF_APPLY)) | CF_INITTOLOGFONTSTRUCT;

  CHOOSEFONT record;
  record.hwndOwner = OwnerWindow(Owner);
  record.hDC = dc;
  // Points times 20 are twips: 12 points are 240 twips, and at 15 twips a pixel that is 16, stored
  // as -16. The minus sign marks a character height, not a cell height.
  record.lf.lfHeight = -Round(CurFont.Size * 20.0 / platform::TwipsPerPixelY());
  record.lf.lfWeight = CurFont.Weight;
  record.lf.lfItalic = CurFont.Italic;
  record.lf.lfUnderline = CurFont.Underline;
  record.lf.lfStrikeOut = CurFont.Strikethrough;
  record.lf.lfFaceName = FaceName(CurFont.Name);
  // Tenths of a point: 12 gives 120. 8.25 gives 82.5, rounded to the even 82, so it comes back as
  // 8.2.
  record.iPointSize = Round(CurFont.Size * 10.0);
  record.Flags = f;
  record.rgbColors = static_cast<COLORREF>(Color);
  record.nSizeMin = MinSize;
  record.nSizeMax = MaxSize;
  RecordResult(CurrentDialogBackend().ChooseFontA(record), true);
  // No argument has been written before this line, so a cancel leaves the caller's font, colour
  // and flags as they were.
  if (apiReturn_ != 1) return false;
  flags = static_cast<std::int32_t>(record.Flags);
  Color = static_cast<std::int32_t>(record.rgbColors);
  CurFont.Bold = (record.nFontType & BOLD_FONTTYPE) != 0;
  CurFont.Italic = record.lf.lfItalic;
  CurFont.Strikethrough = record.lf.lfStrikeOut;
  CurFont.Underline = record.lf.lfUnderline;
  CurFont.Weight = record.lf.lfWeight;
  CurFont.Size = static_cast<float>(record.iPointSize / 10.0);
  CurFont.Name = record.lf.lfFaceName;
  return true;
}

bool cCommonDialog::VBPrintDlg(platform::HDC& hdc, std::int32_t& PrintRange, bool DisablePageNumbers,
                               std::int32_t& FromPage, std::int32_t& ToPage, bool DisableSelection,
                               std::int32_t& Copies, bool ShowPrintToFile, bool DisablePrintToFile, bool& PrintToFile,
                               bool& Collate, bool PreventWarning, DialogOwner Owner, Printer* Printer,
                               std::int32_t /*flags*/) {
  StartDialog();
  PRINTDLG record;
  record.hwndOwner = OwnerWindow(Owner);
  std::uint32_t f = (DisablePageNumbers ? PD_NOPAGENUMS : 0) | (DisablePrintToFile ? PD_DISABLEPRINTTOFILE : 0) |
                    (DisableSelection ? PD_NOSELECTION : 0) | (PrintToFile ? PD_PRINTTOFILE : 0) |
                    (ShowPrintToFile ? 0 : PD_HIDEPRINTTOFILE) | (PreventWarning ? PD_NOWARNING : 0) |
                    (Collate ? PD_COLLATE : 0) | PD_USEDEVMODECOPIESANDCOLLATE | PD_RETURNDC;
  // PrintRange is 1 for a page range, 2 for the selection and anything else for all pages; on
  // return all pages is 0.
  if (PrintRange == 1) f |= PD_PAGENUMS;
  if (PrintRange == 2) f |= PD_SELECTION;
  record.Flags = f & ~0xF000u;  // no hooks or templates
  record.nFromPage = FromPage;
  record.nToPage = ToPage;
  record.nMinPage = 1;
  record.nMaxPage = 65535;
  RecordResult(CurrentDialogBackend().PrintDlgA(record), true);
  // Done before the result is tested, so that a block handed over by a dialog that failed is freed
  // as well.
  const auto deviceMode = TakeDeviceMode(record.hDevMode);
  if (apiReturn_ != 1) return false;
  hdc = record.hDC;
  PrintRange = (record.Flags & PD_PAGENUMS) ? 1 : (record.Flags & PD_SELECTION) ? 2 : 0;
  FromPage = record.nFromPage;
  ToPage = record.nToPage;
  PrintToFile = (record.Flags & PD_PRINTTOFILE) != 0;
  // Without a new block the settings of the last print dialog stay and supply the values below.
  if (deviceMode) printerSettings_ = *deviceMode;
  const DEVMODE mode = DecodeDeviceMode(printerSettings_);
  Copies = mode.dmCopies;
  Collate = mode.dmCollate == 1;
  GiveToPrinter(Printer, mode);
  return true;
}

// Reads the device mode kept by VBPrintDlg; VBPageSetupDlg does not store its own, so it leaves
// this name unchanged.
std::string cCommonDialog::PrinterDeviceName() const { return DecodeDeviceMode(printerSettings_).dmDeviceName; }

bool cCommonDialog::VBPageSetupDlg(DialogOwner Owner, bool DisableMargins, bool DisableOrientation, bool DisablePaper,
                                   bool DisablePrinter, std::int32_t& LeftMargin, std::int32_t& MinLeftMargin,
                                   std::int32_t& RightMargin, std::int32_t& MinRightMargin, std::int32_t& TopMargin,
                                   std::int32_t& MinTopMargin, std::int32_t& BottomMargin,
                                   std::int32_t& MinBottomMargin, std::int32_t& PaperSize, std::int32_t& Orientation,
                                   std::int32_t& PrintQuality, std::int32_t Units, Printer* Printer,
                                   std::int32_t /*flags*/) {
  StartDialog();
  PAGESETUPDLG record;
  record.hwndOwner = OwnerWindow(Owner);
  // Hundredths of millimetres for margins in millimetres, thousandths of inches for inches.
  const std::int64_t factor = Units != 0 ? 100 : 1000;
  record.Flags = (DisableMargins ? PSD_DISABLEMARGINS : 0) | (DisableOrientation ? PSD_DISABLEORIENTATION : 0) |
                 (DisablePaper ? PSD_DISABLEPAPER : 0) | (DisablePrinter ? PSD_DISABLEPRINTER : 0) | PSD_MINMARGINS |
                 PSD_MARGINS | (Units != 0 ? PSD_INHUNDREDTHSOFMILLIMETERS : PSD_INTHOUSANDTHSOFINCHES);
  struct Margin {
    std::int32_t& value;
    std::int32_t& field;
  };
  // Ties each argument to its record field by reference, so the loops before and after the dialog
  // work on the same pairs. The entries are valid while record lives.
  const Margin margins[] = {{LeftMargin, record.rtMarginLeft},       {MinLeftMargin, record.rtMinMarginLeft},
                            {RightMargin, record.rtMarginRight},     {MinRightMargin, record.rtMinMarginRight},
                            {TopMargin, record.rtMarginTop},         {MinTopMargin, record.rtMinMarginTop},
                            {BottomMargin, record.rtMarginBottom},   {MinBottomMargin, record.rtMinMarginBottom}};
  for (const Margin& m : margins) {
    // Multiplied in 64 bits because the product can pass the 32-bit range: 3,000,000 inches times
    // 1000 is 3,000,000,000, above 2,147,483,647.
    const std::int64_t scaled = m.value * factor;
    // A margin the record cannot hold is a bad argument, not a dialog.
    if (scaled > std::numeric_limits<std::int32_t>::max() || scaled < std::numeric_limits<std::int32_t>::min()) {
      return false;
    }
    m.field = static_cast<std::int32_t>(scaled);
  }
  RecordResult(CurrentDialogBackend().PageSetupDlgA(record), false);
  const auto deviceMode = TakeDeviceMode(record.hDevMode);
  if (apiReturn_ != 1) return false;
  // Back to whole units: 1270 hundredths of a millimetre are 12.7 and become 13, and 1250
  // thousandths of an inch become 1.
  for (const Margin& m : margins) m.value = Round(static_cast<double>(m.field) / static_cast<double>(factor));
  // Unlike in VBPrintDlg, a missing block means a default DEVMODE here, not the settings of an
  // earlier dialog.
  const DEVMODE mode = deviceMode ? DecodeDeviceMode(*deviceMode) : DEVMODE{};
  PaperSize = mode.dmPaperSize;
  Orientation = mode.dmOrientation;
  PrintQuality = mode.dmPrintQuality;
  GiveToPrinter(Printer, mode);
  return true;
}

}  // namespace velumor
