#pragma once
// The one preferences window: which is open and for which window, and its
// closing, which keeps its size.

#include "ui/app/state.hpp"

#include <adwaita.h>

namespace prefs {

void register_prefs_window(AdwPreferencesWindow* window);
// The open preferences window when it is `window` or transient for it, else
// null; a window that has started to close counts as closed.
AdwPreferencesWindow* prefs_window_for(GtkWindow* window);
// Stores a usable size, saves the settings and destroys the window.
void close_preferences(app::AppState& state);

}  // namespace prefs
