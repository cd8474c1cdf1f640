// The common dialogs on GTK 3. GTK is opened with dlopen when the first dialog is shown and
// stays loaded (it cannot be unloaded once started); its headers give only the types.
#include <velumor/dialogs/gtk_backend.h>

#include <velumor/dialogs/dialog_backend.h>

#ifdef VELUMOR_HAVE_GTK

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/window_system.h"

namespace velumor {

// The GTK functions in use. The list is expanded twice below, once into function pointers and once
// into their lookup, so a new function needs to be added just here. One name that the library
// lacks makes Resolve fail, and with it the whole backend.
#define VELUMOR_GTK_FUNCTIONS(X)                                                                                   \
  X(gtk_disable_setlocale) X(gtk_init_check) X(gtk_dialog_run) X(gtk_widget_destroy) X(gtk_widget_realize) X(gtk_widget_get_window)      \
  X(gtk_window_set_title) X(gtk_events_pending) X(gtk_main_iteration) X(gtk_file_chooser_dialog_new)              \
  X(gtk_file_chooser_set_select_multiple) X(gtk_file_chooser_set_do_overwrite_confirmation)                       \
  X(gtk_file_chooser_set_current_folder) X(gtk_file_chooser_set_filename) X(gtk_file_chooser_set_current_name)    \
  X(gtk_file_chooser_add_filter) X(gtk_file_chooser_set_filter) X(gtk_file_chooser_get_filter)                    \
  X(gtk_file_chooser_get_filenames) X(gtk_file_chooser_add_choice) X(gtk_file_chooser_set_choice)                 \
  X(gtk_file_chooser_get_choice) X(gtk_file_filter_new) X(gtk_file_filter_set_name) X(gtk_file_filter_add_pattern) \
  X(gtk_color_chooser_dialog_new) X(gtk_color_chooser_set_rgba) X(gtk_color_chooser_get_rgba)                     \
  X(gtk_color_chooser_set_use_alpha) X(gtk_color_chooser_add_palette) X(gtk_font_chooser_dialog_new)              \
  X(gtk_font_chooser_set_font_desc) X(gtk_font_chooser_get_font_desc) X(gtk_print_unix_dialog_new)                \
  X(gtk_print_unix_dialog_set_settings) X(gtk_print_unix_dialog_get_settings)                                     \
  X(gtk_print_unix_dialog_get_selected_printer) X(gtk_print_unix_dialog_set_support_selection)                    \
  X(gtk_print_unix_dialog_set_has_selection) X(gtk_print_unix_dialog_set_manual_capabilities)                     \
  X(gtk_print_settings_new) X(gtk_print_settings_set_n_copies) X(gtk_print_settings_get_n_copies)                 \
  X(gtk_print_settings_set_collate) X(gtk_print_settings_get_collate) X(gtk_print_settings_set_print_pages)       \
  X(gtk_print_settings_get_print_pages) X(gtk_print_settings_set_page_ranges) X(gtk_print_settings_get_page_ranges) \
  X(gtk_print_settings_get_orientation) X(gtk_print_settings_get_paper_size) X(gtk_print_settings_get_quality)    \
  X(gtk_printer_get_name) X(gtk_printer_is_virtual) X(gtk_paper_size_get_name) X(gtk_page_setup_new)              \
  X(gtk_page_setup_set_left_margin) X(gtk_page_setup_set_right_margin) X(gtk_page_setup_set_top_margin)           \
  X(gtk_page_setup_set_bottom_margin) X(gtk_page_setup_get_left_margin) X(gtk_page_setup_get_right_margin)        \
  X(gtk_page_setup_get_top_margin) X(gtk_page_setup_get_bottom_margin) X(gtk_page_setup_get_orientation)          \
  X(gtk_page_setup_get_paper_size) X(gtk_page_setup_unix_dialog_new) X(gtk_page_setup_unix_dialog_set_page_setup)  \
  X(gtk_page_setup_unix_dialog_get_page_setup) X(gtk_page_setup_unix_dialog_get_print_settings)                   \
  X(gdk_display_get_default) X(gdk_display_sync) X(gdk_window_set_transient_for) X(g_type_check_instance_is_a)                    \
  X(g_object_unref) X(g_object_set) X(g_free) X(g_slist_free) X(g_timeout_add) X(g_source_remove)                 \
  X(pango_font_description_new) X(pango_font_description_free) X(pango_font_description_set_family)               \
  X(pango_font_description_set_size) X(pango_font_description_set_weight) X(pango_font_description_set_style)     \
  X(pango_font_description_get_family) X(pango_font_description_get_size) X(pango_font_description_get_weight)    \
  X(pango_font_description_get_style)

// The opened library and its functions, each pointer under the name of its function, so a call
// reads like plain GTK with the struct in front. The pointers are null until Resolve has run.
struct GtkDialogBackend::Gtk {
  void* library = nullptr;
// The :: takes the type from GTK's own declaration; the member has the same name and would
// otherwise hide it.
#define VELUMOR_GTK_POINTER(name) decltype(&::name) name = nullptr;
  VELUMOR_GTK_FUNCTIONS(VELUMOR_GTK_POINTER)
#undef VELUMOR_GTK_POINTER

  bool Resolve() {
// Stops at the first missing name and leaves the pointers after it null, so a struct whose Resolve
// failed must be thrown away, as Load does.
#define VELUMOR_GTK_RESOLVE(name)                                      \
  name = reinterpret_cast<decltype(name)>(::dlsym(library, #name)); \
  if (!name) return false;
    VELUMOR_GTK_FUNCTIONS(VELUMOR_GTK_RESOLVE)
#undef VELUMOR_GTK_RESOLVE
    // GTK's X11 backend, present when GTK was built with it; declared here so that no X11 header
    // is needed.
    gdk_x11_display_get_type = reinterpret_cast<GType (*)()>(::dlsym(library, "gdk_x11_display_get_type"));
    // Unlike the functions in the list, these two may be missing without making Resolve fail;
    // ForeignOwner tests both before it calls them.
    gdk_x11_window_foreign_new_for_display = reinterpret_cast<GdkWindow* (*)(GdkDisplay*, unsigned long)>(
        ::dlsym(library, "gdk_x11_window_foreign_new_for_display"));
    return true;
  }
  GType (*gdk_x11_display_get_type)() = nullptr;
  GdkWindow* (*gdk_x11_window_foreign_new_for_display)(GdkDisplay*, unsigned long) = nullptr;

  // The owner as a GDK window, when GTK runs on the same kind of display as our windows (on
  // Wayland GTK cannot parent a dialog to another client's surface: it has no foreign parent).
  GdkWindow* ForeignOwner(platform::HWND owner) {
    // Gives a new reference that the caller must drop, or nullptr when the dialog has to go
    // without a parent. The null tests come first because the type check itself calls
    // gdk_x11_display_get_type. That check is needed because an X11 window id means nothing to GTK
    // on another kind of display.
    const platform::NativeWindow native = platform::CurrentWindowSystem().NativeWindowOf(owner);
    GdkDisplay* display = gdk_display_get_default();
    if (native.kind != platform::NativeWindow::Kind::X11 || !display || !gdk_x11_display_get_type ||
        !gdk_x11_window_foreign_new_for_display ||
        !g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(display), gdk_x11_display_get_type())) {
      return nullptr;
    }
    return gdk_x11_window_foreign_new_for_display(display, static_cast<unsigned long>(native.id));
  }
};

namespace {

using Gtk = GtkDialogBackend::Gtk;

// Our own windows keep handling their events while a dialog runs.
gboolean PumpOurWindows(gpointer) {
  // Runs from a timer inside GTK's main loop; TRUE keeps the timer going.
  platform::DispatchPendingMessages();
  return TRUE;
}

// Runs the dialog modally over its owner, destroys it and lets GTK finish with it.
template <class Read>
gint RunDialog(Gtk& gtk, GtkWidget* dialog, platform::HWND owner, Read read) {
  // Realizing creates the dialog's GDK window without showing it, so the owner can be set before
  // the dialog appears. Without it gtk_widget_get_window would give null.
  gtk.gtk_widget_realize(dialog);
  GdkWindow* foreign = gtk.ForeignOwner(owner);
  if (foreign) gtk.gdk_window_set_transient_for(gtk.gtk_widget_get_window(dialog), foreign);
  // gtk_dialog_run blocks in GTK's own loop, so a timer gives our windows their turn every 50 ms.
  // It is removed as soon as the dialog ends, before the loop below handles GTK's remaining
  // events.
  const guint pump = gtk.g_timeout_add(50, PumpOurWindows, nullptr);
  const gint response = gtk.gtk_dialog_run(reinterpret_cast<GtkDialog*>(dialog));
  gtk.g_source_remove(pump);
  // read takes the choices out of the widgets, so it has to run before the dialog is destroyed. A
  // cancel skips it and leaves the record as it was.
  if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK) read();
  gtk.gtk_widget_destroy(dialog);
  if (foreign) gtk.g_object_unref(foreign);
  // The unmap is only queued on GTK's connection: wait until the server has done it, so the
  // dialog is off the screen when the call returns.
  if (GdkDisplay* display = gtk.gdk_display_get_default()) gtk.gdk_display_sync(display);
  while (gtk.gtk_events_pending()) gtk.gtk_main_iteration();
  return response;
}

// The file dialog's own button answers ACCEPT, while GTK's ready-made colour and font dialogs
// answer OK, so both count.
bool Accepted(gint response) { return response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK; }

std::string CutAtNul(const std::string& text) { return text.substr(0, text.find('\0')); }

// One GTK filter per description and pattern pair; "*.*" means every file here.
std::vector<GtkFileFilter*> AddFilters(Gtk& gtk, GtkFileChooser* chooser, const std::string& filter) {
  // Expects the NUL-separated list that DialogFilter builds. Text, NUL, *.txt;*.md, NUL, NUL
  // splits into four parts, loses the two empty ones at the end and gives one filter with two
  // patterns.
  std::vector<GtkFileFilter*> filters;
  std::vector<std::string> parts(1);
  for (const char c : filter) {
    if (c == '\0') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  while (!parts.empty() && parts.back().empty()) parts.pop_back();  // the closing NULs
  // Steps by pairs; a last description without a pattern gets no filter.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    GtkFileFilter* f = gtk.gtk_file_filter_new();
    gtk.gtk_file_filter_set_name(f, parts[i].c_str());
    std::string patterns = parts[i + 1];
    std::size_t start = 0;
    while (start <= patterns.size()) {
      // Without a further semicolon find gives npos, which min turns into the end of the text;
      // start then lands one past the end and stops the loop.
      const std::size_t end = std::min(patterns.find(';', start), patterns.size());
      std::string pattern = patterns.substr(start, end - start);
      // A pattern of blanks alone becomes empty here: npos as a length erases it all, and npos + 1
      // wraps to 0 in the next line. Empty patterns are then skipped.
      pattern.erase(0, pattern.find_first_not_of(' '));
      pattern.erase(pattern.find_last_not_of(' ') + 1);
      if (pattern == "*.*") pattern = "*";
      if (!pattern.empty()) gtk.gtk_file_filter_add_pattern(f, pattern.c_str());
      start = end + 1;
    }
    // The chooser takes over the filter, so the pointers kept here are good until the dialog is
    // destroyed. Their order matches the pairs, which makes position + 1 the filter index.
    gtk.gtk_file_chooser_add_filter(chooser, f);
    filters.push_back(f);
  }
  return filters;
}

// Shared by the open and save dialogs: sets up the chooser from the record, runs it and writes the
// answer back into the record. The result is 1 or 0, and cCommonDialog takes 1 as accepted.
std::int32_t FileDialog(Gtk& gtk, OPENFILENAME& record, bool save) {
  const std::string title = !record.lpstrTitle.empty() ? record.lpstrTitle : save ? "Save As" : "Open";
  GtkWidget* dialog = gtk.gtk_file_chooser_dialog_new(
      title.c_str(), nullptr, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = reinterpret_cast<GtkFileChooser*>(dialog);
  gtk.gtk_file_chooser_set_select_multiple(chooser, !save && (record.Flags & OFN_ALLOWMULTISELECT));
  gtk.gtk_file_chooser_set_do_overwrite_confirmation(chooser, save && (record.Flags & OFN_OVERWRITEPROMPT));
  // The starting folder is set first, so that a folder in the given file name, set next, takes its
  // place.
  if (!record.lpstrInitialDir.empty()) gtk.gtk_file_chooser_set_current_folder(chooser, record.lpstrInitialDir.c_str());
  const std::filesystem::path given = CutAtNul(record.lpstrFile);
  // A file to save need not exist yet, so its folder and name are set apart: "/home/a.txt" gives
  // folder /home and name a.txt. The open dialog selects the file itself.
  if (save && !given.empty()) {
    if (given.has_parent_path()) gtk.gtk_file_chooser_set_current_folder(chooser, given.parent_path().c_str());
    gtk.gtk_file_chooser_set_current_name(chooser, given.filename().c_str());
  } else if (!given.empty()) {
    gtk.gtk_file_chooser_set_filename(chooser, given.c_str());
  }
  const auto filters = AddFilters(gtk, chooser, record.lpstrFilter);
  // nFilterIndex counts from 1. An index outside the list leaves the choice of filter to GTK.
  if (record.nFilterIndex >= 1 && static_cast<std::size_t>(record.nFilterIndex) <= filters.size()) {
    gtk.gtk_file_chooser_set_filter(chooser, filters[static_cast<std::size_t>(record.nFilterIndex - 1)]);
  }
  // The read-only box is made from a chooser choice without options, which GTK shows as a check
  // box. Its state is the text "true" or "false".
  const bool readOnlyBox = !save && !(record.Flags & OFN_HIDEREADONLY);
  if (readOnlyBox) {
    gtk.gtk_file_chooser_add_choice(chooser, "readonly", "Open as read-only", nullptr, nullptr);
    gtk.gtk_file_chooser_set_choice(chooser, "readonly", (record.Flags & OFN_READONLY) ? "true" : "false");
  }
  const gint response = RunDialog(gtk, dialog, record.hwndOwner, [&] {
    std::vector<std::string> names;
    // The list and its strings belong to the caller, so each name is copied and then freed, and
    // the list goes last.
    GSList* list = gtk.gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = list; item; item = item->next) {
      names.emplace_back(static_cast<const char*>(item->data));
      gtk.g_free(item->data);
    }
    gtk.g_slist_free(list);
    if (names.empty()) return;
    std::filesystem::path first = names[0];
    // The extension is added to a name that has none: with "txt", /tmp/report becomes
    // /tmp/report.txt and /tmp/report.csv stays.
    if (save && !record.lpstrDefExt.empty() && !first.has_extension()) first += "." + record.lpstrDefExt;
    std::string file = first.string();
    if (names.size() > 1) {
      // The folder, then each name, as a multiple selection is listed.
      file = first.parent_path().string();
      for (const std::string& name : names) file += std::string(1, '\0') + std::filesystem::path(name).filename().string();
      // This NUL and the one added to lpstrFile below form the double NUL that ends the list: /d/a
      // and /d/b give /d, NUL, a, NUL, b, NUL, NUL.
      file += '\0';
    }
    record.lpstrFile = file + std::string(1, '\0');
    record.lpstrFileTitle = first.filename().string() + std::string(1, '\0');
    // The active filter is found by its pointer and reported from 1; the index stays as it was
    // when none is active.
    const auto active = std::find(filters.begin(), filters.end(), gtk.gtk_file_chooser_get_filter(chooser));
    if (active != filters.end()) record.nFilterIndex = static_cast<std::int32_t>(active - filters.begin()) + 1;
    if (readOnlyBox) {
      const char* choice = gtk.gtk_file_chooser_get_choice(chooser, "readonly");
      const bool readOnly = choice && std::string_view(choice) == "true";
      record.Flags = readOnly ? (record.Flags | OFN_READONLY) : (record.Flags & ~OFN_READONLY);
    }
  });
  return Accepted(response) && !CutAtNul(record.lpstrFile).empty() ? 1 : 0;
}

// A COLORREF keeps red in the low byte, then green, then blue: 0x00FF8000 gives red 0, green
// 128/255 (about 0.5) and blue 1. Alpha is fixed at 1, fully opaque.
GdkRGBA ToRgba(platform::COLORREF color) {
  return {(color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0, 1.0};
}

// Clamping keeps a channel from spilling into the next byte, and rounding instead of truncating
// makes a colour from ToRgba come back as the same bytes.
platform::COLORREF FromRgba(const GdkRGBA& rgba) {
  const auto channel = [](double v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return channel(rgba.red) | (channel(rgba.green) << 8) | (channel(rgba.blue) << 16);
}

// Maps GTK's paper names to dmPaperSize codes, so "iso_a4" gives 9. A null or unlisted name gives
// 0.
std::int16_t PaperCode(const char* name) {
  const std::string_view paper = name ? name : "";
  const struct {
    std::string_view name;
    std::int16_t code;
  } papers[] = {{"na_letter", 1}, {"na_legal", 5}, {"iso_a3", 8}, {"iso_a4", 9}, {"iso_a5", 11}, {"iso_b5", 13}};
  for (const auto& p : papers) {
    if (paper == p.name) return p.code;
  }
  return 0;
}

// The negative values are named quality levels, not resolutions. Normal quality and values not
// listed here give -3.
std::int16_t QualityCode(GtkPrintQuality quality) {
  switch (quality) {
    case GTK_PRINT_QUALITY_DRAFT: return -1;
    case GTK_PRINT_QUALITY_LOW: return -2;
    case GTK_PRINT_QUALITY_HIGH: return -4;
    default: return -3;
  }
}

// The two reversed orientations fold into their plain forms, so reverse landscape is reported as
// landscape.
std::int16_t OrientationCode(GtkPageOrientation orientation) {
  return orientation == GTK_PAGE_ORIENTATION_LANDSCAPE || orientation == GTK_PAGE_ORIENTATION_REVERSE_LANDSCAPE
             ? DMORIENT_LANDSCAPE
             : DMORIENT_PORTRAIT;
}

}  // namespace

GtkDialogBackend::GtkDialogBackend(std::string libraryName) : libraryName_(std::move(libraryName)) {}
GtkDialogBackend::~GtkDialogBackend() = default;  // GTK stays loaded: it cannot be stopped

GtkDialogBackend::Gtk* GtkDialogBackend::Load() {
  // One attempt is made and its outcome kept: after a failure gtk_ is null and later calls give
  // nullptr at once instead of trying again.
  if (tried_) return gtk_.get();
  // Without our display GTK would start on nothing, or on a display our windows are not on.
  if (std::string_view(platform::WindowSystemName()) == "none") return nullptr;
  // Set after the display test, so a call made while there is no window system does not use up the
  // attempt.
  tried_ = true;
  auto gtk = std::make_unique<Gtk>();
  // Global: GTK's UI descriptions find types by their functions' names in the process.
  gtk->library = ::dlopen(libraryName_.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  if (!gtk->library) return nullptr;
  if (!gtk->Resolve()) {
    ::dlclose(gtk->library);
    return nullptr;
  }
  // Has to come before gtk_init_check, which would otherwise set the locale for the whole process.
  gtk->gtk_disable_setlocale();  // the host's locale is the host's to choose
  // Unlike gtk_init, this returns FALSE when no display can be opened instead of ending the
  // program.
  if (!gtk->gtk_init_check(nullptr, nullptr)) {
    ::dlclose(gtk->library);
    return nullptr;
  }
  // Stored last, so a non-null gtk_ means that the listed functions were found and GTK has
  // started.
  gtk_ = std::move(gtk);
  return gtk_.get();
}

// Not a plain query: the first call may load and start GTK.
bool GtkDialogBackend::Available() { return Load() != nullptr; }

// Without GTK the answer is 0, which cCommonDialog cannot tell from a cancel.
std::int32_t GtkDialogBackend::GetOpenFileNameA(OPENFILENAME& record) {
  Gtk* gtk = Load();
  return gtk ? FileDialog(*gtk, record, false) : 0;
}

std::int32_t GtkDialogBackend::GetSaveFileNameA(OPENFILENAME& record) {
  Gtk* gtk = Load();
  return gtk ? FileDialog(*gtk, record, true) : 0;
}

std::int32_t GtkDialogBackend::ChooseColorA(CHOOSECOLOR& record) {
  Gtk* gtk = Load();
  if (!gtk) return 0;
  GtkWidget* dialog = gtk->gtk_color_chooser_dialog_new("Color", nullptr);
  auto* chooser = reinterpret_cast<GtkColorChooser*>(dialog);
  gtk->gtk_color_chooser_set_use_alpha(chooser, FALSE);
  std::array<GdkRGBA, 16> custom{};
  std::transform(record.lpCustColors.begin(), record.lpCustColors.end(), custom.begin(), ToRgba);
  // Shows the 16 custom colours in two rows of 8. Adding a palette replaces GTK's default colours.
  gtk->gtk_color_chooser_add_palette(chooser, GTK_ORIENTATION_HORIZONTAL, 8, 16, custom.data());
  const GdkRGBA initial = ToRgba(record.rgbResult);
  if (record.Flags & CC_RGBINIT) gtk->gtk_color_chooser_set_rgba(chooser, &initial);
  // CC_PREVENTFULLOPEN wins when both flags are set, and the dialog then starts without the
  // editor.
  if ((record.Flags & CC_FULLOPEN) && !(record.Flags & CC_PREVENTFULLOPEN)) {
    gtk->g_object_set(dialog, "show-editor", TRUE, nullptr);
  }
  const gint response = RunDialog(*gtk, dialog, record.hwndOwner, [&] {
    GdkRGBA chosen{};
    gtk->gtk_color_chooser_get_rgba(chooser, &chosen);
    record.rgbResult = FromRgba(chosen);
  });
  return Accepted(response) ? 1 : 0;
}

std::int32_t GtkDialogBackend::ChooseFontA(CHOOSEFONT& record) {
  Gtk* gtk = Load();
  if (!gtk) return 0;
  GtkWidget* dialog = gtk->gtk_font_chooser_dialog_new("Font", nullptr);
  auto* chooser = reinterpret_cast<GtkFontChooser*>(dialog);
  PangoFontDescription* initial = gtk->pango_font_description_new();
  gtk->pango_font_description_set_family(initial, record.lf.lfFaceName.c_str());
  // Tenths of a point to Pango units, of which PANGO_SCALE (1024) make a point: 120 gives 122880 /
  // 10 = 12288. Multiplying first keeps fractions of a point.
  gtk->pango_font_description_set_size(initial, record.iPointSize * PANGO_SCALE / 10);
  gtk->pango_font_description_set_weight(initial, static_cast<PangoWeight>(record.lf.lfWeight));
  gtk->pango_font_description_set_style(initial, record.lf.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  gtk->gtk_font_chooser_set_font_desc(chooser, initial);
  gtk->pango_font_description_free(initial);
  const gint response = RunDialog(*gtk, dialog, record.hwndOwner, [&] {
    // Underline and strikeout have no counterpart in a Pango description, so those fields of lf
    // keep the caller's values.
    PangoFontDescription* chosen = gtk->gtk_font_chooser_get_font_desc(chooser);
    if (!chosen) return;
    const char* family = gtk->pango_font_description_get_family(chosen);
    record.lf.lfFaceName = std::string(family ? family : "").substr(0, kFaceNameBytes - 1);
    // Rounded because the way in cut a fraction: 82 went in as 8396 units, which is 81.99 tenths
    // and must come back as 82.
    record.iPointSize = static_cast<std::int32_t>(
        std::lround(gtk->pango_font_description_get_size(chosen) * 10.0 / PANGO_SCALE));
    record.lf.lfWeight = gtk->pango_font_description_get_weight(chosen);
    record.lf.lfItalic = gtk->pango_font_description_get_style(chosen) != PANGO_STYLE_NORMAL;
    // Bold is worked out from the weight: 700 and up is bold, semi-bold 600 is not.
    record.nFontType = record.lf.lfWeight >= PANGO_WEIGHT_BOLD ? BOLD_FONTTYPE : 0;
    gtk->pango_font_description_free(chosen);
  });
  return Accepted(response) ? 1 : 0;
}

std::int32_t GtkDialogBackend::PrintDlgA(PRINTDLG& record) {
  Gtk* gtk = Load();
  if (!gtk) return 0;
  GtkWidget* dialog = gtk->gtk_print_unix_dialog_new("Print", nullptr);
  auto* print = reinterpret_cast<GtkPrintUnixDialog*>(dialog);
  GtkPrintSettings* settings = gtk->gtk_print_settings_new();
  gtk->gtk_print_settings_set_collate(settings, (record.Flags & PD_COLLATE) != 0);
  if (record.Flags & PD_PAGENUMS) {
    // Record pages count from 1 and GTK's from 0: 3 to 5 becomes 2 to 4. max keeps a 0 from
    // turning into -1.
    GtkPageRange range{std::max(record.nFromPage, 1) - 1, std::max(record.nToPage, 1) - 1};
    gtk->gtk_print_settings_set_page_ranges(settings, &range, 1);
    gtk->gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_RANGES);
  } else if (record.Flags & PD_SELECTION) {
    gtk->gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_SELECTION);
  }
  gtk->gtk_print_unix_dialog_set_settings(print, settings);
  // The dialog holds its own reference to the settings, so ours is dropped.
  gtk->g_object_unref(settings);
  gtk->gtk_print_unix_dialog_set_support_selection(print, !(record.Flags & PD_NOSELECTION));
  gtk->gtk_print_unix_dialog_set_has_selection(print, !(record.Flags & PD_NOSELECTION));
  gtk->gtk_print_unix_dialog_set_manual_capabilities(
      print, static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
                                               ((record.Flags & PD_NOPAGENUMS) ? 0 : GTK_PRINT_CAPABILITY_PAGE_SET)));
  const gint response = RunDialog(*gtk, dialog, record.hwndOwner, [&] {
    GtkPrintSettings* chosen = gtk->gtk_print_unix_dialog_get_settings(print);
    GtkPrinter* printer = gtk->gtk_print_unix_dialog_get_selected_printer(print);
    DEVMODE mode;
    mode.dmDeviceName = printer ? std::string(gtk->gtk_printer_get_name(printer)).substr(0, kDeviceNameBytes) : "";
    mode.dmCopies = static_cast<std::int16_t>(gtk->gtk_print_settings_get_n_copies(chosen));
    mode.dmCollate = gtk->gtk_print_settings_get_collate(chosen) ? 1 : 0;
    mode.dmOrientation = OrientationCode(gtk->gtk_print_settings_get_orientation(chosen));
    GtkPaperSize* paper = gtk->gtk_print_settings_get_paper_size(chosen);
    mode.dmPaperSize = paper ? PaperCode(gtk->gtk_paper_size_get_name(paper)) : 0;
    mode.dmPrintQuality = QualityCode(gtk->gtk_print_settings_get_quality(chosen));
    // The block passes to the caller, which has to free it; VBPrintDlg does so through
    // TakeDeviceMode. If none could be made the handle is 0.
    record.hDevMode = NewDeviceModeBlock(mode);
    record.hDC = 0;  // printing goes through GTK: there is no printer device context
    record.nCopies = mode.dmCopies;
    // The flags sent in are cleared first, so those set below describe the user's choice and not
    // the caller's request.
    record.Flags &= ~(PD_PAGENUMS | PD_SELECTION | PD_PRINTTOFILE | PD_COLLATE);
    if (mode.dmCollate) record.Flags |= PD_COLLATE;
    if (printer && gtk->gtk_printer_is_virtual(printer)) record.Flags |= PD_PRINTTOFILE;
    const GtkPrintPages pages = gtk->gtk_print_settings_get_print_pages(chosen);
    if (pages == GTK_PRINT_PAGES_SELECTION) record.Flags |= PD_SELECTION;
    if (pages == GTK_PRINT_PAGES_RANGES) {
      gint count = 0;
      GtkPageRange* ranges = gtk->gtk_print_settings_get_page_ranges(chosen, &count);
      if (ranges && count > 0) {
        record.Flags |= PD_PAGENUMS;
        // Several ranges are reported as one span from the first start to the last end: pages 2-3
        // and 7-9 give 2 and 9.
        record.nFromPage = ranges[0].start + 1;
        record.nToPage = ranges[count - 1].end + 1;
      }
      gtk->g_free(ranges);
    }
    gtk->g_object_unref(chosen);
  });
  return Accepted(response) ? 1 : 0;
}

std::int32_t GtkDialogBackend::PageSetupDlgA(PAGESETUPDLG& record) {
  Gtk* gtk = Load();
  if (!gtk) return 0;
  // Unit and scale are chosen together and must match the factor in VBPageSetupDlg: 2540 means
  // 25.4 mm, or 2.54 inches without the flag.
  const bool millimetres = (record.Flags & PSD_INHUNDREDTHSOFMILLIMETERS) != 0;
  const GtkUnit unit = millimetres ? GTK_UNIT_MM : GTK_UNIT_INCH;
  const double scale = millimetres ? 100.0 : 1000.0;
  GtkWidget* dialog = gtk->gtk_page_setup_unix_dialog_new("Page Setup", nullptr);
  auto* setupDialog = reinterpret_cast<GtkPageSetupUnixDialog*>(dialog);
  GtkPageSetup* setup = gtk->gtk_page_setup_new();
  gtk->gtk_page_setup_set_left_margin(setup, record.rtMarginLeft / scale, unit);
  gtk->gtk_page_setup_set_right_margin(setup, record.rtMarginRight / scale, unit);
  gtk->gtk_page_setup_set_top_margin(setup, record.rtMarginTop / scale, unit);
  gtk->gtk_page_setup_set_bottom_margin(setup, record.rtMarginBottom / scale, unit);
  gtk->gtk_page_setup_unix_dialog_set_page_setup(setupDialog, setup);
  gtk->g_object_unref(setup);
  const gint response = RunDialog(*gtk, dialog, record.hwndOwner, [&] {
    GtkPageSetup* chosen = gtk->gtk_page_setup_unix_dialog_get_page_setup(setupDialog);
    // The inverse of the division above; rounding absorbs what the floating-point conversion
    // between units loses.
    const auto margin = [&](double value) { return static_cast<std::int32_t>(std::lround(value * scale)); };
    record.rtMarginLeft = margin(gtk->gtk_page_setup_get_left_margin(chosen, unit));
    record.rtMarginRight = margin(gtk->gtk_page_setup_get_right_margin(chosen, unit));
    record.rtMarginTop = margin(gtk->gtk_page_setup_get_top_margin(chosen, unit));
    record.rtMarginBottom = margin(gtk->gtk_page_setup_get_bottom_margin(chosen, unit));
    DEVMODE mode;
    mode.dmOrientation = OrientationCode(gtk->gtk_page_setup_get_orientation(chosen));
    GtkPaperSize* paper = gtk->gtk_page_setup_get_paper_size(chosen);
    mode.dmPaperSize = paper ? PaperCode(gtk->gtk_paper_size_get_name(paper)) : 0;
    GtkPrintSettings* settings = gtk->gtk_page_setup_unix_dialog_get_print_settings(setupDialog);
    // The dialog was given no print settings, so it may have none; copies and quality then keep
    // DEVMODE's defaults.
    if (settings) {
      mode.dmCopies = static_cast<std::int16_t>(gtk->gtk_print_settings_get_n_copies(settings));
      mode.dmPrintQuality = QualityCode(gtk->gtk_print_settings_get_quality(settings));
      gtk->g_object_unref(settings);
    }
    // As in PrintDlgA, the caller frees the block.
    record.hDevMode = NewDeviceModeBlock(mode);
  });
  return Accepted(response) ? 1 : 0;
}

}  // namespace velumor

#else  // built without GTK's headers: every dialog fails

namespace velumor {

// Defined though empty, because gtk_ needs a complete type where the destructor is defined.
struct GtkDialogBackend::Gtk {};

GtkDialogBackend::GtkDialogBackend(std::string libraryName) : libraryName_(std::move(libraryName)) {}
GtkDialogBackend::~GtkDialogBackend() = default;
GtkDialogBackend::Gtk* GtkDialogBackend::Load() { return nullptr; }
bool GtkDialogBackend::Available() { return false; }
// From here on each dialog answers 0 and leaves its record alone, so callers see what they see
// after a cancel.
std::int32_t GtkDialogBackend::GetOpenFileNameA(OPENFILENAME&) { return 0; }
std::int32_t GtkDialogBackend::GetSaveFileNameA(OPENFILENAME&) { return 0; }
std::int32_t GtkDialogBackend::ChooseColorA(CHOOSECOLOR&) { return 0; }
std::int32_t GtkDialogBackend::ChooseFontA(CHOOSEFONT&) { return 0; }
std::int32_t GtkDialogBackend::PrintDlgA(PRINTDLG&) { return 0; }
std::int32_t GtkDialogBackend::PageSetupDlgA(PAGESETUPDLG&) { return 0; }

}  // namespace velumor

#endif
