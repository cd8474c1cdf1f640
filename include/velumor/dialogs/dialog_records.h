#pragma once
// The description records the common dialogs are shown with, the flag bits the dialog class
// sets in them, and the printer's device-mode data they hand back.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <velumor/platform/types.h>

namespace velumor {

// File dialogs.
inline constexpr std::uint32_t OFN_READONLY = 0x1;
inline constexpr std::uint32_t OFN_OVERWRITEPROMPT = 0x2;
inline constexpr std::uint32_t OFN_HIDEREADONLY = 0x4;
inline constexpr std::uint32_t OFN_ENABLEHOOK = 0x20;
inline constexpr std::uint32_t OFN_ENABLETEMPLATE = 0x40;
inline constexpr std::uint32_t OFN_ALLOWMULTISELECT = 0x200;
inline constexpr std::uint32_t OFN_FILEMUSTEXIST = 0x1000;
inline constexpr std::uint32_t OFN_EXPLORER = 0x80000;
inline constexpr std::int32_t kFileBufferLength = 260;

struct OPENFILENAME {
  std::uint32_t lStructSize = 76;
  platform::HWND hwndOwner = 0;
  // Description and pattern pairs, each part ended by a NUL, the list by two more. Patterns are
  // separated by ';'.
  std::string lpstrFilter;
  std::int32_t nFilterIndex = 0;  // from 1
  // NUL-padded buffers. A multiple selection comes back as the folder, then each name, each
  // ended by a NUL, and one more NUL.
  std::string lpstrFile;
  std::string lpstrFileTitle;
  std::string lpstrInitialDir;
  std::string lpstrTitle;
  std::string lpstrDefExt;
  std::uint32_t Flags = 0;
};

// Colour dialog.
inline constexpr std::uint32_t CC_RGBINIT = 0x1;
inline constexpr std::uint32_t CC_FULLOPEN = 0x2;
inline constexpr std::uint32_t CC_PREVENTFULLOPEN = 0x4;
inline constexpr std::uint32_t CC_ENABLEHOOK = 0x10;
inline constexpr std::uint32_t CC_ENABLETEMPLATE = 0x20;
inline constexpr std::uint32_t CC_SOLIDCOLOR = 0x80;
inline constexpr std::uint32_t CC_ANYCOLOR = 0x100;

struct CHOOSECOLOR {
  std::uint32_t lStructSize = 36;
  platform::HWND hwndOwner = 0;
  platform::COLORREF rgbResult = 0;
  std::array<platform::COLORREF, 16> lpCustColors{};
  std::uint32_t Flags = 0;
};

// Font dialog.
inline constexpr std::uint32_t CF_SCREENFONTS = 0x1;
inline constexpr std::uint32_t CF_PRINTERFONTS = 0x2;
inline constexpr std::uint32_t CF_ENABLEHOOK = 0x8;
inline constexpr std::uint32_t CF_ENABLETEMPLATE = 0x10;
inline constexpr std::uint32_t CF_INITTOLOGFONTSTRUCT = 0x40;
inline constexpr std::uint32_t CF_EFFECTS = 0x100;
inline constexpr std::uint32_t CF_APPLY = 0x200;
inline constexpr std::uint32_t CF_LIMITSIZE = 0x2000;
inline constexpr std::uint32_t BOLD_FONTTYPE = 0x100;
inline constexpr std::size_t kFaceNameBytes = 32;  // with the closing NUL

struct LOGFONT {
  std::int32_t lfHeight = 0;  // negative: the character height in pixels
  std::int32_t lfWeight = 400;
  bool lfItalic = false;
  bool lfUnderline = false;
  bool lfStrikeOut = false;
  std::string lfFaceName;  // at most kFaceNameBytes - 1 bytes
};

struct CHOOSEFONT {
  std::uint32_t lStructSize = 60;
  platform::HWND hwndOwner = 0;
  platform::HDC hDC = 0;
  LOGFONT lf;
  std::int32_t iPointSize = 0;  // tenths of a point
  std::uint32_t Flags = 0;
  platform::COLORREF rgbColors = 0;
  std::uint32_t nFontType = 0;
  std::int32_t nSizeMin = 0;
  std::int32_t nSizeMax = 0;
};

// Print dialog.
inline constexpr std::uint32_t PD_SELECTION = 0x1;
inline constexpr std::uint32_t PD_PAGENUMS = 0x2;
inline constexpr std::uint32_t PD_NOSELECTION = 0x4;
inline constexpr std::uint32_t PD_NOPAGENUMS = 0x8;
inline constexpr std::uint32_t PD_COLLATE = 0x10;
inline constexpr std::uint32_t PD_PRINTTOFILE = 0x20;
inline constexpr std::uint32_t PD_NOWARNING = 0x80;
inline constexpr std::uint32_t PD_RETURNDC = 0x100;
inline constexpr std::uint32_t PD_USEDEVMODECOPIESANDCOLLATE = 0x40000;
inline constexpr std::uint32_t PD_DISABLEPRINTTOFILE = 0x80000;
inline constexpr std::uint32_t PD_HIDEPRINTTOFILE = 0x100000;

struct PRINTDLG {
  std::uint32_t lStructSize = 66;
  platform::HWND hwndOwner = 0;
  platform::HGLOBAL hDevMode = 0;  // device-mode data the dialog returns; the receiver frees it
  platform::HDC hDC = 0;
  std::uint32_t Flags = 0;
  std::int32_t nFromPage = 0;
  std::int32_t nToPage = 0;
  std::int32_t nMinPage = 0;
  std::int32_t nMaxPage = 0;
  std::int32_t nCopies = 0;
};

// Page-setup dialog. Margins are in the unit the flags choose.
inline constexpr std::uint32_t PSD_MINMARGINS = 0x1;
inline constexpr std::uint32_t PSD_MARGINS = 0x2;
inline constexpr std::uint32_t PSD_INTHOUSANDTHSOFINCHES = 0x4;
inline constexpr std::uint32_t PSD_INHUNDREDTHSOFMILLIMETERS = 0x8;
inline constexpr std::uint32_t PSD_DISABLEMARGINS = 0x10;
inline constexpr std::uint32_t PSD_DISABLEPRINTER = 0x20;
inline constexpr std::uint32_t PSD_DISABLEORIENTATION = 0x100;
inline constexpr std::uint32_t PSD_DISABLEPAPER = 0x200;

struct PAGESETUPDLG {
  std::uint32_t lStructSize = 84;
  platform::HWND hwndOwner = 0;
  platform::HGLOBAL hDevMode = 0;  // as in PRINTDLG
  std::uint32_t Flags = 0;
  std::int32_t rtMinMarginLeft = 0, rtMinMarginTop = 0, rtMinMarginRight = 0, rtMinMarginBottom = 0;
  std::int32_t rtMarginLeft = 0, rtMarginTop = 0, rtMarginRight = 0, rtMarginBottom = 0;
};

// The device-mode fields the dialog class reads, kept in a 122-byte ANSI record.
inline constexpr std::size_t kDeviceModeBytes = 122;
inline constexpr std::size_t kDeviceNameBytes = 32;
inline constexpr std::int16_t DMORIENT_PORTRAIT = 1;
inline constexpr std::int16_t DMORIENT_LANDSCAPE = 2;

struct DEVMODE {
  std::string dmDeviceName;  // at most kDeviceNameBytes bytes
  std::int16_t dmOrientation = DMORIENT_PORTRAIT;
  std::int16_t dmPaperSize = 0;
  std::int16_t dmCopies = 1;
  std::int16_t dmPrintQuality = 0;
  std::int16_t dmCollate = 0;  // 1: collated
};

using DeviceModeRecord = std::array<std::uint8_t, kDeviceModeBytes>;
DeviceModeRecord EncodeDeviceMode(const DEVMODE& mode);
DEVMODE DecodeDeviceMode(const DeviceModeRecord& record);
// A global block holding the encoded record, as dialogs return it (0 on failure).
platform::HGLOBAL NewDeviceModeBlock(const DEVMODE& mode);

}  // namespace velumor
