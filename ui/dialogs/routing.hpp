#pragma once
// Where the dialog shown for a window and a toast for it are found while the
// preferences window may be open over it.

#include "ui/app/state.hpp"

#include <gtk/gtk.h>

#include <string_view>

namespace dialogs {

// The dialog shown for a window: that of the preferences window when it is
// open for the window and shows one, else the window's own; null for none.
GtkWindow* visible_dialog(GtkWindow* window);

// On the preferences window when it is open and is `parent` or transient for
// it, else through the application state's message sinks.
void show_toast(GtkWidget* parent, app::AppState& state, std::string_view text);

}  // namespace dialogs
