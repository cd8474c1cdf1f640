/*
 * Picks the backend that shows the dialogs: the one set last, or a GTK one built on first use.
 */
#include <velumor/dialogs/dialog_backend.h>

#include <utility>

#include <velumor/dialogs/gtk_backend.h>

namespace velumor {
namespace {

DialogBackend*& ChosenBackend() {
  static DialogBackend* backend = nullptr;
  return backend;
}

}  // namespace

// Returns the previous backend so that it can be restored; nullptr selects GTK again.
DialogBackend* SetDialogBackend(DialogBackend* backend) { return std::exchange(ChosenBackend(), backend); }

DialogBackend& CurrentDialogBackend() {
  if (DialogBackend* chosen = ChosenBackend()) return *chosen;
  static GtkDialogBackend gtk;
  return gtk;
}

}  // namespace velumor
