/*
 * Checks how the common dialog class turns its arguments into dialog records and turns the answers
 * back into results. Most tests use a scripted backend: a test sets the result code and a callback
 * that edits the record as a user would, calls the dialog, then reads the last recorded request
 * and the arguments that came back. The recorded request shows what the dialog was given, before
 * the callback's edits. Scripts stay set until replaced, so the order of steps within a test
 * matters. The last test uses a GTK backend whose library can't be loaded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <string>

#include <velumor/dialogs/cCommonDialog.h>
#include <velumor/dialogs/dialog_backend.h>
#include <velumor/dialogs/gtk_backend.h>
#include <velumor/platform/screen.h>
#include <velumor/platform/system_colors.h>
#include "tests/support/leak_check.h"

namespace velumor {
namespace {

using namespace std::string_literals;

// Every test shows its dialogs through a scripted backend.
class CommonDialog : public ::testing::Test {
 protected:
  // Declared first because the scoped object below is built from it; members are destroyed in
  // reverse order, so the backend outlives its use.
  ScriptedDialogBackend backend;
  ScopedDialogBackend use{backend};
  cCommonDialog dialog;
};

// The arguments the open dialog both reads and overwrites, kept together so a test can look at
// them after the call. Passing the same object twice feeds the first call's results into the
// second.
struct OpenArguments {
  std::string Filename, FileTitle, Filter = "All files|*.*";
  bool ReadOnly = false;
  std::int32_t FilterIndex = 1, flags = 0;
};

// The folder, title and default extension are fixed here, and FileBuffersResultsAndCancel expects
// exactly these values in the request.
bool Open(cCommonDialog& dialog, OpenArguments& a, bool FileMustExist = false, bool MultiSelect = false,
          bool HideReadOnly = false, DialogOwner Owner = kNoOwner) {
  return dialog.VBGetOpenFileName(a.Filename, a.FileTitle, FileMustExist, MultiSelect, a.ReadOnly, HideReadOnly,
                                  a.Filter, a.FilterIndex, "/tmp", "Pick one", "png", Owner, a.flags);
}

TEST_F(CommonDialog, FileDialogFlags) {
  const struct {
    bool mustExist, multiSelect, readOnly, hideReadOnly;
    std::int32_t flags;
    std::uint32_t expected;
  } open[] = {
      {false, false, false, false, 0, 0},
      {true, false, false, false, 0, 0x1000},
      {false, true, true, true, 0, 0x205},
      {false, false, false, false, 0x80000 | 0x20 | 0x40 | 0x8, 0x80008},  // hook and template bits cleared
  };
  // Each option adds its own bits to the caller's flags: the third row is 0x200 + 0x4 + 0x1 =
  // 0x205. In the last row 0x20 and 0x40 are removed while 0x80000 and 0x8 pass through.
  for (const auto& c : open) {
    OpenArguments a;
    a.ReadOnly = c.readOnly;
    a.flags = c.flags;
    Open(dialog, a, c.mustExist, c.multiSelect, c.hideReadOnly);
    EXPECT_EQ(backend.open.given.back().Flags, c.expected) << c.flags;
  }
  const struct {
    bool overwritePrompt;
    std::int32_t flags;
    // Saving has 0x4 set in every row, and the overwrite prompt adds 0x2. In the last row 0x60 is
    // dropped and 0x800 kept, giving 0x806.
    std::uint32_t expected;
  } save[] = {{false, 0, 0x4}, {true, 0, 0x6}, {true, 0x60 | 0x800, 0x806}};
  for (const auto& c : save) {
    std::string file, title, filter = "All|*.*";
    std::int32_t index = 1, flags = c.flags;
    dialog.VBGetSaveFileName(file, title, c.overwritePrompt, filter, index, "", "", "", kNoOwner, flags);
    EXPECT_EQ(backend.save.given.back().Flags, c.expected) << c.flags;
  }
}

// Bars and colons both become NULs, and the list ends with two of them. The chosen index counts
// pairs from 1, and Filter comes back as that pair alone. The strings need the s suffix, since a
// plain literal would be cut at its first NUL.
TEST_F(CommonDialog, FilterSeparatorsAndTheChosenPairComingBack) {
  const struct {
    const char* what;
    std::string filter;
    std::string given;  // as the dialog receives it
    std::int32_t chosen;
    std::string pair;  // what Filter comes back as
  } cases[] = {
      {"bars", "Pictures (*.png;*.bmp)|*.png;*.bmp|All files|*.*",
       "Pictures (*.png;*.bmp)\0*.png;*.bmp\0All files\0*.*\0\0"s, 2, "All files\0*.*"s},
      {"a colon is a separator too", "Images: PNG|*.png", "Images\0 PNG\0*.png\0\0"s, 1, "Images\0 PNG"s},
      {"an index past the pairs", "All|*.*", "All\0*.*\0\0"s, 3, ""},
  };
  for (const auto& c : cases) {
    backend.open.result = 1;
    // The callback refers to this iteration's case, so it has to be replaced before the next
    // dialog is shown, as the loop does.
    backend.open.choose = [&](OPENFILENAME& r) {
      // Ten characters and 250 NULs fill the 260-byte file buffer.
      r.lpstrFile = "/tmp/x.png"s + std::string(250, '\0');
      r.nFilterIndex = c.chosen;
    };
    OpenArguments a;
    a.Filter = c.filter;
    ASSERT_TRUE(Open(dialog, a)) << c.what;
    EXPECT_EQ(backend.open.given.back().lpstrFilter, c.given) << c.what;
    // An index past the last pair isn't an error: the call succeeds and the index comes back as 3,
    // with an empty filter.
    EXPECT_EQ(a.FilterIndex, c.chosen) << c.what;
    EXPECT_EQ(a.Filter, c.pair) << c.what;
  }
}

TEST_F(CommonDialog, FileBuffersResultsAndCancel) {
  backend.open.result = 1;
  backend.open.choose = [](OPENFILENAME& r) {
    // The bytes after the first NUL stand for leftovers in the buffer and must not reach Filename.
    r.lpstrFile = "/home/u/\xCE\xB1.png\0junk"s;
    r.lpstrFileTitle = "\xCE\xB1.png\0"s;
    r.Flags |= OFN_READONLY;
  };
  OpenArguments a;
  a.Filename = "start.png";
  const platform::HWND owner = 0x1234;
  ASSERT_TRUE(Open(dialog, a, false, false, false, static_cast<DialogOwner>(owner)));
  // Refers to the record of the latest dialog, so it is read only before the next Open adds
  // another.
  const OPENFILENAME& given = backend.open.given.back();
  EXPECT_EQ(given.lpstrFile, "start.png" + std::string(251, '\0')) << "padded to 260";
  EXPECT_EQ(given.lpstrFileTitle, std::string(260, '\0'));
  EXPECT_EQ(given.hwndOwner, owner);
  EXPECT_EQ(given.lpstrInitialDir, "/tmp");
  EXPECT_EQ(given.lpstrTitle, "Pick one");
  EXPECT_EQ(given.lpstrDefExt, "png");
  EXPECT_EQ(a.Filename, "/home/u/\xCE\xB1.png") << "cut at the first NUL";
  EXPECT_EQ(a.FileTitle, "\xCE\xB1.png");
  EXPECT_TRUE(a.ReadOnly);
  EXPECT_EQ(a.flags & OFN_READONLY, OFN_READONLY);
  EXPECT_EQ(dialog.APIReturn(), 1);

  // The box cleared in the dialog clears ReadOnly.
  backend.open.choose = [](OPENFILENAME& r) {
    r.lpstrFile = "/a"s;
    r.Flags &= ~OFN_READONLY;
  };
  a.ReadOnly = true;
  ASSERT_TRUE(Open(dialog, a));
  // The request still carries the read-only bit although the callback cleared it, so both
  // directions are checked: true goes in, false comes out.
  EXPECT_EQ(backend.open.given.back().Flags & OFN_READONLY, OFN_READONLY);
  EXPECT_FALSE(a.ReadOnly);

  // Several files: the folder and the names.
  backend.open.choose = [](OPENFILENAME& r) { r.lpstrFile = "/pics\0a.png\0b c.png\0\0"s; };
  ASSERT_TRUE(Open(dialog, a, false, /*MultiSelect=*/true));
  // With multiple selection the single NULs between names are kept and only the closing ones go,
  // unlike the single-file case, which is cut at the first NUL.
  EXPECT_EQ(a.Filename, "/pics\0a.png\0b c.png"s);

  // Without a callback the record stays as the dialog class filled it.
  backend.open.choose = nullptr;
  // A result of 0 is a cancel, and the backend's extended error is ignored even though one is set.
  // Any other failing result, here 0x3002, makes the extended error visible.
  const struct {
    std::int32_t result;
    std::uint32_t extended;
    std::int32_t expectedExtended;
  } failures[] = {{0, 0x3002, 0}, {0x3002, 0x3002, 0x3002}};
  for (const auto& f : failures) {
    backend.open.result = f.result;
    backend.extendedError = f.extended;
    OpenArguments b;
    b.Filename = "x", b.FileTitle = "y", b.flags = 5;
    EXPECT_FALSE(Open(dialog, b));
    EXPECT_EQ(dialog.APIReturn(), f.result);
    EXPECT_EQ(dialog.ExtendedError(), f.expectedExtended) << "a cancel leaves no extended error";
    // A failure clears the caller's arguments instead of leaving the old values, and the filter
    // index becomes -1.
    EXPECT_EQ(b.Filename, "");
    EXPECT_EQ(b.FileTitle, "");
    EXPECT_EQ(b.Filter, "");
    EXPECT_EQ(b.flags, 0);
    EXPECT_EQ(b.FilterIndex, -1);
  }
  std::string file = "x", title = "y", filter = "All|*.*";
  std::int32_t index = 1, flags = 3;
  EXPECT_FALSE(dialog.VBGetSaveFileName(file, title, true, filter, index, "", "", "", kNoOwner, flags));
  // The cancelled save leaves index 0, where the cancelled open leaves -1. The extended error was
  // still 0x3002 from the loop above, so the 0 checked next shows that a new dialog resets it.
  EXPECT_EQ(index, 0) << "a cancelled save";
  EXPECT_EQ(dialog.ExtendedError(), 0) << "reset by each dialog";
}

// The title is whatever follows the last slash, so a path ending in a slash has none.
TEST_F(CommonDialog, FileTitles) {
  const struct {
    const char* file;
    const char* title;
  } cases[] = {{"/home/u/b c.png", "b c.png"}, {"b.png", "b.png"}, {"/home/u/", ""}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(dialog.VBGetFileTitle(c.file), c.title) << c.file;
  // A name that doesn't fit gives an empty title, not a shortened one.
  EXPECT_EQ(dialog.VBGetFileTitle("/" + std::string(300, 'a')), "") << "longer than the buffer";
}

TEST_F(CommonDialog, ColourFlagsAndCustomColours) {
  const struct {
    bool anyColor, fullOpen, disableFullOpen;
    std::uint32_t expected;
  } cases[] = {{true, false, false, 0x101}, {false, false, false, 0x81}, {false, true, false, 0x83},
               {false, false, true, 0x85}};
  // All rows have 0x1. Any colour adds 0x100 and otherwise 0x80 is added, full open adds 0x2 and
  // disabling it 0x4. The caller's 0x30 is dropped every time. The colour passed in is the
  // dialog's starting colour, and a cancel replaces it with -1.
  for (const auto& c : cases) {
    std::int32_t color = 0x123456;
    EXPECT_FALSE(dialog.VBChooseColor(color, c.anyColor, c.fullOpen, c.disableFullOpen, kNoOwner, 0x30));
    EXPECT_EQ(backend.color.given.back().Flags, c.expected);
    EXPECT_EQ(backend.color.given.back().rgbResult, 0x123456u);
    EXPECT_EQ(color, -1) << "cancelled";
  }
  // The custom colours start out as system colours 0 to 15. Both ends are checked, and an index
  // outside the sixteen reads as -1.
  EXPECT_EQ(dialog.CustomColor(0), static_cast<std::int32_t>(platform::GetSysColor(0)));
  EXPECT_EQ(dialog.CustomColor(15), static_cast<std::int32_t>(platform::GetSysColor(15)));
  EXPECT_EQ(dialog.CustomColor(16), -1);
  EXPECT_EQ(dialog.CustomColor(-1), -1);
  dialog.CustomColor(16, 0x777777);
  dialog.CustomColor(3, 0x00FF00);
  EXPECT_EQ(dialog.CustomColor(3), 0x00FF00);

  backend.color.result = 1;
  backend.color.choose = [](CHOOSECOLOR& r) {
    r.rgbResult = 0x0000FF;
    // Edits one custom slot as well as the colour, to show that the slots are copied back after
    // the dialog.
    r.lpCustColors[5] = 0xABCDEF;
  };
  std::int32_t color = 0;
  ASSERT_TRUE(dialog.VBChooseColor(color, true, false, false, kNoOwner, 0));
  EXPECT_EQ(backend.color.given.back().lpCustColors[3], 0x00FF00u) << "the dialog gets the custom colours";
  EXPECT_EQ(backend.color.given.back().lpCustColors[15], platform::GetSysColor(15));
  EXPECT_EQ(color, 0x0000FF);
  EXPECT_EQ(dialog.CustomColor(5), 0xABCDEF) << "and keeps what the user changed";
}

TEST_F(CommonDialog, FontFlagsLogicalFontAndResult) {
  const struct {
    std::intptr_t printerDC;
    std::int32_t color, minSize, maxSize, flags;
    std::uint32_t expected;
    platform::HDC dc;
  } cases[] = {
      {-1, 0, 0, 0, 0, 0x41, 0},
      {-1, 0, 0, 0, 0x2, 0x42, 0},   // printer fonts asked for: no screen fonts added
      {77, 0, 0, 0, 0, 0x42, 77},    // a printer DC asks for printer fonts
      {-1, 0xFF, 0, 0, 0, 0x141, 0},
      {-1, 0, 8, 0, 0, 0x2041, 0},
      {-1, 0, 0, 0, 0x8 | 0x10 | 0x200 | 0x4, 0x45, 0},  // hook, template and apply bits cleared
  };
  // 0x40 is always set, with 0x1 for screen fonts unless printer fonts are wanted. A printer DC of
  // -1 means none and reaches the dialog as 0. A colour other than 0 adds 0x100 and a minimum size
  // adds 0x2000. In the last row only 0x4 survives from the caller's flags.
  for (const auto& c : cases) {
    StdFont font;
    // Fresh copies for each case, because the dialog takes both by reference and may change them.
    std::int32_t color = c.color, flags = c.flags;
    EXPECT_FALSE(dialog.VBChooseFont(font, c.printerDC, kNoOwner, color, c.minSize, c.maxSize, flags));
    EXPECT_EQ(backend.font.given.back().Flags, c.expected) << c.flags;
    EXPECT_EQ(backend.font.given.back().hDC, c.dc);
    EXPECT_EQ(backend.font.given.back().nSizeMin, c.minSize);
  }

  StdFont font;
  font.Name = "A face name longer than thirty-one bytes";
  font.Size = 12;
  font.Weight = 700;
  font.Italic = true;
  backend.font.result = 1;
  backend.font.choose = [](CHOOSEFONT& r) {
    r.lf.lfFaceName = "Serif";
    // Point sizes in the record are tenths of a point: 105 comes back as 10.5, and the 12 passed
    // in goes out as 120.
    r.iPointSize = 105;
    r.lf.lfWeight = 700;
    r.nFontType = BOLD_FONTTYPE;
    r.lf.lfUnderline = true;
    r.lf.lfItalic = false;
    r.rgbColors = 0x0000FF;
    r.Flags |= 0x100;
  };
  std::int32_t color = 0, flags = 0;
  ASSERT_TRUE(dialog.VBChooseFont(font, -1, kNoOwner, color, 0, 0, flags));
  const LOGFONT& given = backend.font.given.back().lf;
  // The height is negative and in pixels, and a point is 20 twips. At 15 twips per pixel, 12
  // points is 240 / 15 = 16, so -16.
  EXPECT_EQ(given.lfHeight, -static_cast<std::int32_t>(std::nearbyint(12.0 * 20 / platform::TwipsPerPixelY())));
  // The face name is cut to 31 bytes, leaving room for the closing NUL in a 32-byte field.
  EXPECT_EQ(given.lfFaceName, "A face name longer than thirty-");
  EXPECT_EQ(given.lfWeight, 700);
  EXPECT_TRUE(given.lfItalic);
  EXPECT_EQ(backend.font.given.back().iPointSize, 120);
  EXPECT_EQ(font.Name, "Serif");
  EXPECT_FLOAT_EQ(font.Size, 10.5f);
  EXPECT_TRUE(font.Bold);
  EXPECT_TRUE(font.Underline);
  EXPECT_FALSE(font.Italic);
  EXPECT_EQ(color, 0x0000FF);
  EXPECT_EQ(flags & 0x100, 0x100);
}

TEST_F(CommonDialog, PrintFlagsRangesAndPrinterSettings) {
  const struct {
    std::int32_t range;
    bool disablePages, disableSelection, showToFile, disableToFile, toFile, collate, preventWarning;
    std::uint32_t expected;
  } cases[] = {
      {0, false, false, true, false, false, false, false, 0x40100},
      {1, false, false, true, false, false, false, false, 0x40102},
      {2, false, false, true, false, false, false, false, 0x40101},
      {0, true, true, false, true, true, true, true, 0x40100 | 0x8 | 0x4 | 0x100000 | 0x80000 | 0x20 | 0x10 | 0x80},
  };
  // Page range 1 adds 0x2 and range 2 adds 0x1 to the constant 0x40100. showToFile works the other
  // way round from the other options: false adds a bit. The caller's 0xF000 is dropped in every
  // row.
  for (const auto& c : cases) {
    platform::HDC dc = 0;
    std::int32_t range = c.range, from = 2, to = 5, copies = 0;
    bool toFile = c.toFile, collate = c.collate;
    EXPECT_FALSE(dialog.VBPrintDlg(dc, range, c.disablePages, from, to, c.disableSelection, copies, c.showToFile,
                                   c.disableToFile, toFile, collate, c.preventWarning, kNoOwner, nullptr, 0xF000));
    const PRINTDLG& given = backend.print.given.back();
    EXPECT_EQ(given.Flags, c.expected) << c.range;
    EXPECT_EQ(given.nFromPage, 2);
    EXPECT_EQ(given.nToPage, 5);
    // The limits are fixed at 1 and 65535, while the from and to pages go through as given.
    EXPECT_EQ(given.nMinPage, 1);
    EXPECT_EQ(given.nMaxPage, 65535);
  }

  // Taken before the dialog so that the block the callback allocates is counted. The dialog class
  // must free it after copying the settings, or the check further down fails.
  const velumor::testing::HandleSnapshot before;
  backend.print.result = 1;
  backend.print.choose = [](PRINTDLG& r) {
    DEVMODE mode;
    mode.dmDeviceName = "A printer with a name of more than thirty-two bytes";
    mode.dmCopies = 3;
    mode.dmCollate = 1;
    mode.dmOrientation = DMORIENT_LANDSCAPE;
    mode.dmPaperSize = 9;
    mode.dmPrintQuality = -4;
    r.hDevMode = NewDeviceModeBlock(mode);
    r.hDC = 42;
    // Clears both range bits before setting one, so the answer holds a single choice; PD_PAGENUMS
    // comes back as range 1.
    r.Flags = (r.Flags & ~0x3u) | PD_PAGENUMS | PD_PRINTTOFILE;
    r.nFromPage = 3;
    r.nToPage = 4;
  };
  platform::HDC dc = 0;
  std::int32_t range = 0, from = 1, to = 1, copies = 0;
  bool toFile = false, collate = false;
  Printer printer;
  ASSERT_TRUE(dialog.VBPrintDlg(dc, range, false, from, to, false, copies, true, false, toFile, collate, false,
                                kNoOwner, &printer, 0));
  EXPECT_EQ(dc, 42u);
  EXPECT_EQ(range, 1);
  EXPECT_EQ(from, 3);
  EXPECT_EQ(to, 4);
  EXPECT_TRUE(toFile);
  // Copies and collation are read from the device-mode block: the callback sets them nowhere else.
  EXPECT_EQ(copies, 3);
  EXPECT_TRUE(collate);
  EXPECT_EQ(printer.Copies, 3);
  EXPECT_EQ(printer.Orientation, 2);
  EXPECT_EQ(printer.PaperSize, 9);
  EXPECT_EQ(printer.PrintQuality, -4);
  // The device name is cut to the 32 bytes of its field.
  EXPECT_EQ(dialog.PrinterDeviceName(), "A printer with a name of more th");
  before.ExpectUnchanged("the device-mode block is freed");

  // This answer has no device-mode block, so there is no new printer name to take and the old one
  // remains.
  backend.print.choose = [](PRINTDLG& r) { r.Flags = (r.Flags & ~0x3u) | PD_SELECTION; };
  ASSERT_TRUE(dialog.VBPrintDlg(dc, range, false, from, to, false, copies, true, false, toFile, collate, false,
                                kNoOwner, nullptr, 0));
  EXPECT_EQ(range, 2);
  EXPECT_EQ(dialog.PrinterDeviceName(), "A printer with a name of more th") << "kept from the last dialog";
}

TEST_F(CommonDialog, PageSetupMarginsUnitsAndFlags) {
  struct Margins {
    std::int32_t left = 0, minLeft = 0, right = 0, minRight = 0, top = 0, minTop = 0, bottom = 0, minBottom = 0;
  };
  // Shows the dialog with the margins as in-out arguments and returns the rest as a tuple, so a
  // caller need only name the values it checks.
  const auto show = [&](std::int32_t units, Margins& m, bool disableMargins = false, Printer* printer = nullptr) {
    std::int32_t paper = 0, orientation = 0, quality = 0;
    const bool ok = dialog.VBPageSetupDlg(kNoOwner, disableMargins, false, true, false, m.left, m.minLeft, m.right,
                                          m.minRight, m.top, m.minTop, m.bottom, m.minBottom, paper, orientation,
                                          quality, units, printer, 0);
    return std::tuple(ok, paper, orientation, quality);
  };
  const struct {
    std::int32_t units, margin, recorded;
    std::uint32_t flags;
  } cases[] = {{1, 20, 2000, 0x20B}, {0, 1, 1000, 0x207}, {5, 3, 300, 0x20B}};
  // Unit 0 is recorded in thousandths and adds 0x4. Unit 1 is recorded in hundredths and adds 0x8,
  // and the unlisted unit 5 is handled like 1: 3 becomes 300.
  for (const auto& c : cases) {
    Margins m;
    m.left = c.margin;
    m.minBottom = c.margin;
    std::get<0>(show(c.units, m));
    EXPECT_EQ(backend.pageSetup.given.back().rtMarginLeft, c.recorded) << c.units;
    EXPECT_EQ(backend.pageSetup.given.back().rtMinMarginBottom, c.recorded) << c.units;
    EXPECT_EQ(backend.pageSetup.given.back().Flags, c.flags) << c.units;
  }
  Margins m;
  show(1, m, /*disableMargins=*/true);
  // Disabling the margins adds 0x10 to the 0x20B of unit 1.
  EXPECT_EQ(backend.pageSetup.given.back().Flags, 0x21Bu);

  // Counted before the call, since a refused request must leave no record. 30,000,000 * 1000 is
  // far beyond a signed 32-bit margin, so the call has to fail before the backend is reached.
  const std::size_t shown = backend.pageSetup.given.size();
  m.left = 30'000'000;  // beyond what the record holds in thousandths of inches
  EXPECT_FALSE(std::get<0>(show(0, m)));
  EXPECT_EQ(backend.pageSetup.given.size(), shown) << "not shown";

  backend.pageSetup.result = 1;
  backend.pageSetup.choose = [](PAGESETUPDLG& r) {
    r.rtMarginLeft = 2049;   // 20.49 mm
    r.rtMarginRight = 2050;  // 20.5: halves go to even
    r.rtMarginTop = 2150;
    r.rtMinMarginLeft = 700;
    DEVMODE mode;
    mode.dmPaperSize = 9;
    mode.dmOrientation = DMORIENT_LANDSCAPE;
    mode.dmPrintQuality = -3;
    mode.dmCopies = 2;
    r.hDevMode = NewDeviceModeBlock(mode);
  };
  // The callback's device-mode block is allocated after this snapshot, so the closing check fails
  // if the dialog class keeps it.
  const velumor::testing::HandleSnapshot before;
  Margins chosen;
  Printer printer;
  const auto [ok, paper, orientation, quality] = show(1, chosen, false, &printer);
  ASSERT_TRUE(ok);
  EXPECT_EQ(chosen.left, 20);
  EXPECT_EQ(chosen.right, 20);
  // 2150 is 21.5 and gives 22, while 20.5 above gave 20. Together they tell rounding to even from
  // rounding halves up or down.
  EXPECT_EQ(chosen.top, 22);
  EXPECT_EQ(chosen.minLeft, 7);
  EXPECT_EQ(paper, 9);
  EXPECT_EQ(orientation, 2);
  EXPECT_EQ(quality, -3);
  EXPECT_EQ(printer.Copies, 2);
  EXPECT_EQ(printer.Orientation, 2);
  before.ExpectUnchanged("the device-mode block is freed");
}

// No library has this name, so the backend reports itself unavailable. Each dialog then behaves
// like a cancelled one: it returns false, empties the file name and sets the filter index and
// colour to -1.
TEST(GtkDialogs, WithoutGtkEveryDialogFailsCleanly) {
  GtkDialogBackend missing("libvelumor-no-such-gtk.so");
  EXPECT_FALSE(missing.Available());
  // A plain TEST has no fixture, so the backend is installed here. It is declared after the
  // backend and is therefore removed first.
  ScopedDialogBackend use(missing);
  cCommonDialog dialog;
  OpenArguments a;
  a.Filename = "kept?";
  EXPECT_FALSE(Open(dialog, a));
  EXPECT_EQ(a.Filename, "");
  EXPECT_EQ(a.FilterIndex, -1);
  std::int32_t color = 5;
  EXPECT_FALSE(dialog.VBChooseColor(color, true, false, false, kNoOwner, 0));
  EXPECT_EQ(color, -1);
  StdFont font;
  std::int32_t flags = 0;
  EXPECT_FALSE(dialog.VBChooseFont(font, -1, kNoOwner, color, 0, 0, flags));
  platform::HDC dc = 0;
  std::int32_t range = 0, from = 1, to = 1, copies = 0;
  bool toFile = false, collate = false;
  EXPECT_FALSE(dialog.VBPrintDlg(dc, range, false, from, to, false, copies, true, false, toFile, collate, false,
                                 kNoOwner, nullptr, 0));
  std::int32_t l = 1, ml = 0, r = 1, mr = 0, t = 1, mt = 0, b = 1, mb = 0, paper = 0, orientation = 0, quality = 0;
  EXPECT_FALSE(dialog.VBPageSetupDlg(kNoOwner, false, false, false, false, l, ml, r, mr, t, mt, b, mb, paper,
                                     orientation, quality, 1, nullptr, 0));
  // Only the last dialog's code is read here, and a backend that can't show anything reports 0,
  // the same as a cancel.
  EXPECT_EQ(dialog.APIReturn(), 0);
}

}  // namespace
}  // namespace velumor
