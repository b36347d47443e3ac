#pragma once
// The JSON inventory export and import behind the two buttons of the folders
// page: a file dialog, then the store's export written to the chosen file or
// the chosen file handed to the store's import, and a toast with the outcome.
// The document itself is the store's business; nothing here looks inside it.

#include "ui/app/state.hpp"
#include "ui/compat/choosers.hpp"
#include "ui/gobj.hpp"

#include <gtk/gtk.h>

namespace prefs::folders {

void choose_export_file(GtkButton* button, const app::StatePtr& state);
void choose_import_file(GtkButton* button, const app::StatePtr& state);

// The completions of the two file dialogs. The button is the reporting
// widget of the toasts; once it is gone (the preferences window closed) the
// result is dropped without a word.
void finish_export(compat::FileDialogResult result, const gobj::WeakRef<GtkWidget>& button, const app::StatePtr& state);
void finish_import(compat::FileDialogResult result, const gobj::WeakRef<GtkWidget>& button, const app::StatePtr& state);

}  // namespace prefs::folders
